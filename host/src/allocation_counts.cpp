#include "halhost/allocation_counts.hpp"

#include <atomic>
#include <cstdint>

#include "allocation_observer.hpp"
#include "halhost/halmx_observer.h"

namespace halhost {
namespace {

void onArrays(int delta) { detail::liveArrayCount += delta; }
void onAllocations(int delta) { detail::liveAllocationCount += delta; }

bool refuseAllocation() {
    const auto refuse = detail::allocationRefusal.load();
    return refuse != nullptr && refuse();
}

}  // namespace

namespace detail {
std::atomic<int64_t> liveArrayCount{0};
std::atomic<int64_t> liveAllocationCount{0};
std::atomic<bool (*)()> allocationRefusal{nullptr};
}  // namespace detail

}  // namespace halhost

// Found by libhalmx through the dynamic symbol table (the halhost target exports it from
// every program that links the host).
extern "C" __attribute__((visibility("default"))) const HalmxObserver halmxObserver = {
    HALMX_OBSERVER_VERSION, sizeof(HalmxObserver), &halhost::onArrays, &halhost::onAllocations,
    &halhost::refuseAllocation};
