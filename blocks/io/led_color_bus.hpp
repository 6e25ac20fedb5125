// HAL_led_color_t: one LED colour, as the structure the LED wrapper reads and as the element
// list the framework copies by.  The host owns the definition and its offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halblocks/block_description.hpp"

struct HAL_led_color_t {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

namespace halblocks::io {

inline constexpr BusElementSpec kLedColorElements[] = {{kUint8}, {kUint8}, {kUint8}};
inline constexpr BusSpec kLedColorBus{.typeName = "HAL_led_color_t", .elements = kLedColorElements};

static_assert(kLedColorBus.laysOut({offsetof(HAL_led_color_t, red), offsetof(HAL_led_color_t, green),
                                    offsetof(HAL_led_color_t, blue)},
                                   sizeof(HAL_led_color_t)));
static_assert(kLedColorBus.laysOut({0, 1, 2}, 3));

}  // namespace halblocks::io
