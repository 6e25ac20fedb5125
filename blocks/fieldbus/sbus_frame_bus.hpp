// blk_sbus_rx_t: one SBUS frame, as the structure the receiver's wrapper fills and as the
// element list the framework copies by.  The host owns the definition and its offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halblocks/block_description.hpp"

struct blk_sbus_rx_t {
    uint16_t channels[18];
    uint8_t field2;
    uint8_t field3;
    bool flag;
};

namespace halblocks::fieldbus {

static_assert(sizeof(bool) == 1, "a boolean bus element is one byte");

inline constexpr BusElementSpec kSbusFrameElements[] = {{kUint16, 18}, {kUint8}, {kUint8}, {kBoolean}};
inline constexpr BusSpec kSbusFrameBus{.typeName = "blk_sbus_rx_t", .elements = kSbusFrameElements};

static_assert(kSbusFrameBus.laysOut({offsetof(blk_sbus_rx_t, channels), offsetof(blk_sbus_rx_t, field2),
                                     offsetof(blk_sbus_rx_t, field3), offsetof(blk_sbus_rx_t, flag)},
                                    sizeof(blk_sbus_rx_t)));
static_assert(kSbusFrameBus.laysOut({0, 36, 37, 38}, 40));

}  // namespace halblocks::fieldbus
