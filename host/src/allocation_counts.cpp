/*
 * Gives libhalmx the host's side of its bookkeeping: the exported halmxObserver table leads to the
 * functions here, which count live arrays and allocations, may refuse an allocation and take note
 * of misuse. The host marks the arrays it lends with holdArray and releaseArray, and isHeld
 * answers from the same registry under the same lock. A misuse leaves only its kind and a raised
 * count in two atomics; misuseText turns a kind into words.
 */
#include "halhost/allocation_counts.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "allocation_observer.hpp"
#include "halhost/halmx_observer.h"

namespace halhost {
namespace {

void onArrays(int delta) { detail::liveArrayCount += delta; }
void onAllocations(int delta) { detail::liveAllocationCount += delta; }

bool refuseAllocation() {
    // The pointer is loaded once, so the null test and the call use the same function even if
    // another thread changes the hook in between. Without a hook nothing is refused.
    const auto refuse = detail::allocationRefusal.load();
    return refuse != nullptr && refuse();
}

// The arrays the host lends to modules, with how many holds each has.
struct Held {
    std::mutex lock;
    std::unordered_map<const void*, int> arrays;
};
Held& held() {
    static Held* const registry = new Held;  // never destroyed: records may outlive static objects
    return *registry;
}

bool isHeld(const void* array) {
    Held& h = held();
    const std::lock_guard<std::mutex> hold(h.lock);
    return h.arrays.count(array) != 0;
}

void onMisuse(int kind) {
    // Each misuse raises the count, but only the latest kind is kept.
    detail::lastMisuse.store(kind, std::memory_order_relaxed);
    detail::misuseCount.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void holdArray(const mxArray* array) {
    if (array == nullptr) return;
    Held& h = held();
    const std::lock_guard<std::mutex> hold(h.lock);
    ++h.arrays[array];
}

void releaseArray(const mxArray* array) {
    if (array == nullptr) return;
    Held& h = held();
    const std::lock_guard<std::mutex> hold(h.lock);
    const auto found = h.arrays.find(array);
    // Holds are counted: an array held twice is still held after one release and leaves the
    // registry at the second. Releasing an array without a hold changes nothing.
    if (found != h.arrays.end() && --found->second == 0) h.arrays.erase(found);
}

const char* misuseText(int kind) {
    switch (kind) {
    case HALMX_MISUSE_DESTROY_HELD:
        return "called mxDestroyArray on an array the host holds (a dialog parameter): the host keeps it, and "
               "destroys it itself";
    case HALMX_MISUSE_DESTROY_UNKNOWN:
        return "called mxDestroyArray on no live array (one destroyed already, or an address no mxCreate call gave)";
    case HALMX_MISUSE_FREE_UNKNOWN:
        return "called mxFree on memory no live mxCalloc block holds (freed already, or never given by mxCalloc)";
    case HALMX_MISUSE_FREE_OVERRUN:
        return "freed an mxCalloc block that had been written past its end: a block writes only the bytes it "
               "asked mxCalloc for";
    default: return "misused the array library";
    }
}

namespace detail {
std::atomic<int64_t> liveArrayCount{0};
std::atomic<int64_t> liveAllocationCount{0};
std::atomic<bool (*)()> allocationRefusal{nullptr};
std::atomic<int64_t> misuseCount{0};
std::atomic<int> lastMisuse{0};
}  // namespace detail

}  // namespace halhost

// Found by libhalmx through the dynamic symbol table (the halhost target exports it from
// every program that links the host).
extern "C" __attribute__((visibility("default"))) const HalmxObserver halmxObserver = {
    HALMX_OBSERVER_VERSION, sizeof(HalmxObserver), &halhost::onArrays, &halhost::onAllocations,
    &halhost::refuseAllocation, &halhost::isHeld, &halhost::onMisuse};
