// The simulation driver through the host API: propagation through both dimension forms, the
// host's own sizing and connections, data types, the stimuli, the run order that direct
// feedthrough demands, module state shared by instances, and terminate after a failure.
#include <algorithm>
#include <random>

#include "halhost/host_error.hpp"
#include "run_support.hpp"

using namespace halblocks_test;
using halhost::PortRecord;

namespace {

const PortRecord& in(halhost::Simulation& sim, const std::string& name, int32_t port) {
    return sim.instance(name).record().inputs().at(static_cast<size_t>(port));
}
const PortRecord& out(halhost::Simulation& sim, const std::string& name, int32_t port) {
    return sim.instance(name).record().outputs().at(static_cast<size_t>(port));
}

// The trace of the whole build, one line per host call.
struct Traced {
    std::vector<std::string> lines;
    halhost::SimulationOptions options() {
        halhost::SimulationOptions o;
        o.trace = [this](const std::string& line) { lines.push_back(line); };
        return o;
    }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST(RunPropagation, CoupledFormTakesItsWidthFromAConnection) {
    Traced trace;
    Built b = build(R"(
blocks:
  nvm: {block: blk_nvm_write, params: [uint8:1], inputs: {in1: 0, in2: 0}}
  fs: {block: blk_file_access, widths: {out0: 239}, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
connections: [fs.out0 -> nvm.in0]
)",
                    trace.options());
    EXPECT_EQ(in(*b.sim, "nvm", 0).dims, std::vector<int32_t>({239}));
    // The coupled output took its default as the input was set.
    EXPECT_EQ(out(*b.sim, "nvm", 0).dims, std::vector<int32_t>({1}));
    EXPECT_TRUE(trace.has("nvm: -> mdlSetInputPortDimensionInfo(port 0)"));
    EXPECT_FALSE(trace.has("nvm: -> mdlSetDefaultPortDimensionInfo"));
    // Nothing of file access's sizing went through a callback: it registers none.
    EXPECT_TRUE(trace.has("fs: host: output 0 dimensions {width 239, dims 1 [239]}"));
}

TEST(RunPropagation, CoupledFormFromAStimulusAndFromItsDefault) {
    Traced trace;
    Built b = build(R"(
blocks:
  text: {block: blk_nvm_write, params: [uint8:1], inputs: {in0: {steps: [ab, abcd]}, in1: 0, in2: 0}}
  list: {block: blk_uart_tx, params: [uint8:1], inputs: {in0: [1, 2, 3], in1: 3, in2: 0}}
  number: {block: blk_analog_out, inputs: {in0: 7, in1: 0}}
)",
                    trace.options());
    EXPECT_EQ(in(*b.sim, "text", 0).dims, std::vector<int32_t>({4})) << "the longest text of any step";
    EXPECT_EQ(in(*b.sim, "list", 0).dims, std::vector<int32_t>({3}));
    // A number gives no width, so the block's default decides.
    EXPECT_TRUE(trace.has("number: -> mdlSetDefaultPortDimensionInfo"));
    EXPECT_EQ(in(*b.sim, "number", 0).dims, std::vector<int32_t>({1}));
    EXPECT_EQ(out(*b.sim, "number", 0).dims, std::vector<int32_t>({1}));
    EXPECT_FALSE(trace.has("text: -> mdlSetDefaultPortDimensionInfo"));
}

TEST(RunPropagation, AWidthTravelsAgainstTheSignalFlow) {
    Built b = build(R"(
blocks:
  fs: {block: blk_file_access, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
  nvm: {block: blk_nvm_write, params: [uint8:1], widths: {in0: 5}, inputs: {in1: 0, in2: 0}}
connections: [fs.out0 -> nvm.in0]
)");
    EXPECT_EQ(out(*b.sim, "fs", 0).width, 5);
}

// halsim run keeps no text of the declarations; the build is the same without them.
TEST(RunPropagation, WithoutDeclarationTextsTheBuildIsTheSame) {
    const char* model = R"(
blocks:
  fs: {block: blk_file_access, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
  nvm: {block: blk_nvm_write, params: [uint8:1], widths: {in0: 5}, inputs: {in1: 0, in2: 0}}
connections: [fs.out0 -> nvm.in0]
)";
    Built kept = build(model);
    halhost::SimulationOptions options;
    options.settings.keepDeclarations = false;
    Built bare = build(model, options);
    for (const std::string name : {"fs", "nvm"}) {
        const halhost::BlockRecord& with = kept.sim->instance(name).record();
        const halhost::BlockRecord& without = bare.sim->instance(name).record();
        EXPECT_FALSE(with.declarationLog().empty()) << name;
        EXPECT_TRUE(without.declarationLog().empty()) << name;
        for (const bool input : {true, false}) {
            const auto& a = input ? with.inputs() : with.outputs();
            const auto& b = input ? without.inputs() : without.outputs();
            ASSERT_EQ(a.size(), b.size()) << name;
            for (size_t p = 0; p < a.size(); ++p) {
                EXPECT_EQ(a[p].width, b[p].width) << name << " port " << p;
                EXPECT_EQ(a[p].dims, b[p].dims) << name << " port " << p;
                EXPECT_EQ(a[p].type, b[p].type) << name << " port " << p;
            }
        }
    }
}

TEST(RunPropagation, ForwardingFormThroughAConnectionAndByDefault) {
    Traced trace;
    Built b = build(R"(
blocks:
  echo: {block: blk_serial_echo}
  linked: {block: blk_serial_command}
  alone: {block: blk_serial_command, inputs: {in0: "status", in1: 0}}
  rec: {block: blk_recorder, widths: {out0: 5}, inputs: {in0: 0}}
connections: [echo.out0 -> linked.in0, echo.out1 -> linked.in1, linked.out0 -> rec.in1]
)",
                    trace.options());
    // The output declared with its width but open dimensions takes them from its connection,
    // through the block's own callback, which forwards them unchanged.
    EXPECT_TRUE(trace.has("linked: -> mdlSetOutputPortDimensionInfo(port 0)"));
    EXPECT_TRUE(trace.has(
        "linked: mdlSetOutputPortDimensionInfo: setOutputPortDimensionInfo(0, {width 1, dims 1 [1]}) -> true"));
    EXPECT_FALSE(trace.has("linked: -> mdlSetDefaultPortDimensionInfo"));
    // Unconnected, the same output is settled by the block's default.
    EXPECT_TRUE(trace.has("alone: -> mdlSetDefaultPortDimensionInfo"));
    EXPECT_EQ(out(*b.sim, "alone", 0).dims, std::vector<int32_t>({1}));
    EXPECT_EQ(in(*b.sim, "alone", 0).dims, std::vector<int32_t>({70}));
}

TEST(RunPropagation, DataTypesThroughConnectionsAndDefaults) {
    Traced trace;
    Built b = build(R"(
blocks:
  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
  first: {block: blk_test_relay, params: [uint8:0]}
  second: {block: blk_test_relay, params: [uint8:0]}
  lone: {block: blk_test_relay, params: [uint8:0], inputs: {in0: [1, 2]}}
connections: [fs.out2 -> first.in0, first.out0 -> second.in0]
)",
                    trace.options());
    EXPECT_TRUE(trace.has("first: -> mdlSetInputPortDataType(port 0)"));
    for (const char* name : {"first", "second"}) {
        EXPECT_EQ(in(*b.sim, name, 0).type, halblocks::kInt32) << name;
        EXPECT_EQ(out(*b.sim, name, 0).type, halblocks::kInt32) << name;
        EXPECT_EQ(out(*b.sim, name, 0).width, 1) << name;
    }
    EXPECT_TRUE(trace.has("lone: -> mdlSetDefaultPortDataTypes"));
    EXPECT_EQ(out(*b.sim, "lone", 0).type, halblocks::kDouble);
    EXPECT_EQ(out(*b.sim, "lone", 0).width, 2);
}

// Widths and data types settle along a chain whichever order its connections are listed in:
// with the flow, against it (each pass of propagation can settle only the last link it looks
// at) and shuffled.
TEST(RunPropagation, AChainSettlesWhateverOrderItsConnectionsAreListedIn) {
    constexpr int kLength = 40;
    std::vector<std::string> links;
    for (int i = 1; i < kLength; ++i) links.push_back("c" + std::to_string(i - 1) + ".out0 -> c" + std::to_string(i) + ".in0");
    std::vector<std::string> shuffled = links;
    std::mt19937 random(15);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    struct Case {
        const char* order;
        std::vector<std::string> connections;
    };
    const Case cases[] = {{"with the flow", links}, {"against the flow", {links.rbegin(), links.rend()}}, {"shuffled", shuffled}};
    // Three int16 values relayed link by link, converted to double halfway.
    constexpr int kConvert = kLength / 2;
    auto typeOut = [](int i) { return i < kConvert ? halblocks::kInt16 : halblocks::kDouble; };
    std::vector<std::string> chain;
    for (int i = 0; i < kLength; ++i) chain.push_back("c" + std::to_string(i));
    for (const Case& c : cases) {
        std::string text = "blocks:\n  c0: {block: std_constant, params: ['int16:1,2,3']}\n";
        for (int i = 1; i < kLength; ++i) {
            text += "  c" + std::to_string(i) +
                    (i == kConvert ? ": {block: std_convert, params: [double]}\n"
                                   : ": {block: blk_test_relay, params: [uint8:0]}\n");
        }
        text += "connections:\n";
        for (const std::string& link : c.connections) text += "  - " + link + "\n";
        Built b = build(text);
        for (int i = 1; i < kLength; ++i) {
            const std::string name = chain[static_cast<size_t>(i)];
            EXPECT_EQ(in(*b.sim, name, 0).width, 3) << c.order << ", " << name;
            EXPECT_EQ(in(*b.sim, name, 0).type, typeOut(i - 1)) << c.order << ", " << name;
            EXPECT_EQ(out(*b.sim, name, 0).width, 3) << c.order << ", " << name;
            EXPECT_EQ(out(*b.sim, name, 0).type, typeOut(i)) << c.order << ", " << name;
        }
        EXPECT_EQ(b.sim->runOrder(), chain) << c.order;
    }
}

TEST(RunOrder, SourcesRunBeforeTheBlocksTheyFeedWithinTheStep) {
    // Listed against the signal flow: the run order must turn it round.
    Built b = build(R"(
blocks:
  last: {block: blk_test_relay, params: [uint8:0]}
  middle: {block: blk_test_relay, params: [uint8:0]}
  aside: {block: blk_sys_clock, params: [uint8:0]}
  first: {block: blk_test_relay, params: [uint8:0], inputs: {in0: {steps: [1.5, 2.5, 3.5]}}}
connections: [middle.out0 -> last.in0, first.out0 -> middle.in0]
)");
    halhost::Simulation& sim = *b.sim;
    EXPECT_EQ(sim.runOrder(), std::vector<std::string>({"aside", "first", "middle", "last"}));
    sim.start();
    for (const double expected : {1.5, 2.5, 3.5, 3.5}) {
        sim.step();
        // The value crossed the whole chain in the step it was given.
        EXPECT_EQ(output<double>(sim.instance("last"), 0), expected);
    }
    EXPECT_EQ(output<uint32_t>(sim.instance("last"), 1), 4u);
    sim.terminate();
}

TEST(RunOrder, ConnectedInputsShareTheSourceBuffer) {
    Built b = build(R"(
blocks:
  fs: {block: blk_file_access, widths: {out0: 8}, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
  nvm: {block: blk_nvm_write, params: [uint8:1], inputs: {in1: 0, in2: 0}}
connections: [fs.out0 -> nvm.in0]
)");
    EXPECT_EQ(b.sim->instance("nvm").record().inputBuffer(0), b.sim->instance("fs").record().outputBuffer(0));
}

TEST(RunState, OneInstanceOpensTheFileAnotherReadsIt) {
    // The open file is the module's, shared by every instance; the reader runs first.
    Built b = build(R"(
blocks:
  opener: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: "/", in1: 0, in2: 0, in3: {steps: [3, 1, 3]}, in4: 0}}
  reader: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: "/", in1: 4, in2: 0, in3: 5, in4: 1}}
)");
    halhost::Simulation& sim = *b.sim;
    sim.start();
    sim.step();  // closed, so the read is refused
    EXPECT_EQ(output<int32_t>(sim.instance("reader"), 2), 1);
    sim.step();  // opened by the other instance in this step
    EXPECT_EQ(output<int32_t>(sim.instance("reader"), 2), 0);
    EXPECT_EQ(std::string(outputData<char>(sim.instance("reader"), 0), 4), "0123");
    sim.step();  // closed again, for the tests after this one
    sim.terminate();
}

TEST(RunStimulus, BusElementsTextPaddingAndTheLastStepHolding) {
    Built b = build(R"(
blocks:
  led: {block: blk_led_color, params: [uint8:0], inputs: {in0: {steps: [{red: 1}, {green: 2, blue: 3}]}}}
  nvm: {block: blk_nvm_write, params: [uint8:1], widths: {in0: 4}, inputs: {in0: {steps: [ab, abc]}, in1: 0x10, in2: [7]}}
log: [led.in0, nvm.in0, nvm.in1, nvm.in2]
)");
    halhost::Simulation& sim = *b.sim;
    const auto* led = inputData<uint8_t>(sim.instance("led"), 0);
    const auto* text = inputData<char>(sim.instance("nvm"), 0);
    sim.start();
    sim.step();
    EXPECT_EQ(std::vector<uint8_t>(led, led + 3), std::vector<uint8_t>({1, 0, 0}));
    EXPECT_EQ(std::string(text, 4), std::string("ab\0\0", 4));
    for (int k = 0; k < 2; ++k) {
        sim.step();
        EXPECT_EQ(std::vector<uint8_t>(led, led + 3), std::vector<uint8_t>({0, 2, 3})) << "unnamed elements are 0";
        EXPECT_EQ(std::string(text, 4), std::string("abc\0", 4));
    }
    EXPECT_EQ(inputData<uint32_t>(sim.instance("nvm"), 1)[0], 0x10u);
    sim.terminate();
}

// One value for every element of a wide input, for the whole run or per step: every element
// holds it (runs longer than the few KiB the encoder repeats at a time, a value that encodes as
// zeros), and the guard after the data is untouched.
TEST(RunStimulus, OneValueFillsEveryElementOfAWideInput) {
    struct Case {
        int32_t width;
        const char* stimulus;
        std::vector<double> perStep;  // the value each step reads
    };
    const Case cases[] = {
        {1, "3", {3}},
        {5000, "-2.5", {-2.5}},
        {1025, "0", {0}},
        {777, "{steps: [1.25, 0, 7]}", {1.25, 0, 7}},
    };
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.width) + " x " + c.stimulus;
        Built b = build("blocks:\n  x: {block: std_expr, params: ['char:in0 + 1'], widths: {in0: " +
                        std::to_string(c.width) + "}, inputs: {in0: " + c.stimulus + "}}\n");
        halhost::Simulation& sim = *b.sim;
        ASSERT_EQ(in(sim, "x", 0).type, halblocks::kDouble) << what;
        const auto* data = inputData<double>(sim.instance("x"), 0);
        const auto* guard = reinterpret_cast<const uint8_t*>(data + c.width);
        sim.start();
        for (const double value : c.perStep) {
            sim.step();
            EXPECT_EQ(std::count(data, data + c.width, value), c.width) << what << ", value " << value;
            EXPECT_EQ(std::count(guard, guard + 8, uint8_t{0xA5}), 8) << what;
        }
        sim.terminate();
    }
}

TEST(RunStimulus, AnUnconnectedInputWithoutStimulusReadsZerosAndIsReported) {
    Traced trace;
    Built b = build(R"(
blocks:
  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: "/", in1: 1, in2: 0, in3: 0}}
)",
                    trace.options());
    EXPECT_EQ(b.sim->warnings(),
              std::vector<std::string>({"fs.in4 is neither connected nor given a stimulus: it reads zeros"}));
    EXPECT_TRUE(trace.has("fs: host: input 4 grounded to zeros (not connected, no stimulus)"));
}

TEST(RunFailure, ABlockErrorEndsTheRunAndEveryStartedInstanceIsTerminated) {
    Built b = build(R"(
blocks:
  clock: {block: blk_sys_clock, params: [uint8:0]}
  relay: {block: blk_test_relay, params: [uint8:2], inputs: {in0: 1}}
)");
    halhost::Simulation& sim = *b.sim;
    sim.start();
    sim.step();
    try {
        sim.step();
        FAIL() << "the relay's error did not end the run";
    } catch (const halhost::BlockError& e) {
        EXPECT_STREQ(e.what(), "relay (blk_test_relay) reported an error in mdlOutputs at step 1: the relay failed on purpose");
    }
    EXPECT_NO_THROW(sim.terminate()) << "the error was reported once, by the step";
    EXPECT_FALSE(sim.instance("clock").started());
    EXPECT_FALSE(sim.instance("relay").started());
    EXPECT_TRUE(sim.instance("relay").record().breaches().empty());
}

}  // namespace
