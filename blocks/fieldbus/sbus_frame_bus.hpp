// blk_sbus_rx_t: one SBUS frame, as the structure the receiver's wrapper fills and as the
// element list the framework copies by.  The host owns the definition and its offsets.
#pragma once

#include <cstdint>

#include "halblocks/block_description.hpp"

#define BLK_SBUS_RX_FIELDS(FIELD) \
    FIELD(uint16_t[18], channels) \
    FIELD(uint8_t, field2)        \
    FIELD(uint8_t, field3)        \
    FIELD(bool, flag)
HALBLOCKS_BUS_STRUCT(blk_sbus_rx_t, BLK_SBUS_RX_FIELDS);

namespace halblocks::fieldbus {
inline constexpr const BusSpec& kSbusFrameBus = busSpec<blk_sbus_rx_t>;
}  // namespace halblocks::fieldbus
