// What halsim takes as input has limits, and every breach ends the same way: exit status 2 and
// one line naming the file (or option) and the limit, before anything of that size is
// allocated.  The same for things that are neither models, bus files nor modules.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "halhost/limits.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// Files a case refers to, made in a fresh directory: MODEL, BUSES, DIR, MODULES (a module
// directory with non-modules in it) stand for them in the arguments.
struct Files {
    TempDir dir;
    std::string model;
    std::string buses;
    std::string modules;
};

struct LimitCase {
    std::string name;
    std::function<void(Files&)> make;
    std::vector<std::string> args;
    std::string says;
    std::string modulePath;  // HALBLOCKS_MODULE_PATH for this case: "MODULES" or empty
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

std::string sparseFile(const Files& f, const std::string& name, off_t bytes) {
    const std::string path = f.dir.write(name, "blocks: {}\n");
    EXPECT_EQ(truncate(path.c_str(), bytes), 0);
    return path;
}

std::string repeated(const std::string& item, size_t times, const std::string& separator = ", ") {
    std::string text;
    for (size_t i = 0; i < times; ++i) text += (i == 0 ? "" : separator) + item;
    return text;
}

const std::string kConstant = "blocks:\n  c: {block: std_constant, params: ['double:1']}\n";

// A bus of 1 MiB: 513 of them are more than the 512 MiB a port may hold, 512 are not.
const std::string kWideBus =
    "buses:\n  - name: blk_test_wide_t\n    elements:\n      - {name: a, type: double, count: 65536}\n"
    "      - {name: b, type: double, count: 65536}\n";
std::string wideModel(int width) {
    return "blocks:\n  w: {block: blk_test_wide, params: ['uint32:" + std::to_string(width) + "']}\n";
}
const std::string kTooWide =
    "output port 0 is 16777217 elements of 1 bytes, more than a port may hold (16777216 elements, 512 MiB): make it "
    "narrower";
const std::string kTooLarge =
    "output port 0 is 513 elements of 1048576 bytes, more than a port may hold (16777216 elements, 512 MiB): make it "
    "narrower";

const LimitCase kCases[] = {
    // Size of what is read, and what is not a file to read.
    {"huge_model", [](Files& f) { f.model = sparseFile(f, "huge.yaml", (off_t{64} << 20) + 1); }, {"run", "MODEL"},
     "is 67108865 bytes, more than the 64 MiB a model file may hold"},
    {"huge_bus_file", [](Files& f) { f.buses = sparseFile(f, "huge_buses.yaml", off_t{1} << 32); }, {"buses", "--buses", "BUSES"},
     "is 4294967296 bytes, more than the 64 MiB a bus definition file may hold"},
    {"dev_zero_model", [](Files&) {}, {"run", "/dev/zero"}, "model file '/dev/zero' is not a regular file"},
    {"dev_zero_bus_file", [](Files&) {}, {"buses", "--buses", "/dev/zero"},
     "bus definition file '/dev/zero' is not a regular file"},
    {"directory_model", [](Files& f) { f.model = f.dir.path(); }, {"run", "MODEL"}, "is a directory: name a file in it"},
    {"directory_bus_file", [](Files& f) { f.buses = f.dir.path(); }, {"buses", "--buses", "BUSES"},
     "is a directory: name a file in it"},
    {"empty_model", [](Files& f) { f.model = f.dir.write("empty.yaml", ""); }, {"run", "MODEL"},
     "empty.yaml' is empty"},
    {"empty_bus_file", [](Files& f) { f.buses = f.dir.write("empty_buses.yaml", ""); }, {"buses", "--buses", "BUSES"},
     "is empty"},
    // Aliases: a small file must not expand into more than a large one could hold.
    {"alias_bomb_values",
     [](Files& f) {
         f.model = f.dir.write("bomb.yaml", kConstant + "  x:\n    block: std_expr\n    params: ['char:in0']\n"
                                                           "    inputs: {in0: {steps: [&v [" + repeated("1", 4096) +
                                                           "], " + repeated("*v", 4096) + "]}}\n");
     },
     {"run", "MODEL"}, "expands (aliases repeated) to more than 4194304 values"},
    {"alias_bomb_text",
     [](Files& f) {
         f.model = f.dir.write("text_bomb.yaml", "blocks:\n  x:\n    block: std_expr\n    params: [&t " +
                                                     std::string(size_t{1} << 20, 'a') + ", " + repeated("*t", 100) +
                                                     "]\n");
     },
     {"run", "MODEL"}, "or 64 MiB of text, the most a model may hold"},
    // Widths, and what they would take.
    {"widest_port_plus_one",
     [](Files& f) { f.model = f.dir.write("wide.yaml", "blocks:\n  x: {block: std_expr, params: ['char:in0'], widths: {in0: 16777217}}\n"); },
     {"run", "MODEL"}, "the width of in0 is '16777217': give a whole number from 1 to 16777216"},
    {"widest_ports_of_many_instances",
     [](Files& f) {
         std::string text = "blocks:\n";
         for (int i = 0; i < 9; ++i) {
             text += "  x" + std::to_string(i) + ": {block: std_expr, params: ['char:in0'], widths: {in0: 16777216}, inputs: {in0: 1}}\n";
         }
         f.model = f.dir.write("wide_many.yaml", text);
     },
     {"run", "MODEL"}, "the ports of the model's instances take more than 2 GiB"},
    // A port the block itself declares (blk_test_wide: its parameter is the width, its type the
    // bus blk_test_wide_t when defined): describe and graph refuse it as run does.
    {"declared_port_too_wide_run", [](Files& f) { f.model = f.dir.write("declared.yaml", wideModel(16777217)); },
     {"run", "MODEL"}, "declared.yaml:2:3: w: " + kTooWide},
    {"declared_port_too_wide_describe", [](Files&) {}, {"describe", "blk_test_wide", "--param", "uint32:16777217"},
     "blk_test_wide: " + kTooWide},
    {"declared_port_too_wide_describe_json", [](Files&) {},
     {"describe", "blk_test_wide", "--param", "uint32:16777217", "--defaults", "--json"}, "blk_test_wide: " + kTooWide},
    {"declared_port_too_large_run",
     [](Files& f) {
         f.model = f.dir.write("large.yaml", wideModel(513));
         f.buses = f.dir.write("wide_bus.yaml", kWideBus);
     },
     {"run", "MODEL", "--buses", "BUSES"}, "large.yaml:2:3: w: " + kTooLarge},
    {"declared_port_too_large_describe", [](Files& f) { f.buses = f.dir.write("wide_bus.yaml", kWideBus); },
     {"describe", "blk_test_wide", "--param", "uint32:513", "--buses", "BUSES"}, "blk_test_wide: " + kTooLarge},
    {"declared_port_too_large_describe_codegen", [](Files& f) { f.buses = f.dir.write("wide_bus.yaml", kWideBus); },
     {"describe", "blk_test_wide", "--param", "uint32:513", "--buses", "BUSES", "--mode", "codegen"},
     "blk_test_wide: " + kTooLarge},
    {"declared_port_too_large_graph",
     [](Files& f) {
         f.model = f.dir.write("large.yaml", wideModel(513));
         f.buses = f.dir.write("wide_bus.yaml", kWideBus);
     },
     {"graph", "MODEL", "--buses", "BUSES"}, "large.yaml:2:3: w: " + kTooLarge},
    {"stimulus_steps_times_width",
     [](Files& f) {
         f.model = f.dir.write("wide_steps.yaml", "blocks:\n  x: {block: std_expr, params: ['char:in0'], widths: {in0: 16777216}, "
                                                  "inputs: {in0: {steps: [" + repeated("1", 9) + "]}}}\n");
     },
     {"run", "MODEL"}, "more than the 1 GiB stimuli may take"},
    {"steps_times_logged_width",
     [](Files& f) { f.model = f.dir.write("long.yaml", kConstant); },
     {"run", "MODEL", "--quiet", "--steps", "9223372036854775807"},
     "9223372036854775807 step(s) x 1 run(s) x 1 logged value(s) per step is more than the 9007199254740992 values"},
    {"steps_times_runs",
     [](Files& f) { f.model = f.dir.write("runs.yaml", kConstant); },
     {"run", "MODEL", "--quiet", "--runs", "3", "--steps", "4611686018427387904"}, "x 3 run(s)"},
    // What stands where a module should be is named, not taken for a missing module.
    {"module_directory", [](Files&) {}, {"run", "MODEL_OF:blk_lim_dir"}, "blk_lim_dir.so is a directory, not a module",
     "MODULES"},
    {"module_empty", [](Files&) {}, {"run", "MODEL_OF:blk_lim_empty"}, "blk_lim_empty.so is an empty file, not a module",
     "MODULES"},
    {"module_not_elf", [](Files&) {}, {"run", "MODEL_OF:blk_lim_text"},
     "blk_lim_text.so is not an ELF shared library, not a module", "MODULES"},
    {"module_link_loop", [](Files&) {}, {"run", "MODEL_OF:blk_lim_loop"}, "blk_lim_loop.so is a symbolic link loop",
     "MODULES"},
    {"module_path_directory", [](Files& f) { f.model = f.dir.path() + "/modules/blk_lim_dir.so"; },
     {"check", "MODEL"}, "blk_lim_dir.so' is a directory, not a module"},
    {"module_path_not_elf", [](Files& f) { f.model = f.dir.path() + "/modules/blk_lim_text.so"; },
     {"check", "MODEL"}, "blk_lim_text.so is not an ELF shared library, not a module"},
};

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EachBreachIsOneLineAndExitStatus2) {
    const LimitCase& c = GetParam();
    useTestModules();
    Files f;
    // A module directory with things that are not modules.
    f.modules = f.dir.path() + "/modules";
    mkdir(f.modules.c_str(), 0755);
    mkdir((f.modules + "/blk_lim_dir.so").c_str(), 0755);
    f.dir.write("modules/blk_lim_empty.so", "");
    f.dir.write("modules/blk_lim_text.so", "#!/bin/sh\necho not a module\n");
    symlink("blk_lim_loop.so", (f.modules + "/blk_lim_loop.so").c_str());
    c.make(f);
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "MODEL") a = f.model;
        if (a == "BUSES") a = f.buses;
        if (a.rfind("MODEL_OF:", 0) == 0) a = f.dir.write("uses.yaml", "blocks:\n  b: {block: " + a.substr(9) + "}\n");
    }
    const char* old = std::getenv("HALBLOCKS_MODULE_PATH");
    const std::string kept = old != nullptr ? old : "";
    if (!c.modulePath.empty()) setenv("HALBLOCKS_MODULE_PATH", f.modules.c_str(), 1);
    const CommandResult r = runHalsim(args);
    if (!c.modulePath.empty()) {
        if (old != nullptr) {
            setenv("HALBLOCKS_MODULE_PATH", kept.c_str(), 1);
        } else {
            unsetenv("HALBLOCKS_MODULE_PATH");
        }
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << "missing: " << c.says << "\nin: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Limits, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// The widest and the largest port a block may declare are taken.
TEST(Limits, APortAtTheLimitIsTaken) {
    useTestModules();
    TempDir dir;
    const std::string buses = dir.write("wide_bus.yaml", kWideBus);
    const std::vector<std::vector<std::string>> commands = {
        {"describe", "blk_test_wide", "--param", "uint32:16777216"},
        {"describe", "blk_test_wide", "--param", "uint32:512", "--buses", buses},
    };
    for (const auto& args : commands) {
        const CommandResult r = runHalsim(args);
        EXPECT_EQ(r.status, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
}

// The module checker calls the version export itself: only once it is known to be a function.
TEST(ModuleChecks, DataExportFailsTheLoadProbeWithoutACrash) {
    const CommandResult r = runHalsim({"check", std::string(HALBLOCKS_TEST_MODULE_DIR) + "/blk_test_data_export.so"});
    EXPECT_EQ(r.status, 2) << r.out << r.err;  // a module the host cannot load, as for describe and run
    EXPECT_NE(r.out.find("FAIL blk_test_data_export load: module "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exports 'mexfilerequiredapiversion' as data, not as a function"), std::string::npos) << r.out;
}

}  // namespace
