// How many arrays and mxCalloc blocks are alive in this process, as libhalmx reports them
// to the host's observer.  Every host read of these counts goes through here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace halhost {

namespace detail {
// Kept by the observer (allocation_counts.cpp); read inline, since the checked step reads them
// around every call into a module.
extern std::atomic<int64_t> liveArrayCount;
extern std::atomic<int64_t> liveAllocationCount;
inline size_t asCount(int64_t value) { return value < 0 ? 0 : static_cast<size_t>(value); }
}  // namespace detail

inline size_t liveArrays() { return detail::asCount(detail::liveArrayCount.load(std::memory_order_relaxed)); }
inline size_t liveAllocations() {
    return detail::asCount(detail::liveAllocationCount.load(std::memory_order_relaxed));
}

}  // namespace halhost
