// The non-volatile memory blocks (write, read, cancel): one family.  Each takes one uint8
// dialog parameter that the simulation hands to its wrappers unused, and reports success
// (0, not the -1 of most simulated blocks) on its status output at every step.
#pragma once

#include "halblocks/framework.hpp"

namespace halblocks::nvm {

inline constexpr int32_t kStatusOk = 0;


// A family member: its name, ports, dimension rules and Outputs wrapper; the rest is shared.
constexpr BlockDescription member(BlockDescription block) {
    block.dialogParams = 1;
    block.startWrapper = wrapper<&idleStart>();
    return block;
}

}  // namespace halblocks::nvm
