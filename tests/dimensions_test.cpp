// Dimension propagation through the real modules: the coupled form (the six coupled blocks
// of the serial, I/O and storage families) and the forwarding form (blk_serial_command), each port
// open, set by the host or proposed, with and without frames; then the data-type callbacks
// and halsim describe's propagation options.
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "host_fixture.hpp"

using namespace halblocks_test;
using halblocks::DimensionInfo;
using halblocks::FrameData;
using halhost::PortRecord;

namespace {

// A port's dimensions as the record holds them; no list means still open.
struct Shape {
    // Width and dimensions are compared separately because a port can have a width while its
    // dimensions are open: {70, {}} is such a port, and {70, {70}} is the same port once a vector
    // shape has been set.
    int32_t width;
    // One entry per dimension, so {5} is a vector of 5 and {1, 1} is a 1x1 matrix. The two forms
    // of width 1, {1} and {1, 1}, count as different shapes here.
    std::vector<int32_t> dims;
};

// Checks the three shape fields of a port together. The dimension count is derived from the list,
// with -1 standing for an empty one, so {4, 2} expects a count of 2 and {} expects -1. The checks
// are non-fatal, so one call can report several mismatches.
void expectShape(const PortRecord& port, const Shape& expected, const std::string& what) {
    EXPECT_EQ(port.width, expected.width) << what;
    EXPECT_EQ(port.dims, expected.dims) << what;
    EXPECT_EQ(port.numDims, expected.dims.empty() ? -1 : static_cast<int32_t>(expected.dims.size())) << what;
}

// The width is the product of the dimensions: {35, 2} gives 70, and an empty list gives width 1
// with a count of 0. The result only points into the given vector, so that vector must outlive it
// and must not be resized meanwhile. Passing a temporary is fine only within the same full
// expression.
DimensionInfo infoOf(const std::vector<int32_t>& dims) {
    DimensionInfo info;
    info.numDims = static_cast<int32_t>(dims.size());
    info.dims = dims.data();
    info.width = 1;
    for (const int32_t d : dims) info.width *= d;
    return info;
}

// One dimension proposal as the host would make it. The port number counts from 0 within its kind,
// and the input flag chooses between the input and the output callback in runCase.
struct Proposal {
    bool input;
    int32_t port;
    std::vector<int32_t> dims;
};

// One propagation: host settings first, then proposals in order, then the default callback.
struct DimensionCase {
    // The name becomes part of the test's name, so it may hold only letters and digits or
    // underscores and must be unique within its table. The tables use designated initializers,
    // which must follow the order in which these fields are declared.
    std::string name;
    bool inputFrames = false;
    bool outputFrames = false;
    std::vector<int32_t> presetInput;   // set by the host without the block, empty: left open
    std::vector<int32_t> presetOutput;
    std::vector<Proposal> proposals;
    bool defaults = false;
    // The expected end state of port 0 of each kind. A case has to give both, since a
    // value-initialized Shape means width 0 with open dimensions, not "don't check".
    Shape input0;
    Shape output0;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of dumping
// the object's bytes in failure messages.
void PrintTo(const DimensionCase& c, std::ostream* os) { *os << c.name; }

// Brings a fresh block from its size declaration to the end of one propagation; the caller then
// compares the shapes. It returns void because the ASSERT macros need that. Frame flags are set
// before the proposals because the callbacks choose between {1} and {1, 1} by them.
void runCase(halhost::Instance& block, const DimensionCase& c) {
    ASSERT_TRUE(block.initializeSizes()) << block.record().errorText();
    auto& record = block.record();
    if (c.inputFrames) record.hostSetInputFrame(0, FrameData::kYes);
    if (c.outputFrames) {
        // The host marks output 0 frame-based during propagation.
        record.setPhase(halhost::Phase::kPropagation);
        record.setOutputPortFrameData(0, FrameData::kYes);
        // The phase goes back to idle before the block's own callbacks are called, so the
        // propagation phase set by hand covers just the frame setting above.
        record.setPhase(halhost::Phase::kIdle);
    }
    if (!c.presetInput.empty()) record.hostSetInputDimensions(0, infoOf(c.presetInput));
    if (!c.presetOutput.empty()) record.hostSetOutputDimensions(0, infoOf(c.presetOutput));
    // Proposals run in table order, and the order matters for the coupled blocks: in
    // LaterProposalReplacesTheCoupledDefault, {5} for the input first gives the output {1}, then
    // {2} for the output replaces that while the input, already set, stays {5}.
    for (const auto& p : c.proposals) {
        const DimensionInfo info = infoOf(p.dims);
        ASSERT_TRUE(p.input ? block.setInputPortDimensionInfo(p.port, info)
                            : block.setOutputPortDimensionInfo(p.port, info));
    }
    // The default callback comes last so that it meets what the presets and proposals left open.
    // In DefaultAfterProposalsFillsOnlyWhatIsOpen, output 0 already holds {1} and only input 0
    // still gets its {70}.
    if (c.defaults) {
        ASSERT_TRUE(block.setDefaultPortDimensionInfo());
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(record.breaches().empty()) << record.breaches().front();
}

// ---- Coupled form ----

struct CoupledBlock {
    std::string name;
    std::vector<std::string> params;
};

// These blocks share one set of expectations, so a block belongs here only if its input 0 is
// declared with open width and its output 0 with width 1. The parameters are the dialog values
// makeInstance needs to create each block.
const CoupledBlock kCoupledBlocks[] = {
    {"blk_uart_tx", {"uint8:1"}}, {"blk_analog_out", {}},        {"blk_digital_out", {}},
    {"blk_pwm_tx", {}},           {"blk_channel_out", {"demo"}}, {"blk_nvm_write", {"uint8:1"}},
};

// Width -1 marks an input whose width is not yet known, unlike the output in the same case, which
// is declared with width 1 and has only its dimensions open.
const Shape kOpenInput{-1, {}};

// A proposal for one port also gives the other port width 1 if that is still open. The frame flag
// of the proposed port decides its form: {5} on a frame-based input gives the output {1, 1}, while
// a flag on the output alone leaves it {1}. The default callback differs: a flag on either port
// turns what it fills into {1, 1}. Ports already set keep their shape in both paths.
const DimensionCase kCoupledCases[] = {
    {.name = "InputProposalGivesOpenOutputVectorOf1",
     .proposals = {{true, 0, {5}}},
     .input0 = {5, {5}},
     .output0 = {1, {1}}},
    {.name = "InputProposalWithInputFramesGivesOutput1x1",
     .inputFrames = true,
     .proposals = {{true, 0, {5}}},
     .input0 = {5, {5}},
     .output0 = {1, {1, 1}}},
    {.name = "OutputFramesDoNotShapeTheOutputDefaultOfAnInputProposal",
     .outputFrames = true,
     .proposals = {{true, 0, {5}}},
     .input0 = {5, {5}},
     .output0 = {1, {1}}},
    {.name = "OutputProposalGivesOpenInputVectorOf1",
     .proposals = {{false, 0, {3}}},
     .input0 = {1, {1}},
     .output0 = {3, {3}}},
    {.name = "OutputProposalWithOutputFramesGivesInput1x1",
     .outputFrames = true,
     .proposals = {{false, 0, {3}}},
     .input0 = {1, {1, 1}},
     .output0 = {3, {3}}},
    {.name = "InputProposalLeavesASetOutputAlone",
     .presetOutput = {4},
     .proposals = {{true, 0, {5}}},
     .input0 = {5, {5}},
     .output0 = {4, {4}}},
    {.name = "OutputProposalLeavesASetInputAlone",
     .presetInput = {6},
     .proposals = {{false, 0, {3}}},
     .input0 = {6, {6}},
     .output0 = {3, {3}}},
    {.name = "LaterProposalReplacesTheCoupledDefault",
     .proposals = {{true, 0, {5}}, {false, 0, {2}}},
     .input0 = {5, {5}},
     .output0 = {2, {2}}},
    {.name = "ProposalNamingAnotherPortLandsOnPort0",
     .proposals = {{true, 1, {8}}, {false, 3, {2}}},
     .input0 = {8, {8}},
     .output0 = {2, {2}}},
    {.name = "MatrixProposalIsKeptAsGiven",
     .inputFrames = true,
     .proposals = {{true, 0, {4, 2}}},
     .input0 = {8, {4, 2}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultWithBothOpenSetsBoth", .defaults = true, .input0 = {1, {1}}, .output0 = {1, {1}}},
    {.name = "DefaultWithInputFramesSetsBoth1x1",
     .inputFrames = true,
     .defaults = true,
     .input0 = {1, {1, 1}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultWithOutputFramesSetsBoth1x1",
     .outputFrames = true,
     .defaults = true,
     .input0 = {1, {1, 1}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultWithOnlyTheInputOpenTouchesOnlyTheInput",
     .presetOutput = {4},
     .defaults = true,
     .input0 = {1, {1}},
     .output0 = {4, {4}}},
    {.name = "DefaultWithOnlyTheOutputOpenTouchesOnlyTheOutput",
     .inputFrames = true,
     .presetInput = {6},
     .defaults = true,
     .input0 = {6, {6}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultWithNeitherOpenDoesNothing",
     .presetInput = {6},
     .presetOutput = {4},
     .defaults = true,
     .input0 = {6, {6}},
     .output0 = {4, {4}}},
    {.name = "NothingProposedLeavesBothAsDeclared", .input0 = kOpenInput, .output0 = {1, {}}},
};

// The parameter pairs a block with a case; Combine below runs the 17 cases on each of the 6
// blocks, which makes 102 tests.
class CoupledForm : public ::testing::TestWithParam<std::tuple<CoupledBlock, DimensionCase>> {};

// Each test makes its own instance, since shapes set by one case would no longer be open for the
// next.
TEST_P(CoupledForm, KeepsInput0AndOutput0Consistent) {
    const auto& [blockSpec, c] = GetParam();
    auto block = makeInstance(blockSpec.name, blockSpec.params);
    runCase(*block, c);
    const auto& record = block->record();
    expectShape(record.inputs()[0], c.input0, "input 0");
    expectShape(record.outputs()[0], c.output0, "output 0");
    // Only port 0 of each kind takes part.
    for (size_t k = 1; k < record.inputs().size(); ++k) expectShape(record.inputs()[k], {1, {}}, "another input");
}

INSTANTIATE_TEST_SUITE_P(Blocks, CoupledForm,
                         ::testing::Combine(::testing::ValuesIn(kCoupledBlocks), ::testing::ValuesIn(kCoupledCases)),
                         [](const auto& info) {
                             // Joins both names, as in blk_pwm_tx_MatrixProposalIsKeptAsGiven. The
                             // block name is needed for uniqueness, because the same case names
                             // recur for every block.
                             return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
                         });

// Comparing shapes can't tell a callback that does nothing from one that sets the same values
// again, so this counts the entries in the declaration log instead.
TEST(CoupledForm, DefaultWithNeitherOpenCallsNoSetter) {
    auto block = makeInstance("blk_uart_tx", {"uint8:1"});
    runCase(*block, {.presetInput = {6}, .presetOutput = {4}});
    // Taken after the presets are in place, so that whatever they added to the log is not counted
    // against the callback.
    const size_t before = block->record().declarationLog().size();
    ASSERT_TRUE(block->setDefaultPortDimensionInfo());
    EXPECT_EQ(block->record().declarationLog().size(), before);
}

// ---- Forwarding form ----

const DimensionCase kForwardingCases[] = {
    {.name = "ProposalForInput1ChangesInput1Only",
     .proposals = {{true, 1, {4}}},
     .input0 = {70, {}},
     .output0 = {1, {}}},
    {.name = "ProposalForInput0ChangesInput0Only",
     .proposals = {{true, 0, {70}}},
     .input0 = {70, {70}},
     .output0 = {1, {}}},
    {.name = "ProposalForOutput0ChangesOutput0Only",
     .inputFrames = true,
     .proposals = {{false, 0, {3}}},
     .input0 = {70, {}},
     .output0 = {3, {3}}},
    {.name = "MatrixProposalIsForwardedUnchanged",
     .proposals = {{true, 0, {35, 2}}},
     .input0 = {70, {35, 2}},
     .output0 = {1, {}}},
    {.name = "DefaultGivesVectors70And1", .defaults = true, .input0 = {70, {70}}, .output0 = {1, {1}}},
    {.name = "DefaultWithInputFramesGives70x1And1x1",
     .inputFrames = true,
     .defaults = true,
     .input0 = {70, {70, 1}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultIgnoresOutputFrames",
     .outputFrames = true,
     .defaults = true,
     .input0 = {70, {70}},
     .output0 = {1, {1}}},
    {.name = "DefaultWithInputSetGivesOnlyTheOutput",
     .inputFrames = true,
     .presetInput = {70},
     .defaults = true,
     .input0 = {70, {70}},
     .output0 = {1, {1, 1}}},
    {.name = "DefaultWithOutputSetGivesOnlyTheInput",
     .presetOutput = {1},
     .defaults = true,
     .input0 = {70, {70}},
     .output0 = {1, {1}}},
    {.name = "DefaultAfterProposalsFillsOnlyWhatIsOpen",
     .proposals = {{true, 1, {4}}, {false, 0, {1}}},
     .defaults = true,
     .input0 = {70, {70}},
     .output0 = {1, {1}}},
};

class ForwardingForm : public ::testing::TestWithParam<DimensionCase> {};

// Here a proposal changes just the port it names and leaves the others open, unlike the coupled
// form. The default fills input 0 and output 0 where they are open and looks at the input's frame
// flag only: with it they become {70, 1} and {1, 1}, without it {70} and {1}.
TEST_P(ForwardingForm, SerialCommand) {
    const DimensionCase& c = GetParam();
    auto block = makeInstance("blk_serial_command");
    runCase(*block, c);
    const auto& record = block->record();
    expectShape(record.inputs()[0], c.input0, "input 0");
    expectShape(record.outputs()[0], c.output0, "output 0");
    const bool input1Proposed = std::any_of(c.proposals.begin(), c.proposals.end(),
                                            [](const Proposal& p) { return p.input && p.port == 1; });
    // The expected shape is fixed at {4}, so a case that proposes dimensions for input 1 must use
    // {4}. In the other cases input 1 stays {1, {}}, also after the default callback, which does
    // not fill it.
    expectShape(record.inputs()[1], input1Proposed ? Shape{4, {4}} : Shape{1, {}}, "input 1");
}

INSTANTIATE_TEST_SUITE_P(Cases, ForwardingForm, ::testing::ValuesIn(kForwardingCases),
                         [](const auto& info) { return info.param.name; });

// ---- Proposed widths size the buffers and reach the wrapper ----

TEST(Propagation, ProposedWidthSizesTheVectorPortBeforeStart) {
    // Goes through the whole preparation instead of runCase: the width 16 is proposed for input 0,
    // and output 0 gets its {1} from the block's coupling, without a proposal of its own.
    auto tx = makeInstance("blk_uart_tx", {"uint8:1,2,3"});
    ASSERT_TRUE(tx->prepareAndStart({{{true, 0}, 16}}));
    expectShape(tx->record().inputs()[0], {16, {16}}, "input 0");
    expectShape(tx->record().outputs()[0], {1, {1}}, "output 0");
    // The step view is what the running block is given, so this shows that the proposed width got
    // past the port record.
    EXPECT_EQ(tx->record().stepView().inputWidths[0], 16);
    EXPECT_TRUE(tx->terminate());
}

// ---- Data-type callbacks ----

struct TypedBlock {
    std::string name;
    std::vector<std::string> params;
};

const TypedBlock kTypedBlocks[] = {
    {"blk_uart_setup", {"uint8:1"}}, {"blk_uart_rx", {"uint8:1"}},  {"blk_uart_tx", {"uint8:1"}},
    {"blk_serial_command", {}},      {"blk_serial_echo", {}},       {"blk_analog_in", {}},
    {"blk_analog_out", {}},          {"blk_digital_in", {}},        {"blk_digital_out", {}},
    {"blk_pwm_rx", {}},              {"blk_pwm_tx", {}},            {"blk_channel_out", {"demo"}},
    {"blk_channel_in", {"demo"}},    {"blk_status_msg_out", {}},    {"blk_status_msg_in", {}},
    {"blk_sensor_read", {"RPM0"}},   {"blk_led_color", {"uint8:1"}},
};

class DataTypes : public ::testing::TestWithParam<TypedBlock> {};

// Returns a copy, so a list taken before a callback still holds the declared types after the
// callback has changed the record.
std::vector<int32_t> typesOf(const std::vector<PortRecord>& ports) {
    std::vector<int32_t> types;
    for (const auto& p : ports) types.push_back(p.type);
    return types;
}

// Names the last port of each kind and expects port 0 to change. With three inputs, port 2 is
// named and the type must land on port 0; comparing the whole list shows that the named port kept
// its own. With a single port the two are the same.
TEST_P(DataTypes, ActOnPort0WhateverPortIsNamedAndOnlyOnPortsThatExist) {
    using halblocks::abi::Callback;
    auto block = makeInstance(GetParam().name, GetParam().params);
    ASSERT_TRUE(block->initializeSizes());
    auto& record = block->record();
    const auto declaredIn = typesOf(record.inputs());
    const auto declaredOut = typesOf(record.outputs());
    const bool hasIn = !declaredIn.empty();
    const bool hasOut = !declaredOut.empty();

    // Registered for each kind of port the block has; blk_status_msg_in registers both.
    EXPECT_EQ(block->registers(Callback::kSetInputPortDataType), hasIn);
    EXPECT_EQ(block->registers(Callback::kSetOutputPortDataType), hasOut || GetParam().name == "blk_status_msg_in");
    EXPECT_TRUE(block->registers(Callback::kSetDefaultPortDataTypes));

    // A bus port 0 keeps its bus type: its data is copied at the bus's size.
    const bool typedIn = hasIn && !record.inputs()[0].busAsStruct;
    // The test for existing outputs comes first, so element 0 is not read on a block without any.
    const bool typedOut = hasOut && !record.outputs()[0].busAsStruct;
    auto expectedIn = declaredIn;
    auto expectedOut = declaredOut;
    if (hasIn) {
        // Inputs get single and outputs int16, and the defaults later give double. Three different
        // types make it visible if one callback touches the other kind of port or if the default
        // has no effect.
        ASSERT_TRUE(block->setInputPortDataType(static_cast<int32_t>(declaredIn.size()) - 1, halblocks::kSingle));
        if (typedIn) expectedIn[0] = halblocks::kSingle;
    }
    if (block->registers(Callback::kSetOutputPortDataType)) {
        // Without outputs the last index would be 0 - 1 = -1, so it is raised to 0. The callback
        // must then still succeed, and the expected list stays empty.
        ASSERT_TRUE(block->setOutputPortDataType(std::max<int32_t>(static_cast<int32_t>(declaredOut.size()) - 1, 0),
                                                 halblocks::kInt16));
        if (typedOut) expectedOut[0] = halblocks::kInt16;
    }
    EXPECT_EQ(typesOf(record.inputs()), expectedIn);
    EXPECT_EQ(typesOf(record.outputs()), expectedOut);

    // Unlike the dimension default, which fills only open ports, this one replaces types that have
    // already been set: single and int16 on port 0 both become double.
    ASSERT_TRUE(block->setDefaultPortDataTypes());
    if (typedIn) expectedIn[0] = halblocks::kDouble;
    if (typedOut) expectedOut[0] = halblocks::kDouble;
    EXPECT_EQ(typesOf(record.inputs()), expectedIn);
    EXPECT_EQ(typesOf(record.outputs()), expectedOut);
    EXPECT_TRUE(record.breaches().empty()) << record.breaches().front();
}

INSTANTIATE_TEST_SUITE_P(Blocks, DataTypes, ::testing::ValuesIn(kTypedBlocks),
                         [](const auto& info) { return info.param.name; });

// ---- halsim describe --propose / --frames / --defaults ----

nlohmann::json describe(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"describe"};
    all.insert(all.end(), args.begin(), args.end());
    all.push_back("--json");
    const CommandResult r = runHalsim(all);
    // EXPECT is used because ASSERT can't appear in a function that returns a value. If the output
    // is not JSON, the parse below throws and GoogleTest fails the test.
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
}

Shape shapeOf(const nlohmann::json& port) {
    return {port["width"].get<int32_t>(), port["dims"].get<std::vector<int32_t>>()};
}

// The JSON counterpart of expectShape, with the same rule that open dimensions are reported as a
// count of -1.
void expectJsonShape(const nlohmann::json& port, const Shape& expected, const std::string& what) {
    const Shape got = shapeOf(port);
    EXPECT_EQ(got.width, expected.width) << what;
    EXPECT_EQ(got.dims, expected.dims) << what;
    EXPECT_EQ(port["num_dims"].get<int32_t>(), expected.dims.empty() ? -1 : static_cast<int32_t>(expected.dims.size()))
        << what;
}

TEST(Describe, UartTxProposalGivesOutputAVectorOf1) {
    const auto j = describe({"blk_uart_tx", "--param", "uint8:1", "--propose", "in0=5"});
    expectJsonShape(j["inputs"][0], {5, {5}}, "input 0");
    expectJsonShape(j["outputs"][0], {1, {1}}, "output 0");
}

TEST(Describe, UartTxFramesAndDefaultsGive1x1) {
    auto j = describe({"blk_uart_tx", "--param", "uint8:1", "--frames", "in0", "--defaults"});
    expectJsonShape(j["inputs"][0], {1, {1, 1}}, "input 0");
    expectJsonShape(j["outputs"][0], {1, {1, 1}}, "output 0");
    EXPECT_EQ(j["inputs"][0]["frame"], "yes");

    // The proposal stands before the frame option, yet the frame flag must take effect first: a
    // proposal on an input without frames would give the output {1}, and the default would leave
    // that alone instead of making it {1, 1}. The input keeps {5} because it is already set.
    j = describe({"blk_uart_tx", "--param", "uint8:1", "--propose", "in0=5", "--frames", "in0", "--defaults"});
    expectJsonShape(j["inputs"][0], {5, {5}}, "input 0");
    expectJsonShape(j["outputs"][0], {1, {1, 1}}, "output 0");
}

// Input 1 has the fixed width 1: describe refuses another width as run does, though the block's
// forwarding callback would take it.
TEST(Describe, SerialCommandProposalForTheFixedInput1IsRefusedAsInRun) {
    const CommandResult r = runHalsim({"describe", "blk_serial_command", "--propose", "in1=4", "--json"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "halsim: in1 of blk_serial_command has the fixed width 1, not 4: propose widths for open ports "
                     "only\n");
    // The refusal still leaves a full JSON description on standard output, in which input 1 has
    // its declared width 1 and open dimensions.
    const auto j = nlohmann::json::parse(r.out);
    expectJsonShape(j["inputs"][1], {1, {}}, "input 1 keeps its width");

    // The process id keeps test programs running at the same time from writing to the same model
    // file.
    const std::string model =
        testing::TempDir() + "halblocks_serial_command_width_" + std::to_string(getpid()) + ".yaml";
    // The stream is a temporary, destroyed at the end of this statement, so the model is flushed
    // and closed before halsim reads it.
    std::ofstream(model) << "blocks:\n  cmd: {block: blk_serial_command, widths: {in1: 4}}\n";
    const CommandResult run = runHalsim({"run", model});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find("in1 of cmd (blk_serial_command) has the fixed width 1: remove it from 'widths'"),
              std::string::npos)
        << run.err;
    unlink(model.c_str());
}

TEST(Describe, SerialCommandFramesAndDefaults) {
    const auto j = describe({"blk_serial_command", "--frames", "in0", "--defaults"});
    expectJsonShape(j["inputs"][0], {70, {70, 1}}, "input 0");
    expectJsonShape(j["outputs"][0], {1, {1, 1}}, "output 0");
}

// The block's inputs are 0 and 1, so in2 is the first that doesn't exist. Counting line breaks
// makes sure that the error is not followed by usage text or a second message.
TEST(Describe, ProposalForAMissingPortIsOneClearLine) {
    const CommandResult r = runHalsim({"describe", "blk_serial_command", "--propose", "in2=4"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("has no input port 2"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
