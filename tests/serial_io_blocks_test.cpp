// The UART, serial line, discrete I/O and status message blocks in simulation: each step
// writes exactly the outputs its sheet names, with the sheet's value, and no other byte of
// any port; and a dialog parameter of the wrong class or count stops size initialisation.
#include <algorithm>
#include <cstring>

#include "halhost/host_error.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;
using halhost::PortRef;

namespace {

// The marker must differ from every byte the steps are expected to write, here 0x00 and 0xFF (the
// bytes of -1), so that an untouched byte can be told from a written one.
constexpr uint8_t kMarker = 0xA5;

// The parameter tests compare this text in full, so a change of a single character in the block's
// message fails them.
const std::string kParamMessage =
    "The data type and or complexity of parameter 1 does not match the information specified in the S-function "
    "Builder dialog. For non-double parameters you will need to cast them using int8, int16, int32, uint8, uint16, "
    "uint32 or boolean.";

// Gives the value's bytes in the machine's own order, as they lie in a port buffer: an int32_t of
// -1 becomes four bytes of 0xFF.
template <typename T>
std::vector<uint8_t> bytesOf(T value) {
    std::vector<uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// The bytes are laid over the port from its first byte, so there must not be more of them than the
// port holds.
struct Write {
    int32_t port;
    std::vector<uint8_t> bytes;
};

// The widths settle ports whose size the sheet leaves open; a PortRef of {true, k} is input k and
// {false, k} is output k.
struct StepCase {
    std::string block;
    std::vector<std::string> params;
    std::vector<std::pair<PortRef, int32_t>> widths;
    std::vector<Write> writes;  // every output byte not named here keeps the marker
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.block; }

// A data output missing from writes must stay untouched: blk_uart_rx writes its count and status
// as 0 but no byte of output 0, and blk_analog_in only reports -1. The two status message blocks
// write nothing.
const StepCase kStepCases[] = {
    {"blk_uart_setup", {"uint8:1,2,3"}, {}, {{0, bytesOf<int32_t>(0)}}},
    {"blk_uart_rx", {"uint8:1,2,3"}, {{{false, 0}, 6}}, {{1, bytesOf<uint16_t>(0)}, {2, bytesOf<int32_t>(0)}}},
    {"blk_uart_tx", {"uint8:1,2,3"}, {{{true, 0}, 16}}, {{0, bytesOf<int32_t>(0)}}},
    {"blk_serial_command", {}, {}, {{0, bytesOf<uint32_t>(0)}}},
    {"blk_serial_echo", {}, {}, {{1, bytesOf<uint8_t>(0)}}},
    {"blk_analog_in", {}, {{{false, 0}, 4}}, {{1, bytesOf<int32_t>(-1)}}},
    {"blk_digital_in", {}, {{{false, 0}, 3}}, {{1, bytesOf<int32_t>(-1)}}},
    {"blk_pwm_rx", {}, {{{false, 0}, 8}}, {{1, bytesOf<int32_t>(-1)}}},
    {"blk_analog_out", {}, {{{true, 0}, 4}}, {{0, bytesOf<int32_t>(-1)}}},
    {"blk_digital_out", {}, {{{true, 0}, 3}}, {{0, bytesOf<int32_t>(-1)}}},
    {"blk_pwm_tx", {}, {{{true, 0}, 8}}, {{0, bytesOf<int32_t>(-1)}}},
    {"blk_status_msg_out", {}, {{{false, 0}, 5}}, {}},
    {"blk_status_msg_in", {}, {{{true, 0}, 5}}, {}},
};

// Call this only once the widths are settled: a width still at -1 would turn into a huge size_t.
size_t portBytes(const halhost::BlockRecord& record, const halhost::PortRecord& port) {
    return static_cast<size_t>(port.width) * static_cast<size_t>(record.elementBytes(port.type));
}

// Input bytes that differ per step; boolean ports get only 0 and 1.
void fillInputs(halhost::Instance& instance, int step) {
    const auto& record = instance.record();
    for (size_t k = 0; k < record.inputs().size(); ++k) {
        // Every port is filled as bytes, whatever its element type.
        auto* data = inputData<uint8_t>(instance, static_cast<int32_t>(k));
        const bool boolean = record.inputs()[k].type == halblocks::kBoolean;
        for (size_t i = 0; i < portBytes(record, record.inputs()[k]); ++i) {
            // The cast keeps the low byte. For input 0, step 0 gives 1, 8, 15 and step 1 gives 54,
            // 61, 68; since 53 is odd, a boolean element flips from one step to the next.
            const auto value = static_cast<uint8_t>(step * 53 + k * 31 + i * 7 + 1);
            data[i] = boolean ? value & 1 : value;
        }
    }
}

// Returns copies, not pointers, so the snapshot keeps the bytes from before the step.
std::vector<std::vector<uint8_t>> inputSnapshot(halhost::Instance& instance) {
    std::vector<std::vector<uint8_t>> snapshot;
    const auto& record = instance.record();
    for (size_t k = 0; k < record.inputs().size(); ++k) {
        const auto* data = inputData<uint8_t>(instance, static_cast<int32_t>(k));
        snapshot.emplace_back(data, data + portBytes(record, record.inputs()[k]));
    }
    return snapshot;
}

class WritesExactlyItsOutputs : public ::testing::TestWithParam<StepCase> {};

TEST_P(WritesExactlyItsOutputs, AndNothingElse) {
    const StepCase& c = GetParam();
    auto instance = makeInstance(c.block, c.params);
    ASSERT_TRUE(instance->prepareAndStart(c.widths)) << instance->record().errorText();
    const auto& record = instance->record();
    for (size_t k = 0; k < record.outputs().size(); ++k) {
        // The marker goes in after start, so only the steps are judged, and it is laid down once,
        // so bytes that no case names must survive all three steps.
        std::memset(outputData<uint8_t>(*instance, static_cast<int32_t>(k)), kMarker,
                    portBytes(record, record.outputs()[k]));
    }
    for (int step = 0; step < 3; ++step) {
        fillInputs(*instance, step);
        // Taken after filling and before the step, so any difference afterwards is the block's own
        // write to its input.
        const auto inputsBefore = inputSnapshot(*instance);
        instance->outputs();
        EXPECT_EQ(inputSnapshot(*instance), inputsBefore) << "step " << step << ": an input changed";
        for (size_t k = 0; k < record.outputs().size(); ++k) {
            // The expectation starts as all marker and then receives the named writes, so one
            // comparison covers both the right values and the bytes that must not change.
            std::vector<uint8_t> expected(portBytes(record, record.outputs()[k]), kMarker);
            for (const Write& w : c.writes) {
                if (w.port == static_cast<int32_t>(k)) std::copy(w.bytes.begin(), w.bytes.end(), expected.begin());
            }
            const auto* data = outputData<uint8_t>(*instance, static_cast<int32_t>(k));
            EXPECT_EQ(std::vector<uint8_t>(data, data + expected.size()), expected)
                << "step " << step << ", output " << k;
        }
    }
    EXPECT_TRUE(instance->terminate());
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(record.breaches().empty()) << record.breaches().front();
}

// Block names serve as test names, so a second case for the same block would need another naming
// rule.
INSTANTIATE_TEST_SUITE_P(Blocks, WritesExactlyItsOutputs, ::testing::ValuesIn(kStepCases),
                         [](const auto& info) { return info.param.block; });

// ---- Dialog parameters ----

const std::string kUartBlocks[] = {"blk_uart_setup", "blk_uart_rx", "blk_uart_tx"};
// Blocks that take no dialog parameter; a block that gains one has to move out of this list.
const std::string kParameterlessBlocks[] = {
    "blk_serial_command", "blk_serial_echo", "blk_analog_in",      "blk_analog_out",     "blk_digital_in",
    "blk_digital_out",    "blk_pwm_rx",      "blk_pwm_tx",         "blk_status_msg_out", "blk_status_msg_in",
};

// The values cover other classes, an empty uint8 array and a complex one; each must give the same
// message.
TEST(UartParameter, WrongClassStopsSizeInitialisationBeforeAnyPort) {
    for (const auto& block : kUartBlocks) {
        for (const std::string param : {"double:1", "logical:1", "uint8:", "char:ab", "uint8+complex:1"}) {
            auto instance = makeInstance(block, {param});
            EXPECT_FALSE(instance->initializeSizes()) << block << " " << param;
            EXPECT_EQ(instance->record().errorText(), kParamMessage) << block << " " << param;
            // The log holds the parameter count and nothing else, so the check has to run before
            // even the port counts are declared.
            EXPECT_EQ(instance->record().declarationLog(), std::vector<std::string>{"setNumDialogParams(1)"});
        }
    }
}

// The array length is free: three elements and one are both accepted. blk_uart_rx needs a width
// for its output 0, while blk_uart_tx starts here without one.
TEST(UartParameter, AnyUint8ArrayIsAcceptedAndRegisteredAsP1) {
    const std::pair<std::string, std::vector<std::pair<PortRef, int32_t>>> blocks[] = {
        {"blk_uart_setup", {}}, {"blk_uart_rx", {{{false, 0}, 4}}}, {"blk_uart_tx", {}}};
    for (const auto& [block, widths] : blocks) {
        for (const std::string param : {"uint8:1,2,3", "uint8:7"}) {
            auto instance = makeInstance(block, {param});
            ASSERT_TRUE(instance->prepareAndStart(widths)) << block << " " << param;
            EXPECT_EQ(instance->record().errorStatus(), nullptr);
            EXPECT_EQ(instance->record().runTimeParams(), std::vector<std::string>{"P1"});
            EXPECT_TRUE(instance->terminate());
        }
    }
}

// Tries one parameter too few and one too many. The block returns early without an error text and
// leaves the complaint to the host.
TEST(UartParameter, WrongCountDeclaresNothingAndSetsNoText) {
    for (const auto& block : kUartBlocks) {
        for (const auto& params : {std::vector<std::string>{}, std::vector<std::string>{"uint8:1", "uint8:2"}}) {
            auto instance = makeInstance(block, params);
            // The result is not checked; what counts is the empty error and the single logged
            // line.
            instance->initializeSizes();
            EXPECT_FALSE(instance->record().hasError()) << block;
            EXPECT_EQ(instance->record().declarationLog(), std::vector<std::string>{"setNumDialogParams(1)"});
        }
    }
}

TEST(ParameterlessBlocks, AnyParameterDeclaresNoPort) {
    for (const auto& block : kParameterlessBlocks) {
        auto instance = makeInstance(block, {"uint8:1"});
        instance->initializeSizes();
        EXPECT_FALSE(instance->record().hasError()) << block;
        EXPECT_EQ(instance->record().declarationLog(), std::vector<std::string>{"setNumDialogParams(0)"}) << block;
        // The host raises the wrong count only here, in prepare, as the block itself set no error.
        EXPECT_THROW(instance->prepare(), halhost::InputError) << block;
    }
}

// Covers both routes to status 2: a text set by the block, and the host's own message, which names
// the block with the expected and given counts.
TEST(ParameterErrors, HalsimDescribeReportsThemInOneLine) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
        int status;  // 2 alike: the block refuses the parameter, or the host refuses the count
    };
    const Case cases[] = {
        {{"blk_uart_tx", "--param", "double:1"}, kParamMessage, 2},
        {{"blk_uart_rx", "--param", "logical:1"}, kParamMessage, 2},
        {{"blk_uart_setup"}, "blk_uart_setup takes 1 dialog parameter(s) but was given 0", 2},
        {{"blk_analog_out", "--param", "uint8:1"}, "blk_analog_out takes 0 dialog parameter(s) but was given 1", 2},
        {{"blk_status_msg_in", "--param", "uint8:1"}, "blk_status_msg_in takes 0 dialog parameter(s) but was given 1",
         2},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"describe"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--json");
        const CommandResult r = runHalsim(args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // Exactly one newline means the whole error fits on one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The JSON is still printed after an error. This is a text search, so it depends on the
        // space after the colon.
        EXPECT_NE(r.out.find("\"inputs\": []"), std::string::npos) << "no port declared:\n" << r.out;
        EXPECT_NE(r.out.find("\"outputs\": []"), std::string::npos) << "no port declared:\n" << r.out;
    }
}

}  // namespace
