// The six sensor bus types: each as the structure the wrappers fill and as the element list
// the framework copies by, both from one field list.  The host defines the same types by name
// and supplies its own offsets, so only element order, types and counts must agree with it.
#pragma once

#include <cstdint>

#include "halblocks/block_description.hpp"

// Acceleration and angular rate share one layout.
#define HAL_IMU_FIELDS(FIELD)  \
    FIELD(uint32_t, timestamp) \
    FIELD(float, x)            \
    FIELD(float, y)            \
    FIELD(float, z)            \
    FIELD(float, value4)       \
    FIELD(float, value5)       \
    FIELD(float, value6)       \
    FIELD(float, value7)       \
    FIELD(float, value8)
HALBLOCKS_BUS_STRUCT(HAL_acc_SI_t, HAL_IMU_FIELDS);
HALBLOCKS_BUS_STRUCT(HAL_gyro_SI_t, HAL_IMU_FIELDS);

#define HAL_MAGN_FIELDS(FIELD) \
    FIELD(uint32_t, timestamp) \
    FIELD(float, x)            \
    FIELD(float, y)            \
    FIELD(float, z)
HALBLOCKS_BUS_STRUCT(HAL_magn_mG_t, HAL_MAGN_FIELDS);

#define BLK_BARO_FIELDS(FIELD) \
    FIELD(uint32_t, timestamp) \
    FIELD(float, pressure)     \
    FIELD(float, temperature)
HALBLOCKS_BUS_STRUCT(blk_baro_SI_t, BLK_BARO_FIELDS);

#define BLK_GNSS_FIELDS(FIELD) \
    FIELD(double, value0)      \
    FIELD(double, value1)      \
    FIELD(float, value2)       \
    FIELD(float, value3)       \
    FIELD(float, value4)       \
    FIELD(float, value5)       \
    FIELD(float, value6)       \
    FIELD(float, value7)       \
    FIELD(float, value8)       \
    FIELD(float, value9)       \
    FIELD(float, value10)      \
    FIELD(float, value11)      \
    FIELD(uint32_t, value12)   \
    FIELD(uint32_t, value13)   \
    FIELD(uint32_t, value14)   \
    FIELD(uint16_t, value15)   \
    FIELD(uint16_t, value16)   \
    FIELD(uint16_t, value17)   \
    FIELD(uint8_t, value18)    \
    FIELD(uint8_t, value19)    \
    FIELD(uint8_t, value20)
HALBLOCKS_BUS_STRUCT(blk_gnss_SI_t, BLK_GNSS_FIELDS);

#define BLK_NAV_SOLUTION_FIELDS(FIELD) \
    FIELD(double, value0)              \
    FIELD(double, value1)              \
    FIELD(float, value2)               \
    FIELD(float, value3)               \
    FIELD(float, value4)               \
    FIELD(float, value5)               \
    FIELD(float, value6)               \
    FIELD(float, value7)               \
    FIELD(float, value8)               \
    FIELD(uint32_t, value9)            \
    FIELD(uint8_t, value10)            \
    FIELD(uint8_t, value11)            \
    FIELD(uint8_t, value12)
HALBLOCKS_BUS_STRUCT(blk_nav_solution_SI_t, BLK_NAV_SOLUTION_FIELDS);

namespace halblocks::sensors {

inline constexpr const BusSpec& kAccBus = busSpec<HAL_acc_SI_t>;
inline constexpr const BusSpec& kGyroBus = busSpec<HAL_gyro_SI_t>;
inline constexpr const BusSpec& kMagnBus = busSpec<HAL_magn_mG_t>;
inline constexpr const BusSpec& kBaroBus = busSpec<blk_baro_SI_t>;
inline constexpr const BusSpec& kGnssBus = busSpec<blk_gnss_SI_t>;
inline constexpr const BusSpec& kNavSolutionBus = busSpec<blk_nav_solution_SI_t>;

}  // namespace halblocks::sensors
