// The non-volatile memory blocks, the recorder, the SPI record output and the mission store
// through the real modules: what each step writes (and that it writes nothing else), the
// recorder's records at every width, their parameter checks and their declarations.
#include <nlohmann/json.hpp>

#include "halhost/host_error.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {

// Fill value for every buffer before a step. No byte that these tests expect to be written equals
// it, so a zero status or length shows up as a real write, not as a leftover.
constexpr uint8_t kMarker = 0xA5;

// Every byte the host holds for each port (inputs, then outputs): the width rounded up to
// 8 bytes and the guard after it.
struct PortBytes {
    std::vector<std::vector<uint8_t>> inputs;
    std::vector<std::vector<uint8_t>> outputs;
    bool operator==(const PortBytes&) const = default;
};

// Bytes to compare for one port. Five uint8 elements take 5 bytes, (5 + 7) / 8 * 8 rounds that to
// 8, and the guard comes on top. A port of width 0 still yields its guard, so a write to an empty
// port is noticed. The width must be settled first: -1 gives no meaningful size.
size_t heldBytes(const halhost::BlockRecord& record, const halhost::PortRecord& port) {
    const auto bytes = static_cast<size_t>(port.width * record.elementBytes(port.type));
    return (bytes + 7) / 8 * 8 + halhost::BlockRecord::kPortGuardBytes;
}

// Copies the buffers instead of pointing at them, so a step run afterwards cannot alter the
// picture taken before it. Reads past the port's width into padding and guard.
PortBytes snapshot(halhost::Instance& block) {
    const auto& r = block.record();
    PortBytes s;
    for (size_t i = 0; i < r.inputs().size(); ++i) {
        const auto* at = static_cast<const uint8_t*>(r.inputBuffer(static_cast<int32_t>(i)));
        s.inputs.emplace_back(at, at + heldBytes(r, r.inputs()[i]));
    }
    for (size_t i = 0; i < r.outputs().size(); ++i) {
        const auto* at = static_cast<const uint8_t*>(r.outputBuffer(static_cast<int32_t>(i)));
        s.outputs.emplace_back(at, at + heldBytes(r, r.outputs()[i]));
    }
    return s;
}

// Overwrites the inputs as well as the outputs, padding and guard included, so a test has to set
// its input values after this call.
void markAll(halhost::Instance& block) {
    const auto& r = block.record();
    for (size_t i = 0; i < r.inputs().size(); ++i) {
        std::memset(r.inputBuffer(static_cast<int32_t>(i)), kMarker, heldBytes(r, r.inputs()[i]));
    }
    for (size_t i = 0; i < r.outputs().size(); ++i) {
        std::memset(r.outputBuffer(static_cast<int32_t>(i)), kMarker, heldBytes(r, r.outputs()[i]));
    }
}

// One expected write. Bytes of the port beyond the end of `bytes` are expected to stay as they
// were.
struct Write {
    int32_t output;
    std::vector<uint8_t> bytes;  // from the start of the port
};

// The value's bytes in memory order. The template argument decides how many bytes a step is
// expected to write, so callers spell it out: int32_t gives four, uint16_t gives two.
template <typename T>
std::vector<uint8_t> bytesOf(T value) {
    std::vector<uint8_t> b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

// Runs one step and checks that exactly `writes` changed, in the outputs' buffers and nowhere else.
void expectStepWrites(halhost::Instance& block, const std::vector<Write>& writes) {
    // The expectation is the state before the step with the listed writes laid over it, so this
    // snapshot has to be taken before outputs() runs.
    PortBytes expected = snapshot(block);
    for (const auto& w : writes) {
        auto& port = expected.outputs.at(static_cast<size_t>(w.output));
        // Guards the copy below. On failure it leaves only this helper, before the step runs, and
        // the calling test carries on. The size includes padding and guard, so it is not a check
        // against the port's width.
        ASSERT_LE(w.bytes.size(), port.size());
        std::copy(w.bytes.begin(), w.bytes.end(), port.begin());
    }
    block.outputs();
    const PortBytes after = snapshot(block);
    // No write is ever laid over the inputs, so a step that changes one of its own inputs fails
    // here. Comparing port by port lets the message name the port.
    for (size_t i = 0; i < after.inputs.size(); ++i) EXPECT_EQ(after.inputs[i], expected.inputs[i]) << "input " << i;
    for (size_t i = 0; i < after.outputs.size(); ++i) {
        EXPECT_EQ(after.outputs[i], expected.outputs[i]) << "output " << i;
    }
}

using Widths = std::vector<std::pair<halhost::PortRef, int32_t>>;
// The flag is true for an input and false for an output; the number is the port's index.
constexpr halhost::PortRef in0{true, 0};
constexpr halhost::PortRef out0{false, 0};

const std::vector<uint8_t> kStatusZero = bytesOf<int32_t>(0);

}  // namespace

// ---- Non-volatile memory, SPI record output, mission store: one table ----

namespace {

struct StepCase {
    std::string block;
    std::vector<std::string> params;
    // Widths handed to prepareAndStart, for the ports whose width the block leaves open.
    Widths widths;
    std::vector<Write> writes;  // what every step writes
};

// GoogleTest finds this by argument lookup, so it must stay in the same namespace as the type.
// Failures then show the block's name.
void PrintTo(const StepCase& c, std::ostream* os) { *os << c.block; }

class SimulatedStep : public ::testing::TestWithParam<StepCase> {};

}  // namespace

TEST_P(SimulatedStep, WritesExactlyItsOutputs) {
    const StepCase& c = GetParam();
    auto block = makeInstance(c.block, c.params);
    ASSERT_TRUE(block->prepareAndStart(c.widths));
    // The same writes are expected for all three fill patterns, which shows that the outputs do
    // not depend on the input values.
    for (const uint8_t input : {uint8_t{0x00}, uint8_t{0x3C}, uint8_t{0xFF}}) {
        // Marked anew in each round: the previous step left its zeros behind, and a step that
        // wrote nothing would otherwise still match.
        markAll(*block);
        for (size_t i = 0; i < block->record().inputs().size(); ++i) {
            // Fills just the elements of the port; its padding and guard keep the marker.
            std::memset(block->record().inputBuffer(static_cast<int32_t>(i)), input,
                        static_cast<size_t>(block->record().inputs()[i].width *
                                            block->record().elementBytes(block->record().inputs()[i].type)));
        }
        expectStepWrites(*block, c.writes);
    }
    EXPECT_TRUE(block->terminate());
    EXPECT_TRUE(block->record().breaches().empty());
}

// An output missing from a row's writes must keep its marker: the read block may set its status on
// output 1 but must leave all six data bytes of output 0 alone. The block name becomes the test
// name, so it has to be unique among the rows; a second row for one block needs another naming
// scheme.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SimulatedStep,
    ::testing::Values(StepCase{"blk_nvm_write", {"uint8:1"}, {{in0, 5}}, {{0, kStatusZero}}},
                      StepCase{"blk_nvm_read", {"uint8:1"}, {{out0, 6}}, {{1, kStatusZero}}},  // data never written
                      StepCase{"blk_nvm_cancel", {"uint8:1"}, {}, {{0, kStatusZero}}},
                      StepCase{"blk_spi_record_out", {"uint8:7"}, {{out0, 5}}, {}},
                      StepCase{"blk_mission_store", {}, {}, {}}),
    [](const auto& info) { return info.param.block; });

TEST(MissionStore, OutputTypeCallbackHasNoPortToActOn) {
    auto block = makeInstance("blk_mission_store");
    ASSERT_TRUE(block->initializeSizes());
    // The block has no outputs, so index 0 names no port; the call must still succeed and record
    // no breach.
    EXPECT_TRUE(block->setOutputPortDataType(0, halblocks::kInt16));
    EXPECT_TRUE(block->setDefaultPortDataTypes());
    EXPECT_EQ(block->record().inputs().at(0).type, halblocks::kDouble);
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(block->record().breaches().empty()) << block->record().breaches().front();
}

TEST(NvmWrite, CoupledDimensionsSettleInputWidth) {
    auto block = makeInstance("blk_nvm_write", {"uint8:1"});
    // Only the input's width is offered. It must take 12 while the status output stays a single
    // element.
    ASSERT_TRUE(block->prepareAndStart({{in0, 12}}));
    EXPECT_EQ(block->record().inputs()[0].width, 12);
    EXPECT_EQ(block->record().outputs()[0].width, 1);
    EXPECT_EQ(block->record().outputs()[0].dims, std::vector<int32_t>{1});
    EXPECT_TRUE(block->terminate());
}

// ---- Recorder ----

TEST(Recorder, FramesTheHeaderWithItsChecksum) {
    struct Record {
        uint32_t header;
        std::vector<uint8_t> bytes;
    };
    // Each row is the header's four bytes, lowest first, then their sum modulo 256: 1 + 2 + 3 + 4
    // = 10; 4 * 255 = 1020, which leaves 252; 4 * 128 = 512, which leaves 0. The first row has
    // four different bytes, so it also pins their order.
    const Record records[] = {
        {0x04030201, {1, 2, 3, 4, 10}},
        {0xFFFFFFFF, {255, 255, 255, 255, 252}},
        {0x80808080, {128, 128, 128, 128, 0}},
        {0, {0, 0, 0, 0, 0}},
    };
    // Five is the narrowest output that holds a record. The wider ones show that the elements
    // after the fifth are left untouched.
    for (const int32_t width : {5, 6, 8, 16}) {
        auto block = makeInstance("blk_recorder");
        ASSERT_TRUE(block->prepareAndStart({{out0, width}}));
        // One record per step in the same instance: each step rebuilds it from input 1.
        for (const auto& r : records) {
            for (const uint8_t unread : {uint8_t{0}, uint8_t{9}}) {  // input 0 changes nothing
                SCOPED_TRACE(testing::Message() << "width " << width << ", header " << r.header << ", input 0 "
                                                << int{unread});
                markAll(*block);
                setInput<uint32_t>(*block, 1, r.header);
                setInput<uint8_t>(*block, 0, unread);
                // The length on output 1 is 4 although five bytes are written: it counts the
                // header without the checksum.
                expectStepWrites(*block, {{0, r.bytes}, {1, bytesOf<uint16_t>(4)}});
            }
        }
        EXPECT_TRUE(block->terminate());
    }
}

// A record that does not fit is not written at all: output 0 keeps its bytes, the length is 0.
TEST(Recorder, NarrowOutputGetsNoRecordAndLengthZero) {
    // Width 4 is the edge case: the header alone would fit, but not the checksum, so nothing may
    // be written.
    for (const int32_t width : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        auto block = makeInstance("blk_recorder");
        ASSERT_TRUE(block->prepareAndStart({{out0, width}}));
        for (int step = 0; step < 2; ++step) {
            markAll(*block);
            setInput<uint32_t>(*block, 1, 0x04030201);
            // Output 0 is absent from the list, so it must keep its marker, while the zero length
            // must be written on every step.
            expectStepWrites(*block, {{1, bytesOf<uint16_t>(0)}});
        }
        EXPECT_TRUE(block->terminate());
    }
}

// ---- Parameters: wrong class, wrong count ----

namespace {

// Compared as a whole, so any change of wording or spacing in the block's message fails the tests.
const std::string kParamMessage =
    "The data type and or complexity of parameter 1 does not match the information specified in the S-function "
    "Builder dialog. For non-double parameters you will need to cast them using int8, int16, int32, uint8, uint16, "
    "uint32 or boolean.";

struct ParamCase {
    std::string block;
    std::vector<std::string> params;
    bool classError;  // else a count mismatch, left to the host to report
};

void PrintTo(const ParamCase& c, std::ostream* os) {
    *os << c.block;
    for (const auto& p : c.params) *os << " " << p;
}

class BadParameters : public ::testing::TestWithParam<ParamCase> {};

// Four cases for each block that takes one parameter, plus one for each block that takes none: 4 *
// 4 + 2 = 18. The "uint8:" case has the right class but no value, and is refused with the same
// message as a wrong class.
std::vector<ParamCase> badParameterCases() {
    std::vector<ParamCase> cases;
    for (const char* block : {"blk_nvm_write", "blk_nvm_read", "blk_nvm_cancel", "blk_spi_record_out"}) {
        cases.push_back({block, {"double:1"}, true});
        cases.push_back({block, {"uint8:"}, true});
        cases.push_back({block, {"uint8:1", "uint8:2"}, false});
        cases.push_back({block, {}, false});
    }
    for (const char* block : {"blk_recorder", "blk_mission_store"}) cases.push_back({block, {"uint8:1"}, false});
    return cases;
}

}  // namespace

TEST_P(BadParameters, StopSizeInitialisationBeforeAnyPort) {
    const ParamCase& c = GetParam();
    auto block = makeInstance(c.block, c.params);
    // A wrong count does not fail this call. It stops quietly, with no error text and no ports,
    // and shows up only when prepare() throws below.
    EXPECT_EQ(block->initializeSizes(), !c.classError);
    const auto& r = block->record();
    EXPECT_EQ(r.errorText(), c.classError ? kParamMessage : std::string());
    EXPECT_TRUE(r.inputs().empty());
    EXPECT_TRUE(r.outputs().empty());
    EXPECT_EQ(r.options(), 0u);
    if (!c.classError) {
        EXPECT_EQ(r.declarationLog().size(), 1u) << "only the parameter count is declared";
        EXPECT_THROW(block->prepare(), halhost::InputError) << "the host reports the count mismatch";
    }
}

// No name generator here: blocks occur in several cases, so their names would not be unique.
INSTANTIATE_TEST_SUITE_P(Blocks, BadParameters, ::testing::ValuesIn(badParameterCases()));

TEST(BadParameters, DescribeShowsTheStopAndFails) {
    const CommandResult wrongClass = runHalsim({"describe", "blk_nvm_read", "--param", "double:1", "--json"});
    EXPECT_EQ(wrongClass.status, 2) << "a refused parameter is bad input";
    const auto j = nlohmann::json::parse(wrongClass.out);
    // The refusal still produces JSON on standard output, so the error can be checked there as
    // well as in the status and on standard error.
    EXPECT_EQ(j["error"], std::string("blk_nvm_read refuses its dialog parameter: ") + kParamMessage);
    EXPECT_TRUE(j["outputs"].empty());
    EXPECT_NE(wrongClass.err.find("blk_nvm_read"), std::string::npos) << wrongClass.err;

    const CommandResult wrongCount = runHalsim({"describe", "blk_recorder", "--param", "uint8:1"});
    EXPECT_EQ(wrongCount.status, 2) << "a parameter count is bad input";
    EXPECT_NE(wrongCount.err.find("takes 0 dialog parameter(s) but was given 1"), std::string::npos)
        << wrongCount.err;
}

// ---- Declarations against the block sheets ----

namespace {

struct PortSheet {
    int32_t width;
    std::string type;
    std::string frame = "inherited";
    // The rows keep this default even for ports with a fixed width of 1.
    int32_t numDims = -1;
};

// The defaults cover the usual block, and a row names only what differs. Designated initialisers
// must follow the order of these fields.
struct Sheet {
    std::string block;
    std::vector<std::string> params;
    std::vector<PortSheet> inputs;
    std::vector<PortSheet> outputs;
    std::vector<std::string> runTimeParams;
    uint32_t options = 0x20080002;
    // Held as JSON so that a row can expect either a string or null.
    nlohmann::json version = "9.2";
    std::vector<std::string> callbacks;
};

void PrintTo(const Sheet& s, std::ostream* os) { *os << s.block; }

class Declarations : public ::testing::TestWithParam<Sheet> {};

const std::vector<std::string> kNvmCallbacks = {
    "mdlCheckParameters", "mdlInitializeSampleTimes", "mdlInitializeSizes", "mdlOutputs",
    "mdlSetDefaultPortDataTypes", "mdlSetInputPortDataType", "mdlSetOutputPortDataType", "mdlSetWorkWidths",
    "mdlStart", "mdlTerminate"};

// Works on its own copy of the list. Sorting is needed because the callbacks are compared as an
// ordered array.
std::vector<std::string> withDimensionCallbacks(std::vector<std::string> names) {
    for (const char* n : {"mdlSetDefaultPortDimensionInfo", "mdlSetInputPortDimensionInfo",
                          "mdlSetOutputPortDimensionInfo"}) {
        names.emplace_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kParameterlessCallbacks = {
    "mdlInitializeSampleTimes", "mdlInitializeSizes", "mdlOutputs", "mdlSetDefaultPortDataTypes",
    "mdlSetInputPortDataType", "mdlSetOutputPortDataType", "mdlStart", "mdlTerminate"};

// Copies the callback lists above during static initialisation, so those must stay defined earlier
// in this file.
const Sheet kSheets[] = {
    {.block = "blk_nvm_write",
     .params = {"uint8:1"},
     .inputs = {{-1, "uint8"}, {1, "uint32"}, {1, "uint16"}},
     .outputs = {{1, "int32", "no"}},
     .runTimeParams = {"P1"},
     .callbacks = withDimensionCallbacks(kNvmCallbacks)},
    {.block = "blk_nvm_read",
     .params = {"uint8:1"},
     .inputs = {{1, "uint32"}, {1, "uint16"}},
     .outputs = {{-1, "uint8"}, {1, "int32"}},
     .runTimeParams = {"P1"},
     .callbacks = kNvmCallbacks},
    {.block = "blk_nvm_cancel",
     .params = {"uint8:1"},
     .inputs = {{1, "uint32"}},
     .outputs = {{1, "int32"}},
     .runTimeParams = {"P1"},
     .callbacks = kNvmCallbacks},
    {.block = "blk_recorder",
     .inputs = {{1, "uint8"}, {1, "uint32"}},
     .outputs = {{-1, "uint8"}, {1, "uint16"}},
     .callbacks = kParameterlessCallbacks},
    {.block = "blk_spi_record_out",
     .params = {"uint8:1"},
     .inputs = {{1, "uint32"}, {1, "uint16"}},
     .outputs = {{-1, "uint8"}},
     .runTimeParams = {"ID"},
     .options = 0x20000000,
     .version = nullptr,
     .callbacks = {"mdlCheckParameters", "mdlInitializeSampleTimes", "mdlInitializeSizes", "mdlOutputs",
                   "mdlSetWorkWidths", "mdlTerminate"}},
    {.block = "blk_mission_store",
     .inputs = {{1, "uint8"}},
     .callbacks = kParameterlessCallbacks},
};

void expectPorts(const nlohmann::json& ports, const std::vector<PortSheet>& sheet, bool input) {
    // Stops the helper on a count mismatch, before the loop indexes ports that may not be there.
    ASSERT_EQ(ports.size(), sheet.size());
    for (size_t i = 0; i < sheet.size(); ++i) {
        SCOPED_TRACE(testing::Message() << (input ? "input " : "output ") << i);
        EXPECT_EQ(ports[i]["width"], sheet[i].width);
        EXPECT_EQ(ports[i]["num_dims"], sheet[i].numDims);
        EXPECT_EQ(ports[i]["type"], sheet[i].type);
        EXPECT_EQ(ports[i]["frame"], sheet[i].frame);
        EXPECT_EQ(ports[i]["complex"], false);
        EXPECT_EQ(ports[i]["bus"], nullptr);
        if (input) {
            EXPECT_EQ(ports[i]["direct_feedthrough"], true);
            EXPECT_EQ(ports[i]["contiguous"], true);
        }
    }
}

}  // namespace

TEST_P(Declarations, MatchTheBlockSheet) {
    const Sheet& s = GetParam();
    std::vector<std::string> args = {"describe", s.block, "--json"};
    for (const auto& p : s.params) args.insert(args.end(), {"--param", p});
    const CommandResult r = runHalsim(args);
    // Has to pass before the output is parsed; on failure the message shows the program's standard
    // error.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["api_version"], nlohmann::json::array({131467, 0x07000000}));
    EXPECT_EQ(j["dialog_params"], s.params.size());
    EXPECT_EQ(j["run_time_params"], s.runTimeParams);
    expectPorts(j["inputs"], s.inputs, true);
    expectPorts(j["outputs"], s.outputs, false);
    EXPECT_TRUE(j["dwork"].empty());
    for (const char* zero :
         {"pwork", "rwork", "iwork", "modes", "nonsampled_zcs", "continuous_states", "discrete_states"}) {
        EXPECT_EQ(j[zero], 0) << zero;
    }
    // One sample time, inherited (-1) with offset 0.
    EXPECT_EQ(j["sample_times"], nlohmann::json::parse("[[-1.0, 0.0]]"));
    EXPECT_EQ(j["options"], s.options);
    EXPECT_EQ(j["version"], s.version);
    EXPECT_EQ(j["array_layout"], 1);
    EXPECT_EQ(j["operating_point_compliance"], 1);
    EXPECT_EQ(j["callbacks"], s.callbacks);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Declarations, ::testing::ValuesIn(kSheets),
                         [](const auto& info) { return info.param.block; });
