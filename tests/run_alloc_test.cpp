// A step of a model allocates nothing: this program replaces the global operator new and
// delete with counting versions (the block modules it loads resolve to them too) and runs
// the all-blocks example step by step, with the CSV row and the table lines formatted.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "halhost/signal_log.hpp"
#include "run_support.hpp"

namespace {
std::atomic<size_t> allocations{0};
int* volatile probe = nullptr;  // keeps the probe allocation from being optimised away
}  // namespace

void* operator new(size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

using namespace halblocks_test;

namespace {

TEST(RunAllocation, TheCounterSeesAllocations) {
    const size_t before = allocations;
    probe = new int(3);
    delete probe;
    EXPECT_EQ(allocations - before, 1u) << "operator new is not replaced: the test below would prove nothing";
}

TEST(RunAllocation, AStepOfTheAllBlocksModelAllocatesNothing) {
    Built b = build(slurpFile(example("all_blocks.yaml")));
    halhost::Simulation& sim = *b.sim;
    const halhost::SignalLog log(sim.logged());
    const int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    {
        halhost::OutputBuffer out(devNull);
        sim.start();
        const size_t arraysBefore = halmxLiveArrays();
        const size_t blocksBefore = halmxLiveAllocations();
        const size_t before = allocations;
        for (int64_t step = 0; step < 200; ++step) {
            sim.step();
            log.csvRow(step, out);
            log.tableRows(step, out);
        }
        EXPECT_EQ(allocations - before, 0u);
        EXPECT_EQ(halmxLiveAllocations(), blocksBefore);
        EXPECT_EQ(halmxLiveArrays(), arraysBefore);
        sim.terminate();
    }
    close(devNull);
}

}  // namespace
