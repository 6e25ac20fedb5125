// One sizing engine for describe and run: describe of a block with proposed widths shows what
// run settles for a model of that one block.  The modes stop where the engine stops.
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// One case, from which the test builds both a describe command line and a model of a single block.
struct Agreement {
    std::string block;
    std::vector<std::string> params;
    std::vector<std::pair<std::string, int>> widths;  // proposed to describe, given to run
};

// gtest finds this by argument lookup and shows the block's name for a case instead of the raw
// bytes of the struct.
void PrintTo(const Agreement& c, std::ostream* os) { *os << c.block; }

const Agreement kAgreements[] = {
    {"blk_uart_tx", {"uint8:1"}, {{"in0", 5}}},
    {"blk_serial_command", {}, {}},
    {"blk_uart_rx", {"uint8:1"}, {{"out0", 12}}},
    {"blk_file_access", {}, {{"in0", 3}, {"out0", 239}}},
    {"blk_sensor_read", {"RPM0"}, {{"out0", 4}}},
    {"blk_imu6", {"uint8:1"}, {}},
    {"blk_can_tx", {"uint8:2"}, {}},
};

class DescribeAndRun : public testing::TestWithParam<Agreement> {};

// The instance is named as its block, so both print the same sheet when they agree.
TEST_P(DescribeAndRun, ShowTheSameSettledBlock) {
    const Agreement& c = GetParam();
    // Both modes stop before the simulation, so what run prints is the settled sheet that describe
    // is compared with.
    for (const char* mode : {"codegen", "external"}) {
        std::vector<std::string> describe = {"describe", c.block, "--defaults", "--mode", mode};
        std::string params;
        for (const auto& p : c.params) {
            describe.insert(describe.end(), {"--param", p});
            params += (params.empty() ? "" : ", ") + p;
        }
        std::string widths;
        // Each width goes to both sides: the blk_file_access case becomes --propose in0=3
        // --propose out0=239 for describe and "in0: 3, out0: 239" in the model.
        for (const auto& [port, width] : c.widths) {
            describe.insert(describe.end(), {"--propose", port + "=" + std::to_string(width)});
            widths += (widths.empty() ? "" : ", ") + port + ": " + std::to_string(width);
        }
        TempDir dir;
        // A case without parameters or widths leaves [] and {} in the text, which are still valid
        // YAML.
        const std::string model = dir.write("one.yaml", "blocks:\n  " + c.block + ": {block: " + c.block +
                                                            ", params: [" + params + "], widths: {" + widths + "}}\n");
        const CommandResult described = runHalsim(describe);
        const CommandResult run = runHalsim({"run", model, "--mode", mode});
        ASSERT_EQ(described.status, 0) << described.err;
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, described.out) << mode;
        // Equal output is not enough, as both could leave a width open in the same way; -1 is how
        // an open width prints.
        EXPECT_EQ(described.out.find("width  -1"), std::string::npos) << "settled:\n" << described.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, DescribeAndRun, testing::ValuesIn(kAgreements));

// A model with bus blocks, a chain, stimuli and dynamically sized ports.
std::string allBlocks() { return example("all_blocks.yaml"); }

// Continues one character after each hit, so overlapping matches count as well.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Modes, SizesStopsAfterInitializeSizesOfEveryInstance) {
    const CommandResult r = runHalsim({"run", allBlocks(), "--mode", "sizes", "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sheets on standard output give the number of instances, which the trace on standard
    // error must match.
    const int instances = count(r.out, "Instance ");
    // Without a lower bound, no sheets and no trace lines would count as agreement.
    EXPECT_GT(instances, 30);
    EXPECT_EQ(count(r.err, "-> mdlInitializeSizes"), instances);
    for (const char* later : {"-> mdlSetInputPort", "-> mdlSetOutputPort", "-> mdlSetDefault", "-> mdlInitializeSampleTimes",
                              "-> mdlSetWorkWidths", "-> mdlStart", "-> mdlOutputs", "-> mdlTerminate"}) {
        EXPECT_EQ(r.err.find(later), std::string::npos) << later;
    }
    // Bus types are not registered in sizes-only mode; the host does not blame the model for it.
    EXPECT_EQ(r.err.find("still open"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("halsim: mode sizes: model all_blocks (33 instances) stopped after mdlInitializeSizes;"), std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Instance         can_rx\nBlock            blk_can_rx\n"), std::string::npos) << r.out;
    EXPECT_FALSE(hasTimingLine(r.err));
}

TEST(Modes, CodegenAndExternalSizeEverythingAndStopBeforeStart) {
    for (const char* mode : {"codegen", "external"}) {
        TempDir dir;
        const std::string csv = dir.file("out.csv");
        // A CSV path is given although nothing will run, so that the empty directory checked below
        // means something. The model itself lies outside this directory.
        const CommandResult r = runHalsim({"run", allBlocks(), "--mode", mode, "--trace", "--csv", csv});
        ASSERT_EQ(r.status, 0) << mode << ": " << r.err;
        const int instances = count(r.out, "Instance ");
        EXPECT_GT(instances, 30);
        EXPECT_EQ(count(r.err, "-> mdlInitializeSizes"), instances);
        EXPECT_NE(r.err.find("-> mdlSetWorkWidths"), std::string::npos) << mode;
        // A run order shows that the host got past sizing the single blocks to arranging them.
        EXPECT_NE(r.err.find("host: run order "), std::string::npos) << mode;
        for (const char* later : {"-> mdlStart", "-> mdlOutputs", "-> mdlTerminate"}) {
            EXPECT_EQ(r.err.find(later), std::string::npos) << mode << ": " << later;
        }
        EXPECT_NE(r.err.find(std::string("halsim: mode ") + mode + ": model all_blocks (33 instances) stopped after propagation"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("nothing was simulated"), std::string::npos);
        EXPECT_FALSE(hasTimingLine(r.err)) << mode;
        EXPECT_EQ(dir.entries(), 0u) << "no CSV without a simulation";
        // Settled: no open width is shown.
        EXPECT_EQ(r.out.find("width  -1"), std::string::npos) << r.out;
    }
}

// The counterpart of the two tests above: the same trace texts must appear in a normal run, so
// their absence there comes from the mode and not from a changed spelling.
TEST(Modes, NormalModeStillSimulates) {
    const CommandResult r = runHalsim({"run", allBlocks(), "--steps", "2", "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("-> mdlStart"), std::string::npos);
    EXPECT_NE(r.err.find("-> mdlOutputs (step 1)"), std::string::npos);
    EXPECT_EQ(r.err.find("halsim: mode"), std::string::npos);
}

}  // namespace
