// A step of a model allocates nothing: this program replaces the global operator new and
// delete with counting versions (the block modules it loads resolve to them too) and runs
// the all-blocks example step by step, with the CSV row and the table lines formatted.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "counting_allocator.hpp"
#include "halblocks/data_types.hpp"
#include "halhost/progress_meter.hpp"
#include "halhost/signal_log.hpp"
#include "run_support.hpp"

namespace {
int* volatile probe = nullptr;  // keeps the probe allocation from being optimised away
}  // namespace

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
        const size_t arraysBefore = halblocks::testing::liveArrays();
        const size_t blocksBefore = halblocks::testing::liveAllocations();
        const size_t before = allocations;
        for (int64_t step = 0; step < 200; ++step) {
            sim.step();
            log.csvRow(step, out);
            log.tableRows(step, out);
        }
        EXPECT_EQ(allocations - before, 0u);
        EXPECT_EQ(halblocks::testing::liveAllocations(), blocksBefore);
        EXPECT_EQ(halblocks::testing::liveArrays(), arraysBefore);
        sim.terminate();
    }
    close(devNull);
}

// Setting up the log of a signal of millions of elements makes no text per element: the
// CSV header is made only when it is written, and the table needs one type name per signal.
TEST(RunAllocation, ALogOfAWideSignalIsSetUpInAFewAllocations) {
    std::vector<uint8_t> bytes(size_t{1} << 22, 7);
    halhost::LoggedSignal wide;
    wide.name = "rx.out0";
    wide.type = halblocks::kUint8;
    wide.width = static_cast<int32_t>(bytes.size());
    wide.data = reinterpret_cast<const std::byte*>(bytes.data());
    std::vector<halhost::LoggedSignal> signals = {wide, wide};
    const size_t before = allocations;
    const halhost::SignalLog log(std::move(signals));
    EXPECT_LT(allocations - before, 64u);
    EXPECT_EQ(log.columnCount(), 2 * bytes.size());
}

// The progress line is drawn from a buffer on the stack: drawing it allocates nothing either.
TEST(RunAllocation, TheProgressLineAllocatesNothing) {
    const int devNull = open("/dev/null", O_WRONLY);
    ASSERT_GE(devNull, 0);
    halhost::ProgressMeter::Clock::time_point now{};
    halhost::ProgressMeter meter(devNull, true, 1'000'000, [&now] { return now += std::chrono::milliseconds(50); });
    const size_t before = allocations;
    for (int i = 0; i < 100'000; ++i) meter.advance();
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_TRUE(meter.drawn()) << "the line was drawn, so drawing was measured";
    meter.finish();
    close(devNull);
}

// A traced run writes its first steps' calls; the steps after them are as cheap as untraced.
TEST(RunAllocation, StepsPastTheTracedOnesAllocateNothing) {
    size_t lines = 0;
    halhost::SimulationOptions options;
    options.trace = [&lines](const std::string&) { ++lines; };
    options.traceSteps = 2;
    Built b = build(slurpFile(example("all_blocks.yaml")), options);
    halhost::Simulation& sim = *b.sim;
    sim.start();
    sim.step();
    sim.step();
    sim.step();  // the first untraced step switches the tables back
    const size_t traced = lines;
    const size_t before = allocations;
    for (int step = 0; step < 200; ++step) sim.step();
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(lines, traced) << "nothing is traced past the traced steps";
    EXPECT_GT(traced, 100u);
    sim.terminate();
}

}  // namespace
