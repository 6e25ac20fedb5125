// How many arrays and mxCalloc blocks are alive in this process, as libhalmx reports them
// to the host's observer.  Every host read of these counts goes through here.
#pragma once

#include <cstddef>

namespace halhost {

size_t liveArrays();
size_t liveAllocations();

}  // namespace halhost
