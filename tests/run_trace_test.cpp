// The trace of `halsim run`: every host call of every callback with its arguments and result,
// compared with the expected traces in tests/traces; the trace options; and the traced host
// table, which a module is handed only while its trace is on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/ranges.h>

#include "halhost/block_record.hpp"
#include "run_support.hpp"

using namespace halblocks_test;
namespace fs = std::filesystem;

namespace {

// Each model here is a pair, NAME.yaml with its expected NAME.trace beside it. models() reads this
// directory while the tests are being registered, before any test body runs.
const fs::path kTraces = fs::path(HALBLOCKS_SOURCE_DIR) / "tests" / "traces";

// Splits at newlines. Empty text gives no lines at all, and a final newline adds no empty last
// line, so "a\n\nb\n" gives "a", "" and "b". Two files that differ only in their last newline
// therefore compare equal.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// The search resumes one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa". The patterns used below cannot overlap themselves, so for them this is a
// plain count.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The .yaml files decide which tests exist: a model without its .trace still gets a test, which
// then fails, while a .trace without its model is not looked at. A directory is listed in no fixed
// order, so the sort keeps the order of the tests the same everywhere.
std::vector<std::string> models() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kTraces)) {
        if (entry.path().extension() == ".yaml") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The parameter is a model's file name without its extension, from which the test forms both
// paths.
class ExpectedTrace : public testing::TestWithParam<std::string> {};

// Runs the model through the command line with its trace sent to a file in a fresh directory, then
// compares that file with the stored one.
TEST_P(ExpectedTrace, MatchesLineByLine) {
    const std::string name = GetParam();
    TempDir dir;
    const std::string traceFile = dir.file("run.trace");
    const CommandResult r =
        runHalsim({"run", (kTraces / (name + ".yaml")).string(), "--quiet", "--trace-file", traceFile});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "the trace goes to its file only";
    const auto got = lines(slurpFile(traceFile));
    const auto want = lines(slurpFile((kTraces / (name + ".trace")).string()));
    // slurpFile gives empty text for a file it cannot open, so a missing trace shows up here as no
    // lines. Without this stop, a missing expectation and an empty trace would count as a match.
    ASSERT_FALSE(want.empty()) << name << ".trace is missing: see tests/traces/README.md";
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string w = i < want.size() ? want[i] : "(no further line)";
        const std::string g = i < got.size() ? got[i] : "(no further line)";
        if (w != g) {
            ADD_FAILURE() << name << ".trace:" << i + 1 << "\n  expected: " << w << "\n  actual:   " << g;
            // One line too many shifts all that follow, so only the first difference is reported.
            break;
        }
    }
}

// The model's name becomes the last part of the test's name, as in
// Models/ExpectedTrace.MatchesLineByLine/bus_block. GoogleTest accepts only letters, digits and
// underscores there, so a model file named with a hyphen would break the registration.
INSTANTIATE_TEST_SUITE_P(Models, ExpectedTrace, testing::ValuesIn(models()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// What the expected traces rest on, named one by one: queries with results, data types by name,
// the callback of each call, dialog parameters with their values.
TEST(Trace, QueriesResultsAndTypesByName) {
    const CommandResult r = runHalsim({"run", (kTraces / "bus_block.yaml").string(), "--quiet", "--trace"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each entry is searched for on its own, so their order in this list is not checked. The
    // nested callback's entry is four literals joined into one string: those lines must follow
    // each other directly. The newline at the end of an entry makes the result match whole, so "->
    // 1" does not pass for "-> 10".
    for (const char* line : {
             "trace: imu: mdlInitializeSizes: dialogParamCount() -> 1\n",
             // The parameter check the block runs from inside mdlInitializeSizes, named as such.
             "trace: imu: mdlInitializeSizes > mdlCheckParameters: nestedCallback(mdlCheckParameters, begins)\n"
             "trace: imu: mdlInitializeSizes > mdlCheckParameters: dialogParam(0) -> uint8 1x1 [1]\n"
             "trace: imu: mdlInitializeSizes: nestedCallback(mdlCheckParameters, ends)\n"
             "trace: imu: mdlInitializeSizes: errorStatus() -> null\n",
             "trace: imu: mdlInitializeSizes: registerTypeFromNamedObject(\"HAL_acc_SI_t\") -> HAL_acc_SI_t\n",
             "trace: imu: mdlInitializeSizes: setOutputPortDataType(0, HAL_acc_SI_t)\n",
             "trace: imu: mdlInitializeSizes: setOutputPortDataType(2, int32)\n",
             "trace: imu: mdlInitializeSizes: setOutputPortComplexity(2, real)\n",
             "trace: imu: mdlInitializeSizes: setBusOutputAsStruct(0, true)\n",
             "trace: imu: mdlInitializeSizes: setNumOutputPorts(3) -> true\n",
             "trace: imu: mdlSetWorkWidths: outputPortWidth(0) -> 1\n",
             "trace: imu: mdlSetWorkWidths: registerTunableParamsAsRunTimeParams([\"P1\"])\n",
             "trace: imu: mdlStart: dataTypeId(\"single\") -> single\n",
             "trace: imu: mdlStart: dataTypeSize(single) -> 4\n",
             "trace: imu: mdlStart: busElementOffset(HAL_acc_SI_t, 1) -> 4\n",
             "trace: imu: mdlStart: setUserData(block data)\n",
             "trace: imu: mdlTerminate: userData() -> block data\n",
             "trace: imu: mdlTerminate: setUserData(null)\n",
         }) {
        EXPECT_NE(r.err.find(line), std::string::npos) << "missing: " << line;
    }
    // Frame data and dimension lists by name, in the coupled model.
    const CommandResult coupled = runHalsim({"run", (kTraces / "coupled_block.yaml").string(), "--quiet", "--trace"});
    ASSERT_EQ(coupled.status, 0) << coupled.err;
    for (const char* line : {
             "trace: nvm: mdlSetInputPortDimensionInfo: inputPortFrameData(0) -> inherited\n",
             "trace: nvm: mdlSetInputPortDimensionInfo: setInputPortDimensionInfo(0, {width 8, dims 1 [8]}) -> true\n",
             "trace: nvm: mdlInitializeSizes: setOutputPortFrameData(0, no)\n",
         }) {
        EXPECT_NE(coupled.err.find(line), std::string::npos) << "missing: " << line;
    }
}

TEST(Trace, FilterNarrowsItToTheNamedInstances) {
    const std::string model = (kTraces / "coupled_block.yaml").string();
    CommandResult r = runHalsim({"run", model, "--quiet", "--trace-filter", "nvm"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A loose lower bound shows that the instance is traced without fixing how many calls its
    // callbacks make.
    EXPECT_GT(count(r.err, "trace: nvm: "), 20);
    EXPECT_EQ(count(r.err, "trace: fs: "), 0) << r.err;
    EXPECT_EQ(count(r.err, "trace: host: run order fs, nvm\n"), 1) << "the host's own lines stay";

    r = runHalsim({"run", model, "--quiet", "--trace-filter", "nvm,fs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(count(r.err, "trace: fs: "), 20);

    // One unknown name refuses the whole list, although nvm exists, and the message names the
    // instances to choose from.
    r = runHalsim({"run", model, "--quiet", "--trace-filter", "nvm,flash"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "halsim: --trace-filter: no instance 'flash' in model 'coupled_block': use one of fs, nvm\n");
}

TEST(Trace, PerStepCallsForTheFirstStepsOnly) {
    const std::string model = (kTraces / "bus_block.yaml").string();
    struct Case {
        std::vector<std::string> options;
        int traced;  // steps whose mdlOutputs is traced, over every run
        int notes;   // "not traced" notes, one per run that goes past them
        int runs;
    };
    // Without --trace-steps the limit is 3, and it counts afresh in each run: 4 steps in 2 runs
    // trace 3 + 3 = 6 and leave 2 notes. A run of 2 steps under a limit of 5 never passes it, so
    // no note appears.
    for (const Case& c : {Case{{"--steps", "10"}, 3, 1, 1}, Case{{"--steps", "10", "--trace-steps", "7"}, 7, 1, 1},
                          Case{{"--steps", "10", "--trace-steps", "0"}, 0, 1, 1},
                          Case{{"--steps", "2", "--trace-steps", "5"}, 2, 0, 1},
                          Case{{"--steps", "4", "--runs", "2"}, 6, 2, 2},
                          Case{{"--steps", "10", "--unchecked"}, 3, 1, 1}}) {
        std::vector<std::string> args = {"run", model, "--quiet", "--trace"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string what = fmt::format("{}", fmt::join(c.options, " "));
        const CommandResult r = runHalsim(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(r.err, "trace: imu: -> mdlOutputs (step "), c.traced) << what;
        EXPECT_EQ(count(r.err, "later are not traced"), c.notes) << what;
        EXPECT_EQ(count(r.err, "trace: imu: mdlTerminate: setUserData(null)\n"), c.runs) << what << ": terminate is traced";
    }
}

// The user's path is written in place: a symlink stays a symlink and its target gets the trace.
TEST(Trace, FileThroughASymlinkAndAnUnwritablePlace) {
    TempDir dir;
    // The old content would show in the comparison below if the trace were appended instead of
    // replacing it.
    const std::string target = dir.write("target.trace", "old\n");
    const std::string link = dir.file("link.trace");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string model = (kTraces / "bus_block.yaml").string();
    CommandResult r = runHalsim({"run", model, "--quiet", "--trace-file", link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it to the target and never report a
    // symlink.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the symlink was replaced";
    EXPECT_EQ(slurpFile(target), slurpFile((kTraces / "bus_block.trace").string()));
    // Only the target and the link: the run left no temporary file beside them.
    EXPECT_EQ(dir.entries(), 2u);

    r = runHalsim({"run", model, "--quiet", "--trace-file", dir.file("no/such/dir.trace")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "halsim: cannot write the trace file '" + dir.file("no/such/dir.trace") +
                         "': No such file or directory: pick a writable place\n");

    // With --trace-file, standard error keeps only the summary; the table still goes to standard output.
    r = runHalsim({"run", model, "--trace-file", target, "--steps", "1"});
    ASSERT_EQ(r.status, 0) << r.err;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // line is left open.
    EXPECT_EQ(r.err.rfind("model bus_block: 1 step, 1 instance, ", 0), 0u) << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.out.find("imu.out2"), std::string::npos) << r.out;
}

// A trace on standard error is output the user asked for: when standard error does not take it,
// the exit status says so (1), though the line saying why has nowhere to go.  The summary alone
// is no such output.
TEST(Trace, OnAStandardErrorThatFailsTheStatusSaysSo) {
    TempDir dir;
    const std::string model = (kTraces / "bus_block.yaml").string();
    struct Case {
        const char* stderrPath;  // nullptr: closed
        std::vector<std::string> options;
        int status;
    };
    // Writes to /dev/full fail for lack of space, while /dev/null takes everything. The third row
    // shows that --trace-filter turns the trace on without --trace. In the last two rows only the
    // summary is lost, so the status stays 0.
    const std::vector<Case> cases = {
        {"/dev/full", {"--trace"}, 1},
        {"/dev/full", {"--trace", "--quiet", "--csv", dir.file("out.csv")}, 1},
        {"/dev/full", {"--trace-filter", "imu", "--mode", "sizes"}, 1},
        {nullptr, {"--trace"}, 1},
        {"/dev/null", {"--trace"}, 0},
        {"/dev/full", {"--trace-file", dir.file("run.trace")}, 0},
        {"/dev/full", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", model};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(fmt::format("halsim {} 2> {}", fmt::join(args, " "), c.stderrPath ? c.stderrPath : "(closed)"));
        // Clears the way for the check after the run, so that a file found there can only come
        // from this row.
        fs::remove(dir.file("out.csv"));
        // The hook replaces descriptor 2 of the process it runs in. A null path leaves the
        // descriptor closed, which differs from an open one that refuses writes.
        const CommandResult r = runHalsim(args, [&c] {
            if (c.stderrPath == nullptr) {
                close(STDERR_FILENO);
                return;
            }
            const int fd = open(c.stderrPath, O_WRONLY);
            dup2(fd, STDERR_FILENO);
            close(fd);
        });
        EXPECT_EQ(r.status, c.status);
        // A failed run makes none of its files.
        EXPECT_EQ(fs::exists(dir.file("out.csv")), false);
    }
    // The trace that went into the file is whole.
    EXPECT_EQ(slurpFile(dir.file("run.trace")), slurpFile((kTraces / "bus_block.trace").string()));
}

// The untraced path is the plain table, untouched; the traced table wraps every one of its
// entries (a new operation without its traced entry shows here).
TEST(TracedTable, EveryEntryIsWrappedAndOnlyATracedRecordGetsIt) {
    auto instance = makeInstance("blk_imu6", {"uint8:1"});
    halhost::BlockRecord& record = instance->record();
    const HalHostApi* plain = record.engine().abiHandle().api;
    // Compares addresses, not contents: an untraced record hands out the host's own table itself.
    EXPECT_EQ(plain, &halhost::hostApi());
    record.setTraceSink([](const std::string&) {});
    const HalHostApi* traced = record.engine().abiHandle().api;
    ASSERT_NE(traced, plain);
    EXPECT_EQ(std::memcmp(&traced->header, &plain->header, sizeof(HalAbiHeader)), 0);
    using Entry = void (*)();
    // Treats all that follows the header as a row of function pointers of equal size. The division
    // would silently drop a remainder, so the assertion below proves that header and entries fill
    // the table exactly.
    constexpr size_t kEntries = (sizeof(HalHostApi) - sizeof(HalAbiHeader)) / sizeof(Entry);
    static_assert(sizeof(HalAbiHeader) + kEntries * sizeof(Entry) == sizeof(HalHostApi));
    Entry plainEntries[kEntries];
    Entry tracedEntries[kEntries];
    // Copying the bytes into arrays allows a loop over the entries without reading the struct's
    // members through a pointer of another type.
    std::memcpy(plainEntries, reinterpret_cast<const std::byte*>(plain) + sizeof(HalAbiHeader), sizeof plainEntries);
    std::memcpy(tracedEntries, reinterpret_cast<const std::byte*>(traced) + sizeof(HalAbiHeader), sizeof tracedEntries);
    for (size_t i = 0; i < kEntries; ++i) {
        EXPECT_NE(plainEntries[i], nullptr) << "entry " << i;
        // An entry merely copied over from the plain table would have the same address and fail
        // here.
        EXPECT_NE(tracedEntries[i], plainEntries[i]) << "entry " << i << " is not traced";
    }
    // Switching calls off keeps the sink, so switching them on again brings back the same traced
    // table without setting the sink anew.
    record.traceCalls(false);
    EXPECT_EQ(record.engine().abiHandle().api, plain) << "the steps past the traced ones run on the plain table";
    record.traceCalls(true);
    EXPECT_EQ(record.engine().abiHandle().api, traced);
    record.setTraceSink(nullptr);
    EXPECT_EQ(record.engine().abiHandle().api, plain);
    // The traced table needs both the switch and a sink; the switch alone changes nothing.
    record.traceCalls(true);
    EXPECT_EQ(record.engine().abiHandle().api, plain) << "no sink, no traced table";
}

TEST(TracedTable, ASimulationStepsOnThePlainTableAfterTheTracedSteps) {
    std::vector<std::string> trace;
    halhost::SimulationOptions options;
    // The sink holds a reference to trace, which is declared before the simulation and so outlives
    // it.
    options.trace = [&](const std::string& line) { trace.push_back(line); };
    options.traceSteps = 2;
    options.traceInstances = {"imu"};
    Built b = build("blocks:\n  imu: {block: blk_imu6, params: [uint8:1]}\n  clk: {block: blk_sys_clock, params: "
                    "[uint8:1]}\n",
                    options);
    const HalHostApi* plain = &halhost::hostApi();
    halhost::BlockRecord& imu = b.sim->instance("imu").record();
    halhost::BlockRecord& clk = b.sim->instance("clk").record();
    EXPECT_EQ(clk.engine().abiHandle().api, plain) << "an instance the filter leaves out is never traced";
    EXPECT_NE(imu.engine().abiHandle().api, plain);
    b.sim->start();
    b.sim->step();
    b.sim->step();
    // The limit is 2, yet the traced table is still in place after the second step: the change to
    // the plain one comes with the third.
    EXPECT_NE(imu.engine().abiHandle().api, plain);
    b.sim->step();
    EXPECT_EQ(imu.engine().abiHandle().api, plain);
    b.sim->terminate();
    EXPECT_NE(imu.engine().abiHandle().api, plain) << "terminate is traced again";
    // The sink receives bare lines, without the "trace: " prefix and the newline that the
    // command's output shows, so whole strings can be compared.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "imu: mdlTerminate: setUserData(null)"), 1);
    EXPECT_EQ(std::count_if(trace.begin(), trace.end(), [](const std::string& l) { return l.rfind("clk:", 0) == 0; }),
              0);
}

}  // namespace
