// The one place the host reads how many arrays and block allocations are alive, so that how
// the array library reports them can change without touching the callers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "halblocks/mx_api.h"

namespace halhost {

struct LiveCounts {
    size_t arrays = 0;
    size_t allocations = 0;  // mxCalloc blocks
};

inline LiveCounts liveCounts() { return {halmxLiveArrays(), halmxLiveAllocations()}; }

}  // namespace halhost
