// CAN_MESSAGE_BUS: one CAN message, as the structure the CAN wrappers see and as the element
// list the framework copies by.  The host owns the definition; its offsets are asked at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halblocks/block_description.hpp"

struct CAN_MESSAGE_BUS {
    uint8_t field1;
    uint8_t field2;
    uint8_t field3;
    uint8_t field4;
    uint32_t id;
    double timestamp;
    uint8_t data[8];
};

namespace halblocks::fieldbus {

inline constexpr BusElementSpec kCanMessageElements[] = {
    {kUint8}, {kUint8}, {kUint8}, {kUint8}, {kUint32}, {kDouble}, {kUint8, 8},
};
inline constexpr BusSpec kCanMessageBus{.typeName = "CAN_MESSAGE_BUS", .elements = kCanMessageElements};

static_assert(kCanMessageBus.laysOut({offsetof(CAN_MESSAGE_BUS, field1), offsetof(CAN_MESSAGE_BUS, field2),
                                      offsetof(CAN_MESSAGE_BUS, field3), offsetof(CAN_MESSAGE_BUS, field4),
                                      offsetof(CAN_MESSAGE_BUS, id), offsetof(CAN_MESSAGE_BUS, timestamp),
                                      offsetof(CAN_MESSAGE_BUS, data)},
                                     sizeof(CAN_MESSAGE_BUS)));
static_assert(kCanMessageBus.laysOut({0, 1, 2, 3, 4, 8, 16}, 24));

}  // namespace halblocks::fieldbus
