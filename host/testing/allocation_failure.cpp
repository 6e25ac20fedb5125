/*
 * Counts down a set number of allocation failures through an installed hook.
 */
#include "halhost/allocation_failure.hpp"

#include <atomic>

#include "../src/allocation_observer.hpp"

namespace halhost {
namespace {

std::atomic<size_t> pendingFailures{0};

bool takeFailure() {
    size_t left = pendingFailures.load();
    while (left > 0) {
        // On failure this reloads left, so racing threads never share one failure.
        if (pendingFailures.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

}  // namespace

void failNextAllocations(size_t count) {
    // Replaces any remaining count, not adds.
    pendingFailures.store(count);
    detail::allocationRefusal.store(&takeFailure);
}

}  // namespace halhost
