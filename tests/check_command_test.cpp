// `halsim check` through the real binary: every shipped module passes every probe, each rogue
// module fails the probe that should catch it with the right line while the others still
// report, and the report's forms (lines, JSON, filters) and exit statuses hold.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <sstream>

#include "host_fixture.hpp"
#include "run_support.hpp"

namespace {

using halblocks_test::runHalsim;

const std::vector<std::string> kProbes = {"load",      "parameters",  "modes", "dimensions",
                                          "lifecycle", "determinism", "stress"};

std::string testModule(const std::string& name) { return std::string(HALBLOCKS_TEST_MODULE_DIR) + "/" + name + ".so"; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The report line of one probe, or empty.
std::string probeLine(const std::string& out, const std::string& module, const std::string& probe) {
    for (const auto& line : lines(out)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos && line.compare(space + 1, module.size() + probe.size() + 2,
                                                       module + " " + probe + ":") == 0) {
            return line;
        }
    }
    return {};
}

std::vector<std::string> shippedModules() {
    const auto r = runHalsim({"list"});
    std::vector<std::string> modules;
    for (const auto& line : lines(r.out)) {
        const std::string name = line.substr(0, line.find(' '));
        if (name.rfind("blk_test_", 0) != 0) modules.push_back(name);
    }
    return modules;
}

// The standard blocks' parameters are texts and number lists the sweep cannot guess: each is
// checked with one it takes.
const std::vector<std::string> kStandardParams = {"std_constant=int16:-1,2", "std_convert=char:uint16,wrap",
                                                  "std_unit_delay=double:0", "std_expr=char:in0 * in1 - 3"};

TEST(Check, EveryShippedModulePassesEveryProbe) {
    const auto modules = shippedModules();
    ASSERT_EQ(modules.size(), 33U + kStandardParams.size());
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), modules.begin(), modules.end());
    for (const auto& param : kStandardParams) {
        args.push_back("--param");
        args.push_back(param);
    }
    const auto r = runHalsim(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& module : modules) {
        for (const auto& probe : kProbes) {
            EXPECT_EQ(probeLine(r.out, module, probe).rfind("PASS ", 0), 0U) << module << " " << probe << "\n" << r.out;
        }
    }
    EXPECT_NE(r.out.find("37 module(s), 259 probe(s): 259 passed, 0 failed, 0 skipped"), std::string::npos) << r.out;
}

struct RogueCase {
    const char* module;
    const char* probe;           // the probe that must catch it
    std::vector<const char*> line;  // what its FAIL line says
    std::vector<const char*> passing;  // probes that still run and pass
    const char* timeout = "10";        // seconds a call may take
    const char* param = nullptr;       // the breach a multi-breach module is told to make
    const char* name = nullptr;        // the case's name when one module makes several
};

const RogueCase kRogues[] = {
    {"blk_test_char_crash", "parameters", {"mdlInitializeSizes with parameter char:", "SEGV"},
     {"load", "modes", "dimensions", "lifecycle", "determinism", "stress"}},
    {"blk_test_hang", "lifecycle", {"run 1: mdlOutputs (step 0) did not return within the 2 s limit (hang)"},
     {"load", "parameters", "modes"}, "2"},
    {"blk_test_late_setter", "lifecycle",
     {"run 1: mdlOutputs (step 0): setNumPWork called in mdlOutputs (allowed only in mdlInitializeSizes)"},
     {"load", "parameters", "modes"}},
    {"blk_test_kept_userdata", "lifecycle", {"run 1: mdlTerminate: user data left set after mdlTerminate"},
     {"load", "parameters", "modes"}},
    {"blk_test_unwritten_read", "determinism",
     {"mdlOutputs: out0[0] at step 0 changes when only the host's fill pattern changes"},
     {"load", "parameters", "modes", "dimensions", "lifecycle", "stress"}},
    {"blk_test_badversion", "load", {"reports API versions", "rebuild the module against this host"}, {}},
    {"blk_test_noversion", "load", {"lacks the export 'mexfilerequiredapiversion'"}, {}},
    {"blk_test_width7", "dimensions", {"out0 width 7", "mdlOutputs wrote past the end of output port 0, whose data is 7 bytes"},
     {"load", "parameters", "modes", "lifecycle", "determinism"}},
    {"blk_test_extra_export", "load",
     {"exports 'halblocks_test_helper' besides mexFunction and mexfilerequiredapiversion"}, {}},
    {"blk_test_abi_v1", "load", {"built for module ABI 1.0, this host speaks 2.", "rebuild the module against this SDK"}, {}},
    // The step breaches the strict host refuses in a model, found without one.
    {"blk_test_rogue", "lifecycle", {"mdlOutputs wrote into input port 0, which is read-only"}, {"load", "modes"}, "10",
     "uint8:7", "input_write"},
    {"blk_test_rogue", "lifecycle", {"mdlOutputs wrote past the end of output port 0, whose data is 1 byte"}, {"load", "modes"}, "10",
     "uint8:8", "write_past_port"},
    {"blk_test_rogue", "lifecycle", {"mdlOutputs set its error text", "from a stack buffer"}, {"load", "modes"}, "10",
     "uint8:9", "stack_error_text"},
    {"blk_test_rogue", "lifecycle", {"block allocation(s) left behind after mdlTerminate"}, {"load", "modes"}, "10",
     "uint8:10", "leak_every_step"},
    // A block that can never start has no run to show, whatever its error text holds.
    {"blk_test_rogue", "lifecycle",
     {"run 1: mdlStart reported \"bad \\xff\\xfe text\" with uint8:25, which the block accepted at size "
      "initialisation, so no step ran"},
     {"load", "modes", "dimensions"}, "10", "uint8:25", "start_error_not_utf8"},
};

class CheckRogue : public testing::TestWithParam<RogueCase> {};

TEST_P(CheckRogue, TheRightProbeCatchesItAndTheRestStillReport) {
    const RogueCase& c = GetParam();
    std::vector<std::string> args = {"check", testModule(c.module), "--timeout", c.timeout};
    if (c.param != nullptr) args.insert(args.end(), {"--param", c.param});
    const auto r = runHalsim(args);
    const bool load = std::string(c.probe) == "load";
    // A module the load probe fails is one the host cannot load at all, as describe and run say.
    EXPECT_EQ(r.status, load ? 2 : 1) << r.out << r.err;
    if (load) {
        EXPECT_EQ(r.err.rfind("halsim: " + std::string(c.module) + " cannot be loaded at all: ", 0), 0U) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1U) << r.err;
    }
    const std::string line = probeLine(r.out, c.module, c.probe);
    EXPECT_EQ(line.rfind("FAIL ", 0), 0U) << r.out;
    for (const char* text : c.line) EXPECT_NE(line.find(text), std::string::npos) << text << "\n" << line;
    for (const char* probe : c.passing) {
        EXPECT_EQ(probeLine(r.out, c.module, probe).rfind("PASS ", 0), 0U) << probe << "\n" << r.out;
    }
    // One line per probe and the summary, whatever the module did to its children.
    EXPECT_EQ(lines(r.out).size(), kProbes.size() + 1) << r.out;
    if (load) {
        EXPECT_EQ(probeLine(r.out, c.module, "stress"), "SKIP " + std::string(c.module) + " stress: the module did not load");
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, CheckRogue, testing::ValuesIn(kRogues),
                         [](const auto& info) {
                             return info.param.name != nullptr ? std::string(info.param.name)
                                                               : std::string(info.param.module).substr(9);
                         });

// Each --param takes one value, so modules may follow it on the command line.
TEST(Check, ModulesMayFollowTheOptions) {
    const auto r = runHalsim({"check", "--param", "uint8:1", "--buses", std::string(HALBLOCKS_SOURCE_DIR) + "/host/buses.yaml",
                              "blk_sys_clock", "--probe", "load"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(probeLine(r.out, "blk_sys_clock", "load").rfind("PASS ", 0), 0U) << r.out;
}

// Allocating on the first step and freeing at terminate is the block's right: no probe blames it.
TEST(Check, AnAllocationHeldAcrossCallsIsNoLeak) {
    const auto r = runHalsim({"check", testModule("blk_test_rogue"), "--param", "uint8:11"});
    for (const char* probe : {"load", "modes", "dimensions", "lifecycle", "determinism", "stress"}) {
        EXPECT_EQ(probeLine(r.out, "blk_test_rogue", probe).rfind("PASS ", 0), 0U) << probe << "\n" << r.out;
    }
}

// A start that always fails is each run probe's finding, and its text (no UTF-8) reaches the
// JSON report escaped, blamed on mdlStart, not on the callback that ran last.
TEST(Check, ABlockThatNeverStartsFailsEveryRunProbe) {
    const auto r = runHalsim({"check", testModule("blk_test_rogue"), "--param", "uint8:25", "--json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto report = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << r.out;
    const auto& probes = report.at(0).at("probes");
    ASSERT_EQ(probes.size(), kProbes.size()) << r.out;
    for (size_t i = 4; i < kProbes.size(); ++i) {
        const std::string detail = probes[i]["detail"];
        EXPECT_EQ(probes[i]["status"], "FAIL") << kProbes[i] << ": " << detail;
        EXPECT_NE(detail.find("mdlStart reported \"bad \\xff\\xfe text\""), std::string::npos) << detail;
        EXPECT_EQ(detail.find("mdlTerminate"), std::string::npos) << detail;
        EXPECT_EQ(detail.find("uncaught"), std::string::npos) << detail;
    }
}

// A breach in size initialisation is each probe's finding as it is, never a child that threw.
TEST(Check, ASizesBreachIsTheSameFindingInEveryProbe) {
    const auto r = runHalsim({"check", testModule("blk_test_rogue"), "--param", "uint8:1"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (size_t i = 1; i < kProbes.size(); ++i) {
        const std::string line = probeLine(r.out, "blk_test_rogue", kProbes[i]);
        EXPECT_EQ(line.rfind("FAIL ", 0), 0U) << r.out;
        EXPECT_NE(line.find("mdlInitializeSizes"), std::string::npos) << line;
        EXPECT_NE(line.find(": setOutputPortWidth on output port 3, but the block has 1 output port(s)"), std::string::npos)
            << line;
        EXPECT_EQ(line.find("ended the process"), std::string::npos) << line;
    }
}

TEST(Check, ListNamesEveryProbeWithWhatItProves) {
    const auto r = runHalsim({"check", "--list"});
    EXPECT_EQ(r.status, 0);
    const auto listed = lines(r.out);
    ASSERT_EQ(listed.size(), kProbes.size()) << r.out;
    for (size_t i = 0; i < kProbes.size(); ++i) {
        EXPECT_EQ(listed[i].rfind(kProbes[i] + " ", 0), 0U) << listed[i];
        EXPECT_GT(listed[i].size(), 40U) << listed[i];
    }
}

// A module's name is its file's: a newline, an escape sequence or a byte that is no UTF-8 in
// it is shown escaped, so every probe keeps its one line, and so does standard error's.
TEST(Check, AModuleNameWithControlCharactersKeepsEveryLineWhole) {
    halblocks_test::TempDir dir;
    const std::string path = dir.file("blk_\x1bx\ny\xff.so");
    std::filesystem::copy_file(testModule("blk_test_width7"), path);
    const auto r = runHalsim({"check", path});
    EXPECT_EQ(r.status, 2) << r.err;
    const auto report = lines(r.out);
    ASSERT_EQ(report.size(), kProbes.size() + 1) << r.out;
    for (size_t i = 0; i < kProbes.size(); ++i) {
        EXPECT_EQ(report[i].find(" blk_\\x1bx\\ny\\xff " + kProbes[i] + ": "), 4U) << report[i];
    }
    for (const char raw : {'\x1b', '\xff'}) {
        EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
    EXPECT_EQ(lines(r.err).size(), 1U) << r.err;
}

// --list checks nothing: a module or a setting of a check given with it is refused, not passed over.
TEST(Check, ListTakesNoModuleAndNoSettingOfACheck) {
    const std::vector<std::vector<std::string>> cases = {
        {"blk_imu6"}, {"--json"}, {"--only-failed"}, {"--probe", "load"}, {"--seed", "7"}, {"--param", "uint8:1"},
        {"--timeout", "5"}, {"--in-process"}, {"--buses", "b.yaml"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args = {"check", "--list"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = runHalsim(args);
        EXPECT_EQ(r.status, 2) << extra.front();
        EXPECT_EQ(r.out, "") << extra.front();
        EXPECT_EQ(lines(r.err).size(), 1U) << r.err;
        EXPECT_NE(r.err.find("--list"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(extra.front() == "blk_imu6" ? "module" : extra.front()), std::string::npos) << r.err;
    }
}

TEST(Check, JsonReportKeepsItsSchema) {
    const auto r = runHalsim({"check", "blk_imu6", testModule("blk_test_late_setter"), "--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    ASSERT_TRUE(report.is_array());
    ASSERT_EQ(report.size(), 2U);
    for (const auto& module : report) {
        EXPECT_TRUE(module["module"].is_string());
        EXPECT_TRUE(module["path"].is_string());
        EXPECT_EQ(module["api"]["host_release"], 0x0002018B);
        EXPECT_EQ(module["api"]["array_api"], 0x07000000);
        EXPECT_TRUE(module["abi"]["callback_table"].is_number_integer());
        EXPECT_TRUE(module["params"].is_array());
        ASSERT_EQ(module["probes"].size(), kProbes.size());
        for (size_t i = 0; i < kProbes.size(); ++i) {
            const auto& probe = module["probes"][i];
            EXPECT_EQ(probe.size(), 4U);
            EXPECT_EQ(probe["name"], kProbes[i]);
            EXPECT_TRUE(probe["status"] == "PASS" || probe["status"] == "FAIL" || probe["status"] == "SKIP");
            EXPECT_TRUE(probe["detail"].is_string());
            EXPECT_TRUE(probe["seconds"].is_number());
            EXPECT_GE(probe["seconds"].get<double>(), 0.0);
        }
    }
    EXPECT_EQ(report[0]["module"], "blk_imu6");
    EXPECT_EQ(report[0]["params"], nlohmann::json::array({"uint8:1"}));
    EXPECT_EQ(report[1]["probes"][4]["status"], "FAIL");
}

TEST(Check, OnlyFailedAndProbeSelectTheLines) {
    const auto r = runHalsim({"check", testModule("blk_test_late_setter"), "--only-failed", "--probe", "^(life|stress)"});
    EXPECT_EQ(r.status, 1);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3U) << r.out;
    EXPECT_EQ(out[0].rfind("FAIL blk_test_late_setter lifecycle: ", 0), 0U);
    EXPECT_EQ(out[1].rfind("FAIL blk_test_late_setter stress: ", 0), 0U);
    EXPECT_EQ(out[2].rfind("1 module(s), 2 probe(s): 0 passed, 2 failed, 0 skipped", 0), 0U) << out[2];

    const auto passing = runHalsim({"check", "blk_imu6", "--only-failed", "--probe", "load"});
    EXPECT_EQ(passing.status, 0);
    EXPECT_EQ(lines(passing.out).size(), 1U) << passing.out;
}

TEST(Check, SeedRepeatsAStressRun) {
    const std::vector<std::string> args = {"check", "blk_uart_rx", "--probe", "stress", "--seed", "5", "--json"};
    const auto first = runHalsim(args);
    const auto second = runHalsim(args);
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const auto a = nlohmann::json::parse(first.out)[0]["probes"][0];
    const auto b = nlohmann::json::parse(second.out)[0]["probes"][0];
    EXPECT_EQ(a["detail"], b["detail"]);
    EXPECT_NE(a["detail"].get<std::string>().find("seed 5"), std::string::npos) << a;
}

TEST(Check, ParamIsTakenAsTheValidParameter) {
    const auto r = runHalsim({"check", "blk_imu6", "blk_sys_clock", "--param", "blk_imu6=uint8:2", "--probe",
                              "parameters|lifecycle"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(probeLine(r.out, "blk_imu6", "lifecycle").find("with uint8:2"), std::string::npos) << r.out;
    EXPECT_NE(probeLine(r.out, "blk_sys_clock", "lifecycle").find("with uint8:1"), std::string::npos) << r.out;

    // MODULE= names a module only where it is one being checked: a formula with '=' is a parameter.
    const auto formula = runHalsim({"check", "std_expr", "--param", "in0==1", "--probe", "lifecycle"});
    EXPECT_EQ(formula.status, 0) << formula.out << formula.err;
    EXPECT_NE(probeLine(formula.out, "std_expr", "lifecycle").find("PASS std_expr lifecycle: 2 runs of 300 steps in "
                                                                   "one process with in0==1"),
              std::string::npos)
        << formula.out;
}

TEST(Check, InProcessRunsWithoutForking) {
    const auto r = runHalsim({"check", "blk_imu6", "--in-process"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("7 passed, 0 failed"), std::string::npos) << r.out;
}

struct BadCommand {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// A time limit that is no positive number of seconds would turn the limit off, or never end.
TEST(Check, TimeoutIsAPositiveNumberOfSeconds) {
    // 1e400 reads as inf and 1e-400 as 0: the message quotes what was written.
    for (const char* seconds : {"nan", "inf", "-inf", "0", "-1", "1e9", "1e400", "1e-400", "0.00"}) {
        const auto r = runHalsim({"check", testModule("blk_test_hang"), "--timeout", seconds, "--probe", "load"});
        EXPECT_EQ(r.status, 2) << seconds << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, "") << seconds;
        EXPECT_NE(r.err.find(std::string("bad --timeout ") + seconds + ": "), std::string::npos) << seconds << "\n" << r.err;
        EXPECT_NE(r.err.find("give a number of seconds above 0 and at most 86400"), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err).size(), 1U) << r.err;
    }
    const auto r = runHalsim({"check", "blk_imu6", "--timeout", "86400", "--probe", "load"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(Check, BadCommandLinesAndUnloadableModulesExitTwo) {
    halblocks_test::TempDir dir;
    const std::string notAModule = dir.write("blk_text.so", "this is not a shared object\n");
    const BadCommand cases[] = {
        {"no module", {"check"}, "give at least one module"},
        {"unknown block", {"check", "blk_nonexistent"}, "no module 'blk_nonexistent.so' on the module path"},
        {"missing file", {"check", "/nonexistent/blk_x.so"}, "no module file '/nonexistent/blk_x.so'"},
        {"bad regex", {"check", "blk_imu6", "--probe", "("}, "bad --probe '('"},
        {"no probe matches", {"check", "blk_imu6", "--probe", "nothing"}, "matches no probe"},
        {"bad param", {"check", "blk_imu6", "--param", "float:1"}, "float"},
        {"missing bus file", {"check", "blk_imu6", "--buses", "/nonexistent/buses.yaml"}, "/nonexistent/buses.yaml"},
        {"unloadable", {"check", notAModule}, "blk_text cannot be loaded at all"},
        {"param for a module not checked", {"check", "blk_imu6", "--param", "blk_other=uint8:3"},
         "--param 'blk_other=uint8:3' is for blk_other, which is not among the modules checked"},
        {"bad value for a module not checked", {"check", "blk_imu6", "--param", "blk_other=uint8:300"}, "blk_other"},
        {"bad value for a module checked", {"check", "blk_imu6", "--param", "blk_imu6=uint8:300"},
         "bad parameter 'uint8:300'"},
        // What the block refuses as its parameter, named with the block's own text, before any probe.
        {"param the block refuses", {"check", "blk_imu6", "--param", "char:zz"},
         "--param char:zz: blk_imu6 refuses its dialog parameter: The data type"},
        {"param one module refuses", {"check", "blk_sys_clock", "blk_imu6", "--param", "blk_imu6=double:1"},
         "--param double:1: blk_imu6 refuses its dialog parameter: "},
        {"too many params", {"check", "blk_imu6", "--param", "uint8:1", "--param", "uint8:2"},
         "--param uint8:1 --param uint8:2: blk_imu6 takes 1 dialog parameter(s) but was given 2"},
    };
    for (const auto& c : cases) {
        const auto r = runHalsim(c.args);
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.out << r.err;
        if (std::string(c.name) != "unloadable") {
            EXPECT_EQ(r.out, "") << c.name;  // refused before any probe ran
        }
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_EQ(lines(r.err).size(), 1U) << c.name << "\n" << r.err;
    }
}

}  // namespace
