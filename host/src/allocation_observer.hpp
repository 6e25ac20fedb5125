// Inside the host: the switch through which the test kit's failure injection reaches the
// observer that libhalmx asks before each mxCalloc.  Null in halsim.
#pragma once

#include <atomic>

namespace halhost::detail {

extern std::atomic<bool (*)()> allocationRefusal;

}  // namespace halhost::detail
