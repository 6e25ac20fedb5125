// The six sensor bus types: each as the structure the wrappers fill and as the element list
// the framework copies by.  The host defines the same types by name and supplies its own
// offsets, so only element order, types and counts must agree with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halblocks/block_description.hpp"

namespace halblocks::sensors {

inline constexpr BusElementSpec kImuElements[] = {
    {kUint32}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle},
};
inline constexpr BusElementSpec kMagnElements[] = {{kUint32}, {kSingle}, {kSingle}, {kSingle}};
inline constexpr BusElementSpec kBaroElements[] = {{kUint32}, {kSingle}, {kSingle}};
inline constexpr BusElementSpec kGnssElements[] = {
    {kDouble}, {kDouble},
    {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle},
    {kUint32}, {kUint32}, {kUint32},
    {kUint16}, {kUint16}, {kUint16},
    {kUint8}, {kUint8}, {kUint8},
};
inline constexpr BusElementSpec kNavSolutionElements[] = {
    {kDouble}, {kDouble},
    {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle}, {kSingle},
    {kUint32},
    {kUint8}, {kUint8}, {kUint8},
};

inline constexpr BusSpec kAccBus{.typeName = "HAL_acc_SI_t", .elements = kImuElements};
inline constexpr BusSpec kGyroBus{.typeName = "HAL_gyro_SI_t", .elements = kImuElements};
inline constexpr BusSpec kMagnBus{.typeName = "HAL_magn_mG_t", .elements = kMagnElements};
inline constexpr BusSpec kBaroBus{.typeName = "blk_baro_SI_t", .elements = kBaroElements};
inline constexpr BusSpec kGnssBus{.typeName = "blk_gnss_SI_t", .elements = kGnssElements};
inline constexpr BusSpec kNavSolutionBus{.typeName = "blk_nav_solution_SI_t", .elements = kNavSolutionElements};

}  // namespace halblocks::sensors

// The structures keep the host's type names, so generated code and wrappers read alike.
struct HAL_acc_SI_t {
    uint32_t timestamp;
    float x, y, z;
    float value4, value5, value6, value7, value8;
};

struct HAL_gyro_SI_t {
    uint32_t timestamp;
    float x, y, z;
    float value4, value5, value6, value7, value8;
};

struct HAL_magn_mG_t {
    uint32_t timestamp;
    float x, y, z;
};

struct blk_baro_SI_t {
    uint32_t timestamp;
    float pressure;
    float temperature;
};

struct blk_gnss_SI_t {
    double value0, value1;
    float value2, value3, value4, value5, value6, value7, value8, value9, value10, value11;
    uint32_t value12, value13, value14;
    uint16_t value15, value16, value17;
    uint8_t value18, value19, value20;
};

struct blk_nav_solution_SI_t {
    double value0, value1;
    float value2, value3, value4, value5, value6, value7, value8;
    uint32_t value9;
    uint8_t value10, value11, value12;
};

// Each structure is its bus's temporary (natural alignment), and that layout is the one the
// sensor buses are documented with.
namespace halblocks::sensors {

static_assert(kAccBus.laysOut({offsetof(HAL_acc_SI_t, timestamp), offsetof(HAL_acc_SI_t, x), offsetof(HAL_acc_SI_t, y),
                               offsetof(HAL_acc_SI_t, z), offsetof(HAL_acc_SI_t, value4),
                               offsetof(HAL_acc_SI_t, value5), offsetof(HAL_acc_SI_t, value6),
                               offsetof(HAL_acc_SI_t, value7), offsetof(HAL_acc_SI_t, value8)},
                              sizeof(HAL_acc_SI_t)));
static_assert(kGyroBus.laysOut({offsetof(HAL_gyro_SI_t, timestamp), offsetof(HAL_gyro_SI_t, x),
                                offsetof(HAL_gyro_SI_t, y), offsetof(HAL_gyro_SI_t, z),
                                offsetof(HAL_gyro_SI_t, value4), offsetof(HAL_gyro_SI_t, value5),
                                offsetof(HAL_gyro_SI_t, value6), offsetof(HAL_gyro_SI_t, value7),
                                offsetof(HAL_gyro_SI_t, value8)},
                               sizeof(HAL_gyro_SI_t)));
static_assert(kAccBus.laysOut({0, 4, 8, 12, 16, 20, 24, 28, 32}, 36));
static_assert(kGyroBus.laysOut({0, 4, 8, 12, 16, 20, 24, 28, 32}, 36));

static_assert(kMagnBus.laysOut({offsetof(HAL_magn_mG_t, timestamp), offsetof(HAL_magn_mG_t, x),
                                offsetof(HAL_magn_mG_t, y), offsetof(HAL_magn_mG_t, z)},
                               sizeof(HAL_magn_mG_t)));
static_assert(kMagnBus.laysOut({0, 4, 8, 12}, 16));

static_assert(kBaroBus.laysOut({offsetof(blk_baro_SI_t, timestamp), offsetof(blk_baro_SI_t, pressure),
                                offsetof(blk_baro_SI_t, temperature)},
                               sizeof(blk_baro_SI_t)));
static_assert(kBaroBus.laysOut({0, 4, 8}, 12));

static_assert(kGnssBus.laysOut(
    {offsetof(blk_gnss_SI_t, value0),  offsetof(blk_gnss_SI_t, value1),  offsetof(blk_gnss_SI_t, value2),
     offsetof(blk_gnss_SI_t, value3),  offsetof(blk_gnss_SI_t, value4),  offsetof(blk_gnss_SI_t, value5),
     offsetof(blk_gnss_SI_t, value6),  offsetof(blk_gnss_SI_t, value7),  offsetof(blk_gnss_SI_t, value8),
     offsetof(blk_gnss_SI_t, value9),  offsetof(blk_gnss_SI_t, value10), offsetof(blk_gnss_SI_t, value11),
     offsetof(blk_gnss_SI_t, value12), offsetof(blk_gnss_SI_t, value13), offsetof(blk_gnss_SI_t, value14),
     offsetof(blk_gnss_SI_t, value15), offsetof(blk_gnss_SI_t, value16), offsetof(blk_gnss_SI_t, value17),
     offsetof(blk_gnss_SI_t, value18), offsetof(blk_gnss_SI_t, value19), offsetof(blk_gnss_SI_t, value20)},
    sizeof(blk_gnss_SI_t)));
static_assert(kGnssBus.laysOut(
    {0, 8, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 70, 72, 74, 75, 76}, 80));

static_assert(kNavSolutionBus.laysOut(
    {offsetof(blk_nav_solution_SI_t, value0), offsetof(blk_nav_solution_SI_t, value1),
     offsetof(blk_nav_solution_SI_t, value2), offsetof(blk_nav_solution_SI_t, value3),
     offsetof(blk_nav_solution_SI_t, value4), offsetof(blk_nav_solution_SI_t, value5),
     offsetof(blk_nav_solution_SI_t, value6), offsetof(blk_nav_solution_SI_t, value7),
     offsetof(blk_nav_solution_SI_t, value8), offsetof(blk_nav_solution_SI_t, value9),
     offsetof(blk_nav_solution_SI_t, value10), offsetof(blk_nav_solution_SI_t, value11),
     offsetof(blk_nav_solution_SI_t, value12)},
    sizeof(blk_nav_solution_SI_t)));
static_assert(kNavSolutionBus.laysOut({0, 8, 16, 20, 24, 28, 32, 36, 40, 44, 48, 49, 50}, 56));

}  // namespace halblocks::sensors
