// Test-only: makes the next `count` mxCalloc calls of any module give NULL, so a test reaches
// a block's allocation-failure path.  Arrays are never failed by it (the host makes arrays to
// call a module).  Lives in the test kit, never in halsim.
#pragma once

#include <cstddef>

namespace halhost {

void failNextAllocations(size_t count);

}  // namespace halhost
