// How many arrays and mxCalloc blocks are alive in this process, as libhalmx reports them
// to the host's observer.  Every host read of these counts goes through here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "halblocks/mx_api.h"

namespace halhost {

namespace detail {
// Kept by the observer (allocation_counts.cpp); read inline, since the checked step reads them
// around every call into a module.
extern std::atomic<int64_t> liveArrayCount;
extern std::atomic<int64_t> liveAllocationCount;
// The calls libhalmx refused (a destroy or free of what it may not), and the kind of the last.
extern std::atomic<int64_t> misuseCount;
extern std::atomic<int> lastMisuse;
inline size_t asCount(int64_t value) { return value < 0 ? 0 : static_cast<size_t>(value); }
}  // namespace detail

// An array the host lends to modules (a dialog parameter): mxDestroyArray of it is refused, as a
// misuse, until every hold is released.  The host releases it before destroying it itself.
void holdArray(const mxArray* array);
void releaseArray(const mxArray* array);
// What a HALMX_MISUSE_ code says a block did.
const char* misuseText(int kind);

inline size_t liveArrays() { return detail::asCount(detail::liveArrayCount.load(std::memory_order_relaxed)); }
inline size_t liveAllocations() {
    return detail::asCount(detail::liveAllocationCount.load(std::memory_order_relaxed));
}

}  // namespace halhost
