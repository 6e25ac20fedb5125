// What `halsim run` prints and writes: the examples' expected outputs, the CSV format and its
// file written whole or not at all, state kept across --runs, and the output options.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include <cmath>
#include <limits>
#include <thread>

#include "halhost/signal_log.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// "model all_blocks: 6 steps, 33 instances, 1.23 us per step (4.56 us per step with output)\n": the
// summary on standard error, its times varying.
void expectSummary(const std::string& err, const std::string& start, bool withOutput) {
    EXPECT_EQ(err.rfind(start, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(" per step"), std::string::npos) << err;
    EXPECT_EQ(err.find(" per step with output)\n") != std::string::npos, withOutput) << err;
}

class RunExample : public testing::TestWithParam<std::string> {};

// Checked or not, a model's steps give the same values (the unchecked steps take other paths:
// the calls from one table, updates and stimuli beside them).
TEST_P(RunExample, CsvIsTheExpectedOne) {
    const std::string name = GetParam();
    for (const bool unchecked : {false, true}) {
        SCOPED_TRACE(unchecked ? "--unchecked" : "checked");
        std::vector<std::string> args = {"run", example(name + ".yaml"), "--csv", "-", "--quiet"};
        if (unchecked) args.push_back("--unchecked");
        const CommandResult r = runHalsim(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, slurpFile(example("expected/" + name + ".csv")));
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, RunExample, testing::Values("file_system", "sensor_channels", "all_blocks", "file_reader"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// Standard output is the table and nothing else, so it can be compared with `diff`.
TEST(RunExampleTable, AllBlocksPrintsItsTableAndASummaryOnStandardError) {
    const CommandResult r = runHalsim({"run", example("all_blocks.yaml")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, slurpFile(example("expected/all_blocks.txt")));
    // Every input of the example is connected or given a stimulus: no warning, only the summary.
    expectSummary(r.err, "model all_blocks: 6 steps, 33 instances, ", true);
}

TEST(RunExampleTable, FileSystemWalkStepByStep) {
    const CommandResult r = runHalsim({"run", example("file_system.yaml")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, slurpFile(example("expected/file_system.txt")));
    expectSummary(r.err, "model file_system: 6 steps, 1 instance, ", true);
}

TEST(RunCsv, AFileIsWrittenWholeWithNothingLeftBeside) {
    TempDir dir;
    const std::string csv = dir.file("out.csv");
    const CommandResult r = runHalsim({"run", example("file_system.yaml"), "--csv", csv, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurpFile(csv), slurpFile(example("expected/file_system.csv")));
    EXPECT_EQ(dir.entries(), 1u);
}

TEST(RunCsv, AFailedRunLeavesTheOldFileAndNoTemporary) {
    useTestModules();
    TempDir dir;
    const std::string csv = dir.write("out.csv", "old contents\n");
    // Fails at its third step, after two rows were formatted.
    const std::string failing = dir.write("failing.yaml", R"(
blocks:
  relay: {block: blk_test_relay, params: [uint8:3], inputs: {in0: 1}}
)");
    CommandResult r = runHalsim({"run", failing, "--csv", csv});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(slurpFile(csv), "old contents\n");
    EXPECT_EQ(dir.entries(), 2u) << "the temporary file is gone";

    // A bad model stops before any file is made.
    const std::string fresh = dir.file("fresh.csv");
    const std::string bad = dir.write("bad.yaml", "blocks: {x: {block: blk_nope}}\n");
    r = runHalsim({"run", bad, "--csv", fresh});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(dir.entries(), 3u);
}

// What the user names is theirs: a symlink keeps pointing where it did and its target gets the
// rows, a FIFO is written through, a replaced regular file keeps its mode.
TEST(RunCsv, SymlinksFifosAndFileModesAreKept) {
    TempDir dir;
    const std::string expected = slurpFile(example("expected/file_system.csv"));
    const std::string target = dir.write("target.csv", "old\n");
    const std::string link = dir.file("link.csv");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    CommandResult r = runHalsim({"run", example("file_system.yaml"), "--csv", link, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the symlink was replaced";
    EXPECT_EQ(slurpFile(target), expected);

    const std::string fifo = dir.file("rows.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurpFile(fifo); });
    r = runHalsim({"run", example("file_system.yaml"), "--csv", fifo, "--quiet"});
    if (r.status != 0) close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader finish
    reader.join();
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_EQ(received, expected);

    const std::string privateFile = dir.write("private.csv", "old\n");
    ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
    r = runHalsim({"run", example("file_system.yaml"), "--csv", privateFile, "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(stat(privateFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurpFile(privateFile), expected);
    EXPECT_EQ(dir.entries(), 4u) << "no temporary file is left beside them";
}

TEST(RunCsv, NumbersAreExactAndColumnsNamePortsAndBusElements) {
    TempDir dir;
    const int fd = open(dir.file("log.csv").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const double doubles[3] = {0.1, -2.5e-300, 3.0};
    const float singles[2] = {0.1f, std::numeric_limits<float>::quiet_NaN()};
    const int8_t int8s[1] = {-128};
    const uint32_t uint32s[1] = {4294967295u};
    const uint8_t booleans[2] = {1, 0};
    const auto buses = halhost::BusRegistry::withShippedDefinitions();
    const halhost::BusType* led = buses.find("HAL_led_color_t");
    ASSERT_NE(led, nullptr);
    const uint8_t color[3] = {255, 128, 0};
    auto signal = [](const char* name, int32_t type, int32_t width, const void* data, const halhost::BusType* bus) {
        halhost::LoggedSignal s;
        s.name = name;
        s.type = type;
        s.width = width;
        s.bus = bus;
        s.data = static_cast<const std::byte*>(data);
        return s;
    };
    const halhost::SignalLog log({signal("a.out0", halblocks::kDouble, 3, doubles, nullptr),
                                  signal("a.out1", halblocks::kSingle, 2, singles, nullptr),
                                  signal("b.in0", halblocks::kInt8, 1, int8s, nullptr),
                                  signal("b.out0", halblocks::kUint32, 1, uint32s, nullptr),
                                  signal("b.out1", halblocks::kBoolean, 2, booleans, nullptr),
                                  signal("led.in0", led->id, 1, color, led)});
    {
        halhost::OutputBuffer out(fd);
        out.write(log.csvHeader());
        log.csvRow(7, out);
    }
    close(fd);
    EXPECT_EQ(slurpFile(dir.file("log.csv")),
              "step,a.out0[0],a.out0[1],a.out0[2],a.out1[0],a.out1[1],b.in0[0],b.out0[0],b.out1[0],b.out1[1],"
              "led.in0.red[0],led.in0.green[0],led.in0.blue[0]\n"
              "7,0.1,-2.5e-300,3,0.1,nan,-128,4294967295,1,0,255,128,0\n");
}

TEST(RunState, TheOpenFileCarriesOverFromOneRunToTheNext) {
    TempDir dir;
    // Read with handle 1, then open: the first run's read is refused, the second run's read
    // finds the file its first run opened, and its open is refused as already open.
    const std::string model = dir.write("runs.yaml", R"(
steps: 2
blocks:
  fs: {block: blk_file_access, widths: {out0: 2}, inputs: {in0: "/", in1: 2, in2: 0, in3: {steps: [5, 1]}, in4: 1}}
log: [fs.out0, fs.out2]
)");
    const CommandResult r = runHalsim({"run", model, "--runs", "2", "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --runs the run comes first and step restarts in each run.
    EXPECT_EQ(r.out,
              "run,step,fs.out0[0],fs.out0[1],fs.out2[0]\n"
              "1,0,0,0,1\n"
              "1,1,0,0,0\n"
              "2,0,48,49,0\n"
              "2,1,48,49,8\n");
    expectSummary(r.err, "model runs: 2 steps x 2 runs, 1 instance, ", true);
}

TEST(RunOptions, StepsQuietAndWhereTheSummaryGoes) {
    const std::string model = example("file_system.yaml");
    CommandResult r = runHalsim({"run", model, "--steps", "2", "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << "the header and two rows, nothing else";
    // The per-step lists of in1, in2 and in3 go past two steps: a warning each, then the summary.
    std::string err = r.err;
    for (const std::string port : {"fs.in1", "fs.in2", "fs.in3"}) {
        const std::string warning =
            "halsim: warning: " + port + " gives 6 per-step values but the run has 2 step(s): the last 4 are not used\n";
        ASSERT_EQ(err.rfind(warning, 0), 0u) << r.err;
        err.erase(0, warning.size());
    }
    expectSummary(err, "model file_system: 2 steps, 1 instance, ", true);

    r = runHalsim({"run", model, "--quiet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// The steps' time is sampled with a clock whose reads take about as long as a trivial block's
// step: left in, the summary said the step alone took longer than the step with its CSV row.
TEST(RunOptions, TheSummarysStepTimeIsNoMoreThanTheTimeWithOutput) {
    TempDir dir;
    const std::string model =
        dir.write("one.yaml", "model: one\nsteps: 10\nblocks:\n  cancel: {block: blk_nvm_cancel, params: [uint8:1]}\n");
    const CommandResult r = runHalsim({"run", model, "--steps", "1000000", "--csv", dir.file("out.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    static const std::regex summary("([0-9.]+) (ns|us|ms) per step \\(([0-9.]+) (ns|us|ms) per step with output\\)\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, summary)) << r.err;
    auto ns = [](const std::string& value, const std::string& unit) {
        return std::stod(value) * (unit == "ns" ? 1 : unit == "us" ? 1e3 : 1e6);
    };
    EXPECT_LE(ns(m[1], m[2]), ns(m[3], m[4])) << r.err;
}

// Which of table, CSV and summary each combination of options gives.
TEST(RunOptions, TheTableOnlyWhenNothingElseIsAskedForOrWithTable) {
    TempDir dir;
    const std::string model = example("file_system.yaml");
    const std::string table = slurpFile(example("expected/file_system.txt"));
    const std::string csv = slurpFile(example("expected/file_system.csv"));
    struct Case {
        std::vector<std::string> options;
        bool table;
        bool csvFile;
        bool summary;
    };
    const Case cases[] = {
        {{"--csv", dir.file("a.csv")}, false, true, true},
        {{"--csv", dir.file("b.csv"), "--table"}, true, true, true},
        {{"--quiet", "--table"}, true, false, false},
        {{"--quiet", "--csv", dir.file("c.csv")}, false, true, false},
        {{}, true, false, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", model};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = runHalsim(args);
        const std::string what = fmt::format("{}", fmt::join(c.options, " "));
        ASSERT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.table ? table : "") << what;
        if (c.summary) {
            expectSummary(r.err, "model file_system: 6 steps, 1 instance, ", c.table || c.csvFile);
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
        if (c.csvFile) {
            EXPECT_EQ(slurpFile(c.options[c.options[0] == "--quiet" ? 2 : 1]), csv) << what;
        }
    }
    // The summary without any per-step output has one time only.
    const CommandResult bare = runHalsim({"run", model, "--csv", "/dev/null", "--steps", "0"});
    ASSERT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.err, "model file_system: 0 steps, 1 instance, no steps run\n");
    // A model's name is shown as error lines show it: a control character escaped.
    const std::string odd = dir.write("odd.yaml", "model: \"a\\x1b[31mred\\nX\"\nsteps: 0\n" +
                                                      slurpFile(model).substr(slurpFile(model).find("blocks:")));
    const CommandResult named = runHalsim({"run", odd, "--csv", "/dev/null"});
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.err, "model a\\x1b[31mred\\nX: 0 steps, 1 instance, no steps run\n");
    const CommandResult sizes = runHalsim({"run", odd, "--mode", "sizes", "--quiet"});
    EXPECT_EQ(sizes.err,
              "halsim: mode sizes: model a\\x1b[31mred\\nX (1 instance) stopped after mdlInitializeSizes; nothing was "
              "simulated\n");

    // Both on standard output would mix: refused.
    const CommandResult both = runHalsim({"run", model, "--csv", "-", "--table"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
    EXPECT_EQ(both.err, "halsim: --table and --csv - both write to standard output: give --csv a file name\n");
}

TEST(RunOptions, LogNamesTheSignalsAsTheModelsLogDoes) {
    const std::string model = example("file_system.yaml");
    CommandResult r = runHalsim({"run", model, "--steps", "2", "--csv", "-", "--log", "fs.out2,fs.in1", "--log",
                                 "fs.out1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "step,fs.out2[0],fs.in1[0],fs.out1[0]\n0,0,1,4\n1,0,3,12\n");

    struct Bad {
        const char* log;
        const char* says;
    };
    for (const Bad& bad : {Bad{"fs.out9", "halsim: --log: fs (blk_file_access) has no port out9 (4 output port(s)): "
                                          "use out0 to out3\n"},
                           Bad{"nvm.in0", "halsim: --log: no instance 'nvm' in the model: use one of fs\n"},
                           Bad{"fs", "halsim: --log: malformed 'fs': name a port as instance.port, e.g. fs.out0\n"},
                           Bad{"fs.port2", "halsim: --log: 'port2' is not a port: write inK or outK (e.g. in0, out1)\n"}}) {
        r = runHalsim({"run", model, "--csv", "-", "--log", bad.log});
        EXPECT_EQ(r.status, 2) << bad.log;
        EXPECT_EQ(r.out, "") << bad.log;
        EXPECT_EQ(r.err, bad.says) << bad.log;
    }
}

TEST(RunOptions, TraceShowsTheHostCallsInLifecycleOrder) {
    const CommandResult r = runHalsim({"run", example("file_system.yaml"), "--trace", "--steps", "1", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const char* line :
         {"trace: fs: -> mdlInitializeSizes\n", "trace: fs: mdlInitializeSizes: setNumInputPorts(5) -> true\n",
          "trace: fs: host: output 0 dimensions {width 16, dims 1 [16]}\n",
          "trace: fs: host: input 0 dimensions {width 3, dims 1 [3]}\n", "trace: host: run order fs\n",
          "trace: fs: -> mdlInitializeSampleTimes\n", "trace: fs: -> mdlStart\n",
          "trace: fs: -> mdlOutputs (step 0)\n", "trace: fs: -> mdlTerminate\n"}) {
        const size_t found = r.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
        at = found;
    }
}

}  // namespace
