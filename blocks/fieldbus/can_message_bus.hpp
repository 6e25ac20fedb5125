// CAN_MESSAGE_BUS: one CAN message, as the structure the CAN wrappers see and as the element
// list the framework copies by.  The host owns the definition; its offsets are asked at start.
#pragma once

#include <cstdint>

#include "halblocks/block_description.hpp"

#define CAN_MESSAGE_BUS_FIELDS(FIELD) \
    FIELD(uint8_t, field1)            \
    FIELD(uint8_t, field2)            \
    FIELD(uint8_t, field3)            \
    FIELD(uint8_t, field4)            \
    FIELD(uint32_t, id)               \
    FIELD(double, timestamp)          \
    FIELD(uint8_t[8], data)
HALBLOCKS_BUS_STRUCT(CAN_MESSAGE_BUS, CAN_MESSAGE_BUS_FIELDS);

namespace halblocks::fieldbus {
inline constexpr const BusSpec& kCanMessageBus = busSpec<CAN_MESSAGE_BUS>;
}  // namespace halblocks::fieldbus
