// `halsim run` refuses each class of bad input with one clear line on standard error that
// names the place in the model file and the fix, and the documented exit status: 2 for a
// bad command line or model, 1 for a block's own error.
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// A file-access instance that needs nothing more, to build bad models around.
constexpr const char* kFs = R"(
  fs:
    block: blk_file_access
    widths: {out0: 4}
    inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}
)";

// One row of the table below: the model text and extra arguments that go in, then the exit status
// and the pieces of the message that must come out. The rows are brace-initialized by position, so
// a new or moved field has to be matched in each row.
struct BadCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    std::string name;
    std::string model;  // the text of bad.yaml
    // Appended after "run" and the model's path. Left empty where the model text alone provokes
    // the error.
    std::vector<std::string> args;
    int status;
    // Each entry is searched for on its own, so neither the order of the entries nor the text
    // between them is checked.
    std::vector<std::string> says;  // what the error line must contain
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// BadCase. A failure then shows the row's name instead of a dump of the struct's bytes.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// kFs starts and ends with a newline, so `rest` begins on a fresh line and its indentation decides
// what it means: two spaces add another instance beside fs, while column one starts a new
// top-level key such as log or connections.
std::string withFs(const std::string& rest) { return std::string("blocks:") + kFs + rest; }

// Fourteen instances tank_0 ... tank_13: too many to list in one line.
std::string withTanks(const std::string& rest) {
    std::string text = "blocks:\n";
    // The bound is tied to the row unknown_instance_of_many, which expects "one of its 14
    // instances". That row misspells tank_7 as tankk_7 and expects tank_7 first, then tank_0 to
    // tank_3. Its expected text ends in a newline, so a longer list would fail.
    for (int i = 0; i < 14; ++i) text += "  tank_" + std::to_string(i) + ": {block: blk_file_access}\n";
    return text + rest;
}

const BadCase kCases[] = {
    {"yaml_syntax", "blocks: {fs: {block: blk_file_access\n", {}, 2, {"bad.yaml:2:1:", "YAML syntax error"}},
    {"unknown_top_key", "stepz: 3\n" + withFs(""), {}, 2, {"bad.yaml:1:1:", "unknown key 'stepz'", "use model, steps"}},
    {"unknown_instance_key",
     "blocks:\n  fs:\n    block: blk_file_access\n    widht: {out0: 3}\n",
     {},
     2,
     {"bad.yaml:4:5:", "unknown key 'widht' in instance 'fs'"}},
    {"unknown_block", "blocks:\n  x: {block: blk_nope}\n", {}, 2, {"bad.yaml:2:14:", "no module 'blk_nope.so'"}},
    {"unknown_instance", withFs("connections: [fs.out0 -> zz.in0]\n"), {}, 2, {"no instance 'zz'", "use one of fs"}},
    {"unknown_instance_of_many",
     withTanks("log: [tankk_7.out0]\n"),
     {},
     2,
     {"no instance 'tankk_7' in the model: use one of its 14 instances, e.g. tank_7, tank_0, tank_1, tank_2, tank_3\n"}},
    {"unknown_port", withFs("log: [fs.out7]\n"), {}, 2, {"has no port out7", "use out0 to out3"}},
    {"unknown_bus_element",
     "blocks:\n  led: {block: blk_led_color, params: [uint8:0], inputs: {in0: {red: 1, purple: 2}}}\n",
     {},
     2,
     {"bad.yaml:2:81:", "has no element 'purple'", "red, green, blue"}},
    {"bus_stimulus_not_a_map",
     "blocks:\n  led: {block: blk_led_color, params: [uint8:0], inputs: {in0: 5}}\n",
     {},
     2,
     {"takes the bus 'HAL_led_color_t'"}},
    {"list_wrong_size",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: 1, in2: [0, 1], in3: 0, in4: 0}}\n",
     {},
     2,
     {"bad.yaml:2:81:", "fs.in2 is 1 wide but the list gives 2 value(s)"}},
    {"text_too_long",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4, in0: 2}, inputs: {in0: abcd, in1: 1, in2: 0, in3: 0, "
     "in4: 0}}\n",
     {},
     2,
     {"the text 'abcd' is 4 bytes but fs.in0 is 2 wide"}},
    {"text_on_wide_type",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: ab, in2: 0, in3: 0, in4: 0}}\n",
     {},
     2,
     {"a text fits only uint8 or int8 ports", "fs.in1 takes uint16"}},
    {"out_of_range_high",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: 70000, in2: 0, in3: 0, in4: 0}}\n",
     {},
     2,
     {"bad.yaml:2:73:", "70000 is out of range for fs.in1 (uint16: 0 to 65535)"}},
    {"out_of_range_negative",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: 1, in2: 0, in3: -1, in4: 0}}\n",
     {},
     2,
     {"-1 is out of range for fs.in3 (uint8: 0 to 255)"}},
    {"not_whole",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: 1, in2: 0.5, in3: 0, in4: 0}}\n",
     {},
     2,
     {"0.5 is out of range for fs.in2 (uint32"}},
    {"per_step_out_of_range",
     "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: a, in1: 1, in2: 0, in3: {steps: [0, "
     "256]}, in4: 0}}\n",
     {},
     2,
     {"256 is out of range for fs.in3"}},
    {"malformed_arrow", withFs("connections: ['fs.out0 => fs.in0']\n"), {}, 2, {"malformed connection 'fs.out0 => fs.in0'", "a.outK -> b.inJ"}},
    {"malformed_endpoint", withFs("connections: ['fs -> fs.in0']\n"), {}, 2, {"name a port as instance.port"}},
    {"connection_backwards", withFs("connections: ['fs.in0 -> fs.out0']\n"), {}, 2, {"from an output to an input"}},
    {"input_fed_twice",
     withFs("  b: {block: blk_file_access, widths: {out0: 4}, inputs: {in1: 1, in2: 0, in3: 0, in4: 0}}\n"
            "connections: [fs.out0 -> b.in0, fs.out0 -> b.in0]\n"),
     {},
     2,
     {"b.in0 is already fed by"}},
    {"connected_and_stimulated",
     withFs("  b: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: x, in1: 1, in2: 0, in3: 0, in4: 0}}\n"
            "connections: [fs.out0 -> b.in0]\n"),
     {},
     2,
     {"b.in0 is fed by 'fs.out0 -> b.in0' and also has a stimulus"}},
    {"width_mismatch",
     "blocks:\n  echo: {block: blk_serial_echo}\n  rx: {block: blk_uart_rx, params: [uint8:1], widths: {out0: 69}}\n"
     "  cmd: {block: blk_serial_command, inputs: {in1: 0}}\nconnections: [rx.out0 -> cmd.in0]\n",
     {},
     2,
     {"bad.yaml:5:15:", "rx.out0 is 69 wide but cmd.in0 is 70 wide"}},
    {"type_mismatch",
     "blocks:\n  rx: {block: blk_uart_rx, params: [uint8:1], widths: {out0: 4}}\n"
     "  spi: {block: blk_spi_record_out, params: [uint8:1], widths: {out0: 4}, inputs: {in0: 0}}\n"
     "connections: [rx.out2 -> spi.in1]\n",
     {},
     2,
     {"rx.out2 carries int32 but spi.in1 takes uint16", "same data type"}},
    {"bus_type_mismatch",
     "blocks:\n  can: {block: blk_can_rx, params: [uint8:1]}\n  led: {block: blk_led_color, params: [uint8:1]}\n"
     "connections: [can.out0 -> led.in0]\n",
     {},
     2,
     {"can.out0 carries CAN_MESSAGE_BUS but led.in0 takes HAL_led_color_t", "same bus type"}},
    {"width_still_open", "blocks:\n  rpm: {block: blk_sensor_read, params: [RPM0]}\n", {}, 2, {"the width of rpm.out0 is still open", "widths: {out0: N}"}},
    {"algebraic_loop",
     "blocks:\n  a: {block: blk_test_relay, params: [uint8:0]}\n  b: {block: blk_test_relay, params: [uint8:0]}\n"
     "connections: [a.out0 -> b.in0, b.out0 -> a.in0]\n",
     {},
     2,
     {"bad.yaml:4:15:", "algebraic loop b -> a -> b", "break the loop"}},
    {"param_count", "blocks:\n  clk: {block: blk_sys_clock}\n", {}, 2, {"bad.yaml:2:3:", "takes 1 dialog parameter(s) but was given 0"}},
    {"param_syntax", "blocks:\n  clk: {block: blk_sys_clock, params: ['uint8:x']}\n", {}, 2, {"bad.yaml:2:40:", "bad parameter 'uint8:x'"}},
    {"missing_bus_type",
     "blocks:\n  can: {block: blk_can_rx, params: [uint8:1]}\n",
     {"--no-bus", "CAN_MESSAGE_BUS"},
     2,
     {"bad.yaml:2:16:", "needs bus type 'CAN_MESSAGE_BUS'", "--buses FILE"}},
    {"rejected_dialog_parameter",
     "blocks:\n  clk: {block: blk_sys_clock, params: ['double:1']}\n",
     {},
     2,
     {"bad.yaml:2:39:", "clk (blk_sys_clock) refuses its dialog parameter",
      "The data type and or complexity of parameter 1"}},
    {"block_error_at_step",
     "blocks:\n  r: {block: blk_test_relay, params: [uint8:3], inputs: {in0: 1}}\n",
     {},
     1,
     {"r (blk_test_relay) reported an error in mdlOutputs at step 2: the relay failed on purpose"}},
    {"negative_steps", withFs(""), {"--steps", "-1"}, 2, {"--steps"}},
    {"unknown_option", withFs(""), {"--bogus"}, 2, {"--bogus"}},
    {"bad_steps_key", "steps: many\n" + withFs(""), {}, 2, {"bad.yaml:1:8:", "'steps' is 'many'"}},
};

// Adds nothing to the GoogleTest base; it exists to give TEST_P the type of its parameter.
class RunBadInput : public testing::TestWithParam<BadCase> {};

// Runs once for each row: writes the model to a temporary directory, runs halsim on it, then
// checks status, line count, message pieces and the absence of a timing line.
TEST_P(RunBadInput, OneClearLineAndItsExitStatus) {
    useTestModules();
    const BadCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.write("bad.yaml", c.model);
    std::vector<std::string> args = {"run", path};
    // The extra arguments follow the path, so negative_steps runs as: run <path> --steps -1.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = runHalsim(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Counts newlines, so a second message fails the test, and so does a single message that lacks
    // its final newline.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const auto& s : c.says) {
        // The model's path is the temporary one; the messages name it as written.
        std::string expected = s;
        // rfind with start 0 can match only at the beginning, which makes this a prefix test. With
        // a temporary directory D, "bad.yaml:2:1:" becomes "D/bad.yaml:2:1:", while "unknown key
        // 'stepz'" is left alone.
        if (expected.rfind("bad.yaml", 0) == 0) expected = dir.path() + "/" + expected;
        // EXPECT rather than ASSERT lets the loop go on, so one run reports each missing piece
        // together with the whole message.
        EXPECT_NE(r.err.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << r.err;
    }
    // Matters most for block_error_at_step, which fails at step 2, after stepping has begun.
    EXPECT_FALSE(hasTimingLine(r.err)) << "no summary after a failure";
}

// The lambda replaces the default numeric suffix with the row's name, giving for example
// Cases/RunBadInput.OneClearLineAndItsExitStatus/yaml_syntax, which can be used in a test filter.
INSTANTIATE_TEST_SUITE_P(Cases, RunBadInput, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// The table cannot cover this case because its test always writes the model first. Plain tests may
// share the fixture's name, since the parameterized ones are registered under the "Cases/" prefix.
TEST(RunBadInput, MissingModelFile) {
    const CommandResult r = runHalsim({"run", "/nonexistent/model.yaml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read model file '/nonexistent/model.yaml'"), std::string::npos) << r.err;
}

// The same model structure in JSON syntax must run normally.
TEST(RunBadInput, JsonIsAcceptedAsYaml) {
    TempDir dir;
    const std::string path = dir.write(
        "m.json", R"({"model": "j", "steps": 1, "blocks": {"clk": {"block": "blk_sys_clock", "params": ["uint8:1"]}}})");
    const CommandResult r = runHalsim({"run", path, "--csv", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Standard output is compared whole, so nothing but the CSV may appear there. One step gives
    // one row, numbered 0, and the clock's value in it is 0.
    EXPECT_EQ(r.out, "step,clk.out0[0]\n0,0\n");
}

// Asking for help is a success: status 0, with the text on standard output rather than standard
// error.
TEST(RunBadInput, HelpDescribesTheRunOptions) {
    const CommandResult r = runHalsim({"run", "--help"});
    EXPECT_EQ(r.status, 0);
    // Only the presence of each name is checked, so the help's wording and order can change
    // freely. An option added to the command is covered only once it is listed here.
    for (const char* option : {"--steps", "--csv", "--table", "--log", "--trace", "--quiet", "--runs", "--buses", "--no-bus",
                               "--stop-time", "--input", "--param", "--set"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
}

}  // namespace
