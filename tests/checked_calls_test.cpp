// The host as a referee: every call into a module is checked (guards, read-only inputs,
// allocations, the error text's lifetime), and modules of another ABI or with more exports
// are refused.  Each rogue module goes through `halsim run`, as a user would meet it.
#include <elf.h>
#include <fmt/format.h>

#include "halblocks/module_abi.hpp"
#include "halhost/allocation_counts.hpp"
#include "halhost/elf_exports.hpp"
#include "halhost/halmx_observer.h"
#include "halhost/host_error.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// A model of one rogue instance whose breach the parameter selects; its input is a
// host stimulus, so it is the host's own buffer.
std::string rogueModel(int breach, const std::string& block = "blk_test_rogue") {
    return "steps: 5\nblocks:\n  r:\n    block: " + block + "\n    params: [uint8:" + std::to_string(breach) +
           "]\n    inputs: {in0: 7}\n";
}

// The same rogue instance with its input connected to an honest one's output, so its input is
// that block's buffer and its own stays unused.
std::string connectedRogueModel(int breach) {
    return "steps: 3\nblocks:\n  src: {block: blk_test_rogue, params: [uint8:0], inputs: {in0: 7}}\n"
           "  r: {block: blk_test_rogue, params: [uint8:" + std::to_string(breach) +
           "]}\nconnections:\n  - src.out0 -> r.in0\n";
}

struct RunCase {
    std::string name;
    std::string model;
    std::vector<std::string> extraArgs;
    int status;
    std::string says;  // in the one error line (empty: none)
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

const RunCase kRunCases[] = {
    {"honest", rogueModel(0), {}, 0, ""},
    {"input_write", rogueModel(7), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote into input port 0, which is read-only"},
    {"write_past_port", rogueModel(8), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of output port 0, whose data is 1 byte"},
    {"stack_error_text", rogueModel(9), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs set its error text (\"sensor 7 not ready\") from a "
     "stack buffer"},
    {"leak_every_step", rogueModel(10), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlTerminate: 5 block allocation(s) left behind after mdlTerminate"},
    {"write_past_host_input", rogueModel(12), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of input port 0, whose data is 1 byte"},
    // A connected input is the upstream block's output buffer: a write past it is still this block's.
    {"write_past_connected_input", connectedRogueModel(12), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of input port 0, whose data is 1 byte"},
    // ... and its data is as read-only as a host stimulus.
    {"write_into_connected_input", connectedRogueModel(7), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote into input port 0, which is read-only"},
    {"first_step_allocation_freed_at_terminate", rogueModel(11), {}, 0, ""},
    {"first_step_allocation_unchecked", rogueModel(11), {"--unchecked"}, 0, ""},
    {"input_write_unchecked_goes_unseen", rogueModel(7), {"--unchecked"}, 0, ""},
    // Unchecked steps still hold a block to the phase rules and stop at its error, at its step.
    {"declaration_in_step", rogueModel(13), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: "
     "setNumPWork called in mdlOutputs (allowed only in mdlInitializeSizes)"},
    {"declaration_in_step_unchecked", rogueModel(13), {"--unchecked"}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: "
     "setNumPWork called in mdlOutputs (allowed only in mdlInitializeSizes)"},
    {"error_in_third_step", rogueModel(14), {}, 1,
     "r (blk_test_rogue) reported an error in mdlOutputs at step 2: sensor 7 lost"},
    {"error_in_third_step_unchecked", rogueModel(14), {"--unchecked"}, 1,
     "r (blk_test_rogue) reported an error in mdlOutputs at step 2: sensor 7 lost"},
    // A declaration outside the values the host knows is refused, not applied.
    {"negative_width", rogueModel(16), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSizes: setOutputPortWidth(0, -7): "
     "a width is a count of 0 or more, or -1 (dynamically sized)"},
    {"unknown_type", rogueModel(17), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSizes: setOutputPortDataType(0, 99): "
     "no such data type"},
    {"negative_work_count", rogueModel(40), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSizes: "
     "setNumPWork(-3): a count is 0 or more, or -1 (dynamically sized)"},
    {"unknown_complexity", rogueModel(41), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSizes: "
     "setInputPortComplexity(0, 7): no such complexity (-1 inherited, 0 no, 1 yes)"},
    {"unknown_frame", rogueModel(42), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSizes: "
     "setOutputPortFrameData(0, 5): no such frame setting (-1 inherited, 0 no, 1 yes)"},
    {"negative_period", rogueModel(43), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSampleTimes: "
     "setSampleTime(0, -7.5): a period is -1 (inherited) or 0 or more"},
    {"nan_period", rogueModel(44), {}, 1, "r (blk_test_rogue) broke the host contract in mdlInitializeSampleTimes: "
     "setSampleTime(0, nan): a period is -1 (inherited) or 0 or more"},
    // An exception a callback lets out is caught at the module's edge and named, whatever its type.
    {"throw_in_step", rogueModel(18), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 1: mdlOutputs let a C++ exception out "
     "(std::runtime_error: sensor 7 gone): a block reports a failure through its error status and returns"},
    {"throw_in_step_unchecked", rogueModel(18), {"--unchecked"}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 1: mdlOutputs let a C++ exception out "
     "(std::runtime_error: sensor 7 gone)"},
    {"throw_int_in_start", rogueModel(19), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlStart: mdlStart let a C++ exception out (int)"},
    {"throw_in_terminate", rogueModel(20), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlTerminate: mdlTerminate let a C++ exception out "
     "(std::logic_error: left in a bad state)"},
    // The array library refuses a destroy or free of what the block may not, and the host names it.
    {"destroy_param", rogueModel(21), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlStart: mdlStart called mxDestroyArray on an array the host "
     "holds (a dialog parameter)"},
    {"free_twice", rogueModel(22), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlStart: mdlStart called mxFree on memory no live mxCalloc "
     "block holds"},
    {"destroy_param_in_step", rogueModel(23), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs called mxDestroyArray on an "
     "array the host holds"},
    // An mxCalloc block ends in a guard of the library's: a write past it is seen when it is freed.
    {"overrun_freed_at_terminate", rogueModel(45), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlTerminate: mdlTerminate freed an mxCalloc block that had been "
     "written past its end"},
    {"overrun_in_step", rogueModel(46), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs freed an mxCalloc block that had "
     "been written past its end"},
    // Unchecked, the refused destroy leaves the parameter whole and the run goes on.
    {"destroy_param_in_step_unchecked", rogueModel(23), {"--unchecked"}, 0, ""},
    // The last bytes of a guard are also the bytes before the next buffer: both are named.
    {"write_before_output", rogueModel(26), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of input "
     "port 0, whose data is 1 byte, or before the start of output port 0"},
    // With its input connected, the block's own input buffer before the output is memory no port
    // uses: a write there is as much a breach.
    {"write_before_output_connected_input", connectedRogueModel(26), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote before the start of "
     "output port 0, into memory none of its ports uses"},
    // Past the last guard, before the page no access may touch.
    {"write_skipping_last_guard", rogueModel(33), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of output "
     "port 0, whose data is 9 bytes"},
    // A dialog parameter is the host's, however writable the pointer a block is handed.
    // The checked step leaves the parameters to one look after the last step; a traced step, as
    // every other call, checks them itself.
    {"write_param_in_step", rogueModel(34), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs: a step wrote into its dialog parameter 0, which is "
     "read-only (the host holds it): copy it to work memory to change it (seen after the last step)"},
    // A block that registers no mdlStart: its parameter is compared with what the host gave.
    {"param_untouched_without_start", "steps: 3\nblocks:\n  spi: {block: blk_spi_record_out, params: [uint8:7], "
     "widths: {out0: 4}, inputs: {in0: 0, in1: 0}}\n", {}, 0, ""},
    {"write_param_in_traced_step", rogueModel(34), {"--trace-file", "/dev/null"}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote into its dialog parameter 0, "
     "which is read-only (the host holds it)"},
    {"write_param_in_start", rogueModel(35), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlStart: mdlStart wrote into its dialog parameter 0, which is "
     "read-only"},
    {"write_param_in_step_connected_input", connectedRogueModel(34), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs: a step wrote into its dialog parameter 0"},
    // The pointer work is the host's memory too, with a guard after it as after a port.
    {"write_past_pwork", rogueModel(38), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of its pointer "
     "work, which has 2 slot(s)"},
    {"write_past_pwork_unchecked_goes_unseen", rogueModel(38), {"--unchecked"}, 0, ""},
    {"write_before_pwork", rogueModel(39), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlOutputs at step 0: mdlOutputs wrote past the end of output port 0, "
     "whose data is 1 byte, or before the start of its pointer work"},
    {"sample_time_unset", rogueModel(24), {}, 1,
     "r (blk_test_rogue) broke the host contract in mdlInitializeSampleTimes: mdlInitializeSampleTimes left sample "
     "time 1 of the 2 declared unset"},
    {"extra_export", "blocks:\n  x: {block: blk_test_extra_export}\n", {}, 2,
     "blk_test_extra_export: the module exports 'halblocks_test_helper' besides mexFunction and "
     "mexfilerequiredapiversion"},
    {"older_abi", "blocks:\n  x: {block: blk_test_abi_v1}\n", {}, 2,
     "blk_test_abi_v1: built for module ABI 1.0, this host speaks 2.2; rebuild the module against this SDK"},
};

class RogueRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(RogueRun, GivesItsLineAndExitStatus) {
    const RunCase& c = GetParam();
    useTestModules();
    TempDir dir;
    std::vector<std::string> args = {"run", dir.write("rogue.yaml", c.model), "--quiet"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const CommandResult r = runHalsim(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.says.empty()) {
        EXPECT_EQ(r.err.find("broke the host contract"), std::string::npos) << r.err;
    } else {
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Breaches, RogueRun, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return info.param.name; });

// Steps leave every record in mdlOutputs from one step to the next.  A call of another kind
// in between (here its sample times declared again, which ends outside any phase) must not leave
// the next step's module outside its phase.
class RestingSteps : public ::testing::TestWithParam<bool> {};

TEST_P(RestingSteps, APhaseBreachAfterAnotherCallStillNamesMdlOutputs) {
    useTestModules();
    halhost::SimulationOptions options;
    options.settings.checkedSteps = GetParam();
    Built b = build(rogueModel(15), options);
    b.sim->start();
    b.sim->step();
    ASSERT_TRUE(b.sim->instance("r").initializeSampleTimes());
    EXPECT_EQ(b.sim->instance("r").record().phase(), halhost::Phase::kIdle);
    *static_cast<uint8_t*>(b.sim->instance("r").record().inputBuffer(0)) = 9;
    try {
        b.sim->step();
        ADD_FAILURE() << "the step went through";
    } catch (const halhost::BlockError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "r (blk_test_rogue) broke the host contract in mdlOutputs at step 1: setNumPWork called in "
                  "mdlOutputs (allowed only in mdlInitializeSizes)");
    }
}

INSTANTIATE_TEST_SUITE_P(CheckedAndUnchecked, RestingSteps, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "checked" : "unchecked"; });

// A module of an older minor version sees a prefix of the host's table and runs as it was built.
TEST(ModuleAbi, OlderMinorVersionLoadsAndRuns) {
    useTestModules();
    TempDir dir;
    const CommandResult r =
        runHalsim({"run", dir.write("older.yaml", "blocks:\n  x: {block: blk_test_abi_v2_1}\n"), "--steps", "2",
                   "--csv", "-", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "step,x.out0[0]\n0,2.5\n1,2.5\n");
}

// The breach is also there for programs (halsim check): on the record, naming the callback.
TEST(CheckedCalls, BreachesAreOnTheRecordNamingCallbackAndPort) {
    struct Case {
        int breach;
        std::string expected;
    };
    for (const Case& c : {Case{7, "mdlOutputs wrote into input port 0"},
                          Case{8, "mdlOutputs wrote past the end of output port 0"},
                          Case{9, "mdlOutputs set its error text"}}) {
        SCOPED_TRACE(c.breach);
        auto rogue = makeInstance("blk_test_rogue", {"uint8:" + std::to_string(c.breach)});
        ASSERT_TRUE(rogue->prepareAndStart());
        rogue->outputs();
        ASSERT_EQ(rogue->record().breaches().size(), 1u);
        EXPECT_EQ(rogue->record().breaches()[0].rfind(c.expected, 0), 0u) << rogue->record().breaches()[0];
        rogue->terminate();
    }
}

// A write past a port is reported once, then the guard holds again.
TEST(CheckedCalls, WritePastPortIsReportedOncePerWrite) {
    halhost::HostSettings lenient;
    lenient.strict = false;
    auto rogue = makeInstance("blk_test_rogue", {"uint8:8"}, lenient);
    ASSERT_TRUE(rogue->prepareAndStart());
    rogue->outputs();
    rogue->outputs();
    EXPECT_EQ(rogue->record().breaches().size(), 2u);
    rogue->terminate();
}

// Every byte of every guard is watched, and only the guard: a write into the padding after a
// 4-byte output, into the last byte of a guard, past an input; a write into the data of an
// output is no breach, one into an input's data is.
TEST(CheckedCalls, EveryGuardByteAndNoDataByteOfAnOutputIsABreach) {
    // Input 0 and output 0 of `width` doubles (a narrow buffer, a wider one still listed word by
    // word, and one the checks hand to the library's memcpy and memcmp); output 1 a uint32.
    for (const int32_t width : {3, 20, 40}) {
        SCOPED_TRACE(fmt::format("width {}", width));
        auto relay = makeInstance("blk_test_relay", {"uint8:0"});
        ASSERT_TRUE(relay->prepareAndStart({{{true, 0}, width}}));
        halhost::BlockRecord& record = relay->record();
        struct Port {
            std::byte* data;
            size_t bytes;
            bool input;
            int32_t index;
        };
        const auto bytes = static_cast<size_t>(width) * sizeof(double);
        const Port ports[] = {{reinterpret_cast<std::byte*>(inputData<double>(*relay, 0)), bytes, true, 0},
                              {reinterpret_cast<std::byte*>(outputData<double>(*relay, 0)), bytes, false, 0},
                              {reinterpret_cast<std::byte*>(outputData<uint32_t>(*relay, 1)), 4, false, 1}};
        size_t expected = 0;
        for (const Port& port : ports) {
            const size_t held = (port.bytes + 7) / 8 * 8 + halhost::BlockRecord::kPortGuardBytes;
            for (size_t at = 0; at < held; ++at) {
                SCOPED_TRACE(fmt::format("{} port {} byte {}", port.input ? "input" : "output", port.index, at));
                const std::byte before = port.data[at];
                record.captureBuffers();
                port.data[at] ^= std::byte{0x5A};
                record.checkBuffers("mdlOutputs");
                const bool guard = at >= port.bytes;
                if (!guard && !port.input) {
                    EXPECT_EQ(record.breaches().size(), expected) << "a write into an output's data";
                    port.data[at] = before;
                    continue;
                }
                ASSERT_EQ(record.breaches().size(), ++expected);
                const std::string line = record.breaches().back();
                const std::string what = guard ? fmt::format("wrote past the end of {} port {}",
                                                             port.input ? "input" : "output", port.index)
                                               : fmt::format("wrote into input port {}", port.index);
                EXPECT_NE(line.find(what), std::string::npos) << line;
                if (guard) {
                    EXPECT_EQ(port.data[at], before) << "the guard is restored";
                }
                port.data[at] = before;
            }
        }
        // One write across the padding and the guard of output 1 is one breach, and both are restored.
        std::byte* status = ports[2].data;
        const std::byte padding = status[5];
        const std::byte guard = status[9];
        record.captureBuffers();
        status[5] ^= std::byte{0x5A};
        status[9] ^= std::byte{0x5A};
        record.checkBuffers("mdlOutputs");
        ASSERT_EQ(record.breaches().size(), ++expected);
        EXPECT_NE(record.breaches().back().find("wrote past the end of output port 1, whose data is 4 bytes"), std::string::npos)
            << record.breaches().back();
        EXPECT_EQ(status[5], padding);
        EXPECT_EQ(status[9], guard);
        relay->terminate();
    }
}

// Every byte of a dialog parameter's data, and the rest of its last word, is watched: a short
// one word by word, a long one (here 300 bytes) by the library's compare.
TEST(CheckedCalls, EveryByteOfADialogParameterIsWatched) {
    for (const size_t count : {size_t{1}, size_t{9}, size_t{300}}) {
        SCOPED_TRACE(fmt::format("{} bytes", count));
        std::string values;
        for (size_t i = 0; i < count; ++i) values += fmt::format("{}{}", i == 0 ? "" : ",", 1 + i % 200);
        auto relay = makeInstance("blk_test_relay", {"uint8:" + values});
        ASSERT_TRUE(relay->prepareAndStart({{{true, 0}, 3}}));
        halhost::BlockRecord& record = relay->record();
        auto* data = static_cast<std::byte*>(mxGetData(record.dialogParams()[0].get()));
        const size_t held = (count + 7) / 8 * 8;
        size_t expected = record.breaches().size();
        for (size_t at = 0; at < held; ++at) {
            SCOPED_TRACE(fmt::format("byte {}", at));
            const std::byte before = data[at];
            record.captureBuffers();
            data[at] ^= std::byte{0x5A};
            record.checkBuffers("mdlOutputs");
            ASSERT_EQ(record.breaches().size(), ++expected);
            EXPECT_NE(record.breaches().back().find("mdlOutputs wrote into its dialog parameter 0"), std::string::npos)
                << record.breaches().back();
            data[at] = before;
        }
        relay->terminate();
    }
}

// Every byte of an mxCalloc block's guard is watched, and none of its own: the library names an
// overrun as the block is freed (and frees it all the same).
TEST(CheckedCalls, AWritePastAnMxCallocBlockIsSeenWhenItIsFreed) {
    for (const size_t bytes : {size_t{1}, size_t{8}, size_t{13}}) {
        SCOPED_TRACE(fmt::format("{} bytes", bytes));
        const size_t live = halhost::liveAllocations();
        const int64_t misuses = halhost::detail::misuseCount.load();
        auto* clean = static_cast<uint8_t*>(mxCalloc(bytes, 1));
        ASSERT_NE(clean, nullptr);
        std::memset(clean, 0x5A, bytes);
        mxFree(clean);
        EXPECT_EQ(halhost::detail::misuseCount.load(), misuses) << "a write of its own bytes";
        for (size_t past = 0; past < 16; ++past) {
            SCOPED_TRACE(fmt::format("byte {} past the end", past));
            const int64_t before = halhost::detail::misuseCount.load();
            auto* block = static_cast<uint8_t*>(mxCalloc(1, bytes));
            ASSERT_NE(block, nullptr);
            block[bytes + past] ^= 0x5A;
            mxFree(block);
            EXPECT_EQ(halhost::detail::misuseCount.load(), before + 1);
            EXPECT_EQ(halhost::detail::lastMisuse.load(), HALMX_MISUSE_FREE_OVERRUN);
        }
        EXPECT_EQ(halhost::liveAllocations(), live);
    }
}

// The error text is read through the module's pointer after the call: text in module storage
// is what the host reports.
TEST(CheckedCalls, ErrorTextInModuleStorageIsReadAfterTheCall) {
    auto clock = makeInstance("blk_sys_clock", {"int16:1"});
    EXPECT_FALSE(clock->initializeSizes());
    EXPECT_NE(clock->record().errorText().find("The data type and or complexity of parameter 1"), std::string::npos)
        << clock->record().errorText();
    EXPECT_TRUE(clock->record().breaches().empty());
}

TEST(ModuleAbi, ExportsAreReadFromTheDynamicSymbolTable) {
    std::string why;
    const auto rogue = halhost::definedDynamicSymbols(std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_rogue.so", why);
    ASSERT_TRUE(rogue) << why;
    EXPECT_EQ(std::set<std::string>(rogue->begin(), rogue->end()),
              (std::set<std::string>{"mexFunction", "mexfilerequiredapiversion"}));
    const auto extra =
        halhost::definedDynamicSymbols(std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_extra_export.so", why);
    ASSERT_TRUE(extra) << why;
    EXPECT_NE(std::find(extra->begin(), extra->end(), "halblocks_test_helper"), extra->end());
    TempDir dir;
    EXPECT_FALSE(halhost::definedDynamicSymbols(dir.write("text.so", "not an ELF file at all, but long enough"), why));
    EXPECT_EQ(why, "not an ELF file");
    // A header that claims sections beyond the end of the file.
    std::string header(sizeof(Elf64_Ehdr), '\0');
    const std::string valid = slurpFile(std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_rogue.so");
    header.replace(0, sizeof(Elf64_Ehdr), valid, 0, sizeof(Elf64_Ehdr));
    EXPECT_FALSE(halhost::definedDynamicSymbols(dir.write("cut.so", header), why));
    EXPECT_EQ(why, "a section header lies outside the file");
}

// The host's table and the module's carry the same major and minor version and their sizes.
TEST(ModuleAbi, TablesCarryVersionAndSize) {
    auto relay = makeInstance("blk_test_relay");
    const HalHostApi* api = relay->record().engine().api();
    EXPECT_EQ(api->header.abiMajor, halblocks::abi::kAbiMajor);
    EXPECT_EQ(api->header.abiMinor, halblocks::abi::kAbiMinor);
    EXPECT_EQ(api->header.size, sizeof(HalHostApi));
    const auto& table = relay->module().callbacks();
    EXPECT_EQ(table.header.abiMajor, halblocks::abi::kAbiMajor);
    EXPECT_EQ(table.header.size, sizeof(halblocks::abi::CallbackTable));
}

}  // namespace
