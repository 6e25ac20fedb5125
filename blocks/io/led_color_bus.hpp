// HAL_led_color_t: one LED colour, as the structure the LED wrapper reads and as the element
// list the framework copies by.  The host owns the definition and its offsets.
#pragma once

#include <cstdint>

#include "halblocks/block_description.hpp"

#define HAL_LED_COLOR_FIELDS(FIELD) \
    FIELD(uint8_t, red)             \
    FIELD(uint8_t, green)           \
    FIELD(uint8_t, blue)
HALBLOCKS_BUS_STRUCT(HAL_led_color_t, HAL_LED_COLOR_FIELDS);

namespace halblocks::io {
inline constexpr const BusSpec& kLedColorBus = busSpec<HAL_led_color_t>;
}  // namespace halblocks::io
