// What the three UART blocks share: one uint8 dialog parameter, registered as "P1" and
// handed with its element count to both wrappers, and a Start wrapper that does nothing in
// simulation.  There is no UART on the desktop, so every Outputs wrapper reports 0.
#pragma once

#include "halblocks/framework.hpp"

namespace halblocks::uart {

inline constexpr int32_t kStatusOk = 0;


// A UART block: its own ports, dimension form and Outputs wrapper over the shared settings.
constexpr BlockDescription uartBlock(BlockDescription block) {
    block.dialogParams = 1;
    block.startWrapper = wrapper<&idleStart>();
    return block;
}

}  // namespace halblocks::uart
