#include "halhost/allocation_counts.hpp"

#include <atomic>
#include <cstdint>

#include "allocation_observer.hpp"
#include "halhost/halmx_observer.h"

namespace halhost {
namespace {

std::atomic<int64_t> arrayCount{0};
std::atomic<int64_t> allocationCount{0};

void onArrays(int delta) { arrayCount += delta; }
void onAllocations(int delta) { allocationCount += delta; }

bool refuseAllocation() {
    const auto refuse = detail::allocationRefusal.load();
    return refuse != nullptr && refuse();
}

size_t asCount(int64_t value) { return value < 0 ? 0 : static_cast<size_t>(value); }

}  // namespace

namespace detail {
std::atomic<bool (*)()> allocationRefusal{nullptr};
}  // namespace detail

size_t liveArrays() { return asCount(arrayCount.load()); }
size_t liveAllocations() { return asCount(allocationCount.load()); }

}  // namespace halhost

// Found by libhalmx through the dynamic symbol table (the halhost target exports it from
// every program that links the host).
extern "C" __attribute__((visibility("default"))) const HalmxObserver halmxObserver = {
    HALMX_OBSERVER_VERSION, sizeof(HalmxObserver), &halhost::onArrays, &halhost::onAllocations,
    &halhost::refuseAllocation};
