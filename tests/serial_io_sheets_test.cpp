// Each serial, discrete I/O, channel and status block declares what its block sheet says,
// read back through `halsim describe --json`; and two blocks' declarations in exact order.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>

#include "host_fixture.hpp"

using namespace halblocks_test;
using nlohmann::json;

namespace {

// A width of -1 is dynamically sized.
struct PortSheet {
    int32_t width;
    std::string type;
    std::string frame = "inherited";
};

// Bit flags for the callbacks a block registers beyond the common ones; they are combined with |,
// so a new one needs the next free power of two.
enum Registers { kInputType = 1, kOutputType = 2, kParameter = 4, kDimensions = 8 };

// Some fields settle more than one expectation: the number of params is also the expected dialog
// parameter count and decides whether "P1" is registered, and a pwork above 0 also selects
// operating point compliance 4 instead of 1.
struct Sheet {
    std::string block;
    std::vector<std::string> params;
    std::vector<PortSheet> inputs;
    std::vector<PortSheet> outputs;
    int registers;
    int32_t pwork = 0;
};

void PrintTo(const Sheet& s, std::ostream* os) { *os << s.block; }

// Builds the expected list from the six callbacks common to all these blocks plus those of each
// set bit. For blk_uart_setup, kTypes | kParameter is 1 + 2 + 4 = 7, which gives 6 + 2 + 2 = 10
// names and no dimension callbacks.
std::vector<std::string> callbacksOf(int registers) {
    std::vector<std::string> names = {"mdlInitializeSampleTimes", "mdlInitializeSizes",   "mdlOutputs",
                                      "mdlSetDefaultPortDataTypes", "mdlStart", "mdlTerminate"};
    if (registers & kInputType) names.emplace_back("mdlSetInputPortDataType");
    if (registers & kOutputType) names.emplace_back("mdlSetOutputPortDataType");
    // Checking a parameter and registering it as a run-time parameter go together, so one flag
    // adds both callbacks.
    if (registers & kParameter) {
        names.emplace_back("mdlCheckParameters");
        names.emplace_back("mdlSetWorkWidths");
    }
    if (registers & kDimensions) {
        names.emplace_back("mdlSetDefaultPortDimensionInfo");
        names.emplace_back("mdlSetInputPortDimensionInfo");
        names.emplace_back("mdlSetOutputPortDimensionInfo");
    }
    // The names are compared in order with the output of describe, so they must be sorted
    // whichever flags added them.
    std::sort(names.begin(), names.end());
    return names;
}

constexpr int kTypes = kInputType | kOutputType;

// Output frames are "no" exactly in the rows with kDimensions; the other rows keep the default
// "inherited". A block that changes how it declares its ports needs both its flags and its frames
// adjusted here.
const Sheet kSheets[] = {
    {"blk_uart_setup",
     {"uint8:1"},
     {{1, "uint32"}, {1, "uint8"}, {1, "uint8"}, {1, "uint8"}, {1, "uint16"}, {1, "uint16"}, {1, "uint32"}},
     {{1, "int32"}},
     kTypes | kParameter},
    {"blk_uart_rx", {"uint8:1"}, {}, {{-1, "uint8"}, {1, "uint16"}, {1, "int32"}}, kOutputType | kParameter},
    {"blk_uart_tx",
     {"uint8:1"},
     {{-1, "uint8"}, {1, "uint16"}, {1, "uint8"}},
     {{1, "int32", "no"}},
     kTypes | kParameter | kDimensions},
    {"blk_serial_command", {}, {{70, "uint8"}, {1, "uint8"}}, {{1, "uint32", "no"}}, kTypes | kDimensions},
    {"blk_serial_echo", {}, {}, {{70, "uint8"}, {1, "uint8"}}, kOutputType},
    {"blk_analog_in", {}, {{1, "uint16"}}, {{-1, "uint16"}, {1, "int32"}}, kTypes},
    {"blk_digital_in", {}, {{1, "uint16"}}, {{-1, "boolean"}, {1, "int32"}}, kTypes},
    {"blk_pwm_rx", {}, {{1, "uint16"}}, {{-1, "uint16"}, {1, "int32"}}, kTypes},
    {"blk_analog_out", {}, {{-1, "uint16"}, {1, "uint16"}}, {{1, "int32", "no"}}, kTypes | kDimensions},
    {"blk_digital_out", {}, {{-1, "boolean"}, {1, "uint16"}}, {{1, "int32", "no"}}, kTypes | kDimensions},
    {"blk_pwm_tx", {}, {{-1, "uint16"}, {1, "uint16"}}, {{1, "int32", "no"}}, kTypes | kDimensions},
    {"blk_channel_out",
     {"demo"},
     {{-1, "uint8", "no"}},
     {{1, "int32", "no"}},
     kTypes | kParameter | kDimensions,
     8},
    {"blk_channel_in", {"demo"}, {}, {{-1, "uint8"}, {1, "int32"}}, kOutputType | kParameter, 8},
    {"blk_status_msg_out", {}, {{1, "uint8"}}, {{-1, "uint8"}, {1, "uint8"}, {1, "uint8"}}, kTypes},
    // Registers the output type callback though it has no output port.
    {"blk_status_msg_in", {}, {{-1, "uint8"}, {1, "uint8"}, {1, "uint8"}}, {}, kTypes},
};

// The function returns void because ASSERT_EQ needs that. A failed assertion leaves only this
// helper, so the test goes on with its other checks.
void expectPorts(const json& got, const std::vector<PortSheet>& expected, bool input) {
    // Must come first: the loop indexes got by the expected size, and a shorter array would be
    // read out of range.
    ASSERT_EQ(got.size(), expected.size()) << (input ? "inputs" : "outputs");
    for (size_t k = 0; k < expected.size(); ++k) {
        const std::string what = (input ? "input " : "output ") + std::to_string(k);
        EXPECT_EQ(got[k]["width"], expected[k].width) << what;
        // Every port reports -1 here, even those of fixed width, so the number of dimensions is
        // left open throughout.
        EXPECT_EQ(got[k]["num_dims"], -1) << what;
        EXPECT_EQ(got[k]["type"], expected[k].type) << what;
        EXPECT_EQ(got[k]["frame"], expected[k].frame) << what;
        EXPECT_EQ(got[k]["complex"], false) << what;
        // nullptr compares equal to a JSON null, so this says that the port carries no bus.
        EXPECT_EQ(got[k]["bus"], nullptr) << what;
        // These two properties are checked for inputs only.
        if (input) {
            EXPECT_EQ(got[k]["direct_feedthrough"], true) << what;
            EXPECT_EQ(got[k]["contiguous"], true) << what;
        }
    }
}

class BlockSheet : public ::testing::TestWithParam<Sheet> {};

TEST_P(BlockSheet, DescribeShowsTheSheet) {
    const Sheet& sheet = GetParam();
    std::vector<std::string> args = {"describe", sheet.block, "--json"};
    // Each parameter becomes its own --param pair, in the sheet's order.
    for (const auto& p : sheet.params) args.insert(args.end(), {"--param", p});
    const CommandResult r = runHalsim(args);
    // Ends the test before parsing, which would throw on output that is not JSON.
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);

    EXPECT_EQ(j["error"], nullptr);
    EXPECT_EQ(j["api_version"], json({131467, 0x07000000}));
    EXPECT_EQ(j["dialog_params"], sheet.params.size());
    EXPECT_EQ(j["run_time_params"], sheet.params.empty() ? json::array() : json({"P1"}));
    expectPorts(j["inputs"], sheet.inputs, true);
    expectPorts(j["outputs"], sheet.outputs, false);
    EXPECT_EQ(j["dwork"], json::array());
    EXPECT_EQ(j["pwork"], sheet.pwork);
    for (const char* zero : {"rwork", "iwork", "modes", "nonsampled_zcs", "continuous_states", "discrete_states"}) {
        EXPECT_EQ(j[zero], 0) << zero;
    }
    // The size is asserted before the entry is indexed.
    ASSERT_EQ(j["sample_times"].size(), 1u);
    // A period of -1 with offset 0 is the inherited sample time.
    EXPECT_EQ(j["sample_times"][0][0].get<double>(), -1.0);
    EXPECT_EQ(j["sample_times"][0][1].get<double>(), 0.0);
    EXPECT_EQ(j["options"], 0x20080002u);
    EXPECT_EQ(j["version"], "9.2");
    EXPECT_EQ(j["array_layout"], 1);
    EXPECT_EQ(j["operating_point_compliance"], sheet.pwork > 0 ? 4 : 1);
    EXPECT_EQ(j["callbacks"].get<std::vector<std::string>>(), callbacksOf(sheet.registers));
}

// Each block appears once in the table, which keeps the generated test names unique.
INSTANTIATE_TEST_SUITE_P(Blocks, BlockSheet, ::testing::ValuesIn(kSheets),
                         [](const auto& info) { return info.param.block; });

// The declarations of size initialisation, in the order the host sees them.
std::vector<std::string> inputLines(int32_t port, const std::string& shape, int32_t type) {
    // Gives the five lines of one input port. The shape comes first and is passed in whole,
    // because a port is declared either by width or by dimension info. The type is Simulink's
    // number: 3 is uint8, 5 is uint16.
    return {shape,
            "setInputPortDataType(" + std::to_string(port) + ", " + std::to_string(type) + ")",
            "setInputPortComplexity(" + std::to_string(port) + ", 0)",
            "setInputPortDirectFeedthrough(" + std::to_string(port) + ", 1)",
            "setInputPortRequiredContiguous(" + std::to_string(port) + ", 1)"};
}

// Joins the parts in the order given, so the order of the arguments is the order the test demands.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The count of 1 fits only blocks with one dialog parameter, as both tested here are.
const std::vector<std::string> kHead = {"setNumDialogParams(1)", "setArrayLayoutForCodeGen(1)"};
const std::vector<std::string> kTail = {"setNumSampleTimes(1)", "setNumRWork(0)",       "setNumIWork(0)",
                                        "PWORK",                "setNumModes(0)",       "setNumNonsampledZCs(0)",
                                        "setGeneratedInVersion(\"9.2\")", "setOptions(0x20080002)"};

// Works on a copy, so kTail stays the same for the next test.
std::vector<std::string> tail(int32_t pwork) {
    auto lines = kTail;
    // Index 3 is the place of the pointer work line in kTail; a line added above it there means
    // changing this number too.
    lines[3] = "setNumPWork(" + std::to_string(pwork) + ")";
    return lines;
}

// The status output as blocks with dimension callbacks declare it: by dimension info, with the
// frame setting straight after it. Type 6 is int32.
const std::vector<std::string> kStatusByDimensionInfo = {
    "setNumOutputPorts(1)", "setOutputPortDimensionInfo(0, {width 1, dims -1 []})", "setOutputPortFrameData(0, no)",
    "setOutputPortDataType(0, 6)", "setOutputPortComplexity(0, 0)"};

// The log must match line for line: 2 head lines, 4 for states and port count, 3 inputs of 5
// lines, 5 for the status and 8 at the end, 34 in all. A declaration that is added, dropped or
// moved fails the test.
TEST(DeclarationOrder, UartTx) {
    auto tx = makeInstance("blk_uart_tx", {"uint8:1"});
    ASSERT_TRUE(tx->initializeSizes());
    const auto expected = concat({kHead,
                                  {"setOperatingPointCompliance(1)", "setNumContStates(0)", "setNumDiscStates(0)",
                                   "setNumInputPorts(3)"},
                                  inputLines(0, "setInputPortWidth(0, -1)", 3),
                                  inputLines(1, "setInputPortWidth(1, 1)", 5),
                                  inputLines(2, "setInputPortWidth(2, 1)", 3),
                                  kStatusByDimensionInfo,
                                  tail(0)});
    EXPECT_EQ(tx->record().declarationLog(), expected);
}

TEST(DeclarationOrder, ChannelOut) {
    auto out = makeInstance("blk_channel_out", {"demo"});
    ASSERT_TRUE(out->initializeSizes());
    // Unlike the inputs of blk_uart_tx, this one is declared by dimension info rather than by
    // width.
    auto input = inputLines(0, "setInputPortDimensionInfo(0, {width -1, dims -1 []})", 3);
    // The frame line belongs right after the shape, so it goes in at position 1 and the port takes
    // six lines instead of five.
    input.insert(input.begin() + 1, "setInputPortFrameData(0, no)");
    // Differs from blk_uart_tx also in compliance 4 and in 8 pointer work slots; the total here is
    // 2 + 4 + 6 + 5 + 8 = 25 lines.
    const auto expected = concat({kHead,
                                  {"setOperatingPointCompliance(4)", "setNumContStates(0)", "setNumDiscStates(0)",
                                   "setNumInputPorts(1)"},
                                  input,
                                  kStatusByDimensionInfo,
                                  tail(8)});
    EXPECT_EQ(out->record().declarationLog(), expected);
}

}  // namespace
