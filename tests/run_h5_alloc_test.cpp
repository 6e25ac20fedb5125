// The HDF5 output of a step allocates nothing: each step's values are copied into one of the
// chunk buffers made before the first step, and only a whole chunk goes to the HDF5 library, on
// the writer's own thread.  This program counts every operator new and
// (outside sanitizer builds) every malloc, HDF5's own included, on the thread that steps.
#include "counting_allocator.hpp"
#include "halhost/signal_h5.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

TEST(RunH5Allocation, TheRowsBetweenTwoChunksAllocateNothing) {
    Built b = build(slurpFile(example("all_blocks.yaml")));
    halhost::Simulation& sim = *b.sim;
    std::vector<halhost::H5Signal> signals;
    for (const halhost::LoggedSignal& s : sim.logged()) {
        signals.push_back({s, b.model->find(s.name.substr(0, s.name.find('.')))->block});
    }
    TempDir dir;
    halhost::H5Layout layout;
    layout.model = "all_blocks";
    layout.stepSize = 0.5;
    layout.runColumn = true;
    halhost::SignalH5 h5(dir.file("steps.h5"), signals, layout);
    const size_t rows = h5.rowsPerChunk();
    ASSERT_GT(rows, 100u);
    sim.start();
    int64_t step = 0;
    for (int chunk = 0; chunk < 3; ++chunk) {
        sim.step();
        h5.row(step++, 1);  // the first row after a chunk was written
        const size_t before = threadAllocations;
        for (size_t r = 1; r + 1 < rows; ++r) {
            sim.step();
            h5.row(step++, 1);
        }
        EXPECT_EQ(threadAllocations - before, 0u) << "chunk " << chunk;
        sim.step();
        h5.row(step++, 1);  // this one writes the chunk
    }
    sim.terminate();
    h5.finish();
}

}  // namespace
