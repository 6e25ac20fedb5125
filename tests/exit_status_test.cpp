// Every subcommand gives the same fault the same exit status: 2 for bad input (a module, a
// parameter the host cannot parse or the block refuses, a parameter count, a proposed width, a
// missing bus type, a bus file), 1 for a block's own error, each with one line on standard error.
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

struct ExitCase {
    std::string name;
    std::vector<std::string> args;  // MODEL, BUSES and BUSES2 stand for the files below
    std::string model;              // the text of MODEL
    int status;
    std::string says;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kBadBusFile = "buses:\n  - name: broken_t\n    elements: []\n";
constexpr const char* kConstant = "blocks:\n  c: {block: std_constant, params: ['double:1']}\n";
constexpr const char* kUserBusFile = "buses:\n  - name: user_t\n    elements:\n      - {name: a, type: uint8}\n";

std::string lone(const std::string& block, const std::string& params, const std::string& extra = "") {
    return "blocks:\n  b: {block: " + block + ", params: [" + params + "]" + extra + "}\n";
}

const ExitCase kCases[] = {
    // A module that is not there.
    {"describe_unknown_module", {"describe", "blk_nope"}, "", 2, "no module 'blk_nope.so'"},
    {"run_unknown_module", {"run", "MODEL"}, "blocks:\n  b: {block: blk_nope}\n", 2, "no module 'blk_nope.so'"},
    // A parameter the host cannot parse.
    {"describe_param_syntax", {"describe", "blk_sys_clock", "--param", "uint8:x"}, "", 2, "bad parameter 'uint8:x'"},
    {"run_param_syntax", {"run", "MODEL"}, lone("blk_sys_clock", "'uint8:x'"), 2, "bad parameter 'uint8:x'"},
    // A parameter count the block does not take.
    {"describe_param_missing", {"describe", "blk_imu6"}, "", 2, "blk_imu6 takes 1 dialog parameter(s) but was given 0"},
    {"run_param_missing", {"run", "MODEL"}, lone("blk_imu6", ""), 2, "takes 1 dialog parameter(s) but was given 0"},
    {"sizes_param_missing", {"run", "MODEL", "--mode", "sizes"}, lone("blk_imu6", ""), 2,
     "takes 1 dialog parameter(s) but was given 0"},
    {"describe_param_extra", {"describe", "blk_analog_out", "--param", "uint8:1"}, "", 2,
     "blk_analog_out takes 0 dialog parameter(s) but was given 1"},
    {"run_param_extra", {"run", "MODEL"}, lone("blk_analog_out", "uint8:1"), 2,
     "takes 0 dialog parameter(s) but was given 1"},
    // A bus type the host does not know.
    {"describe_missing_bus", {"describe", "blk_imu6", "--param", "uint8:1", "--no-bus", "HAL_gyro_SI_t"}, "", 2,
     "blk_imu6 needs bus type 'HAL_gyro_SI_t'"},
    {"run_missing_bus", {"run", "MODEL", "--no-bus", "HAL_gyro_SI_t"}, lone("blk_imu6", "uint8:1"), 2,
     "needs bus type 'HAL_gyro_SI_t'"},
    // A name the host does not ship hides nothing: a typo is named, not passed over.
    {"describe_no_bus_unknown", {"describe", "blk_imu6", "--param", "uint8:1", "--no-bus", "HAL_gyro_SI"}, "", 2,
     "--no-bus 'HAL_gyro_SI': this host ships no bus type of that name"},
    {"run_no_bus_unknown", {"run", "MODEL", "--no-bus", "HAL_gyro_SI"}, lone("blk_imu6", "uint8:1"), 2,
     "--no-bus 'HAL_gyro_SI': this host ships no bus type of that name"},
    {"graph_no_bus_unknown", {"graph", "MODEL", "--no-bus", "user_t", "--buses", "BUSES2"}, lone("blk_imu6", "uint8:1"),
     2, "--no-bus 'user_t': this host ships no bus type of that name"},
    // A bus file that is not there or is bad, in every subcommand that reads one.
    {"describe_no_bus_file", {"describe", "blk_imu6", "--param", "uint8:1", "--buses", "/nonexistent/b.yaml"}, "", 2,
     "cannot read bus definition file '/nonexistent/b.yaml'"},
    {"run_no_bus_file", {"run", "MODEL", "--buses", "/nonexistent/b.yaml"}, lone("blk_imu6", "uint8:1"), 2,
     "cannot read bus definition file '/nonexistent/b.yaml'"},
    {"buses_no_bus_file", {"buses", "--buses", "/nonexistent/b.yaml"}, "", 2,
     "cannot read bus definition file '/nonexistent/b.yaml'"},
    {"describe_bad_bus_file", {"describe", "blk_imu6", "--param", "uint8:1", "--buses", "BUSES"}, "", 2,
     "bus type 'broken_t' needs a non-empty list 'elements'"},
    {"run_bad_bus_file", {"run", "MODEL", "--buses", "BUSES"}, lone("blk_imu6", "uint8:1"), 2,
     "bus type 'broken_t' needs a non-empty list 'elements'"},
    {"buses_bad_bus_file", {"buses", "--buses", "BUSES"}, "", 2, "bus type 'broken_t' needs a non-empty list"},
    {"buses_defined_in_two_files", {"buses", "--buses", "BUSES2", "--buses", "BUSES2"}, "", 2,
     "bus type 'user_t' is already defined in"},
    // A width for a port whose width the block fixes: refused alike.
    {"describe_fixed_width", {"describe", "blk_uart_tx", "--param", "uint8:1", "--propose", "out0=3"}, "", 2,
     "out0 of blk_uart_tx has the fixed width 1, not 3"},
    {"run_fixed_width", {"run", "MODEL"}, lone("blk_uart_tx", "uint8:1", ", widths: {in0: 5, out0: 3}"), 2,
     "out0 of b (blk_uart_tx) has the fixed width 1"},
    {"describe_fixed_input_width", {"describe", "blk_serial_command", "--propose", "in1=4"}, "", 2,
     "in1 of blk_serial_command has the fixed width 1, not 4"},
    {"run_fixed_input_width", {"run", "MODEL"}, "blocks:\n  b: {block: blk_serial_command, widths: {in1: 4}}\n", 2,
     "in1 of b (blk_serial_command) has the fixed width 1"},
    {"describe_port_missing", {"describe", "blk_uart_tx", "--param", "uint8:1", "--propose", "in7=3"}, "", 2,
     "has no input port 7"},
    {"describe_no_port_of_that_kind", {"describe", "blk_imu6", "--param", "uint8:1", "--propose", "in0=3"}, "", 2,
     "blk_imu6 has no input ports: name one of its output ports"},
    {"describe_frames_no_port_of_that_kind", {"describe", "blk_mission_store", "--frames", "out0"}, "", 2,
     "blk_mission_store has no output ports: name one of its input ports"},
    // A port the block declares not frame-based takes no frames, as the engine has it.
    {"describe_frames_on_non_frame_port", {"describe", "blk_serial_command", "--frames", "out0"}, "", 2,
     "out0 of blk_serial_command is declared not frame-based"},
    // A sizes-only call stops after mdlInitializeSizes: what would come after it is refused, not dropped.
    {"describe_sizes_propose",
     {"describe", "blk_uart_tx", "--param", "uint8:1", "--mode", "sizes", "--propose", "in9=5"}, "", 2, "--propose has no effect with --mode sizes"},
    {"describe_sizes_frames", {"describe", "blk_uart_tx", "--param", "uint8:1", "--mode", "sizes", "--frames", "in0"},
     "", 2, "--frames has no effect with --mode sizes"},
    {"describe_sizes_defaults", {"describe", "blk_uart_tx", "--param", "uint8:1", "--mode", "sizes", "--defaults"}, "",
     2, "--defaults has no effect with --mode sizes"},
    // Widths that disagree, a width given twice, one past a port's limit or not written as the model
    // writes it: describe refuses what run refuses.
    {"describe_widths_disagree",
     {"describe", "std_convert", "--param", "single", "--propose", "in0=5", "--propose", "out0=3", "--defaults"}, "", 2,
     "out0 of std_convert settled at width 5, not the 3 proposed"},
    {"describe_widths_disagree_without_defaults",
     {"describe", "std_convert", "--param", "single", "--propose", "in0=5", "--propose", "out0=3"}, "", 2,
     "settled at width 5, not the 3 proposed"},
    {"run_widths_disagree", {"run", "MODEL"}, lone("std_convert", "single", ", widths: {in0: 5, out0: 3}"), 2,
     "b.out0 settled at width 5, not the 3 given here"},
    {"describe_width_twice", {"describe", "std_convert", "--param", "single", "--propose", "in0=5", "--propose", "in0=6"},
     "", 2, "bad --propose 'in0=6': in0 is proposed twice: keep one"},
    {"run_width_twice", {"run", "MODEL"}, lone("std_convert", "single", ", widths: {in0: 5, in0: 6}"), 2,
     "in0 appears twice in 'widths': keep one"},
    {"describe_frames_twice", {"describe", "blk_uart_tx", "--param", "uint8:1", "--frames", "in0", "--frames", "in0"},
     "", 2, "bad --frames 'in0': in0 is given twice: keep one"},
    {"describe_width_past_limit", {"describe", "std_convert", "--param", "single", "--propose", "out0=2147483647"}, "",
     2, "bad --propose 'out0=2147483647': the width is '2147483647': give a whole number from 1 to 16777216"},
    {"run_width_past_limit", {"run", "MODEL"}, lone("std_convert", "single", ", widths: {out0: 2147483647}"), 2,
     "the width of out0 is '2147483647': give a whole number from 1 to 16777216"},
    {"describe_width_plus", {"describe", "std_convert", "--param", "single", "--propose", "in0=+5"}, "", 2,
     "the width is '+5': give a whole number from 1 to 16777216"},
    {"run_width_plus", {"run", "MODEL"}, lone("std_convert", "single", ", widths: {in0: +5}"), 2,
     "the width of in0 is '+5': give a whole number from 1 to 16777216"},
    {"describe_width_space", {"describe", "std_convert", "--param", "single", "--propose", "in0= 5"}, "", 2,
     "the width is ' 5'"},
    {"describe_width_zero", {"describe", "std_convert", "--param", "single", "--propose", "in0=0"}, "", 2,
     "the width is '0': give a whole number from 1 to"},
    {"run_width_zero", {"run", "MODEL"}, lone("std_convert", "single", ", widths: {in0: 0}"), 2,
     "the width of in0 is '0': give a whole number from 1 to"},
    // A parameter the block refuses, with the block's own text.
    {"describe_refused_parameter", {"describe", "blk_sys_clock", "--param", "double:5"}, "", 2,
     "blk_sys_clock refuses its dialog parameter: The data type and or complexity of parameter 1"},
    {"run_refused_parameter", {"run", "MODEL"}, lone("blk_sys_clock", "'double:5'"), 2,
     "b (blk_sys_clock) refuses its dialog parameter: The data type and or complexity of parameter 1"},
    // Command-line numbers read as the model reads its numbers: decimal, no overflow.
    {"steps_leading_zero_is_decimal", {"run", "MODEL", "--steps", "010"}, kConstant, 0, "model m: 10 steps"},
    {"steps_overflow", {"run", "MODEL", "--steps", "99999999999999999999"}, kConstant, 2,
     "--steps: '99999999999999999999' is not a whole number from 0 to 9223372036854775807"},
    {"steps_negative", {"run", "MODEL", "--steps", "-1"}, kConstant, 2, "'-1' is not a whole number from 0 to"},
    {"steps_octal_prefix", {"run", "MODEL", "--steps", "0o7"}, kConstant, 2, "'0o7' is not a whole number"},
    {"runs_zero", {"run", "MODEL", "--runs", "0"}, kConstant, 2, "'0' is not a whole number from 1 to 1000000"},
    {"trace_steps_hex", {"run", "MODEL", "--trace", "--trace-steps", "0x10"}, kConstant, 2, "'0x10' is not a whole number"},
    // Without a trace there are no traced steps to count: not a silent no-op.
    {"trace_steps_without_trace", {"run", "MODEL", "--steps", "3", "--trace-steps", "2"}, kConstant, 2,
     "--trace-steps needs --trace: without a trace it limits nothing; add --trace (or --trace-file FILE)"},
    // Control characters the user wrote are shown escaped: every message stays one line.
    {"escape_in_option", {"run", "MODEL", "--steps", "\x1b[31m"}, kConstant, 2, "'\\x1b[31m' is not a whole number"},
    {"newline_in_model_path", {"run", "/nonexistent/a\nb.yaml"}, "", 2,
     "cannot read model file '/nonexistent/a\\nb.yaml'"},
    {"newline_in_bus_name", {"buses", "--buses", "MODEL"},
     "buses:\n  - {name: \"x\\ny\", elements: [{name: a, type: uint8}]}\n"
     "  - {name: \"x\\ny\", elements: [{name: a, type: uint8}]}\n",
     2, "the bus type's name is 'x\\ny': a name is a letter or _, then letters, digits or _"},
    // A name no CSV column, HDF5 path or JSON text could carry is refused where it is read.
    {"bus_name_not_utf8", {"buses", "--json", "--buses", "MODEL"},
     "buses:\n  - {name: bad\xff_t, elements: [{name: a, type: uint8}]}\n", 2, "the bus type's name is 'bad"},
    {"element_name_with_a_comma", {"buses", "--buses", "MODEL"},
     "buses:\n  - {name: ok_t, elements: [{name: 'a,b', type: uint8}]}\n", 2,
     "the name of an element of bus 'ok_t' is 'a,b': a name is a letter or _"},
    // A single parameter out of range is refused as a stimulus is, not stored as inf.
    {"describe_single_out_of_range", {"describe", "std_constant", "--param", "single:1e300"}, "", 2,
     "1e300 is out of range for single"},
    {"run_single_out_of_range", {"run", "MODEL"}, lone("std_constant", "'single:1,-1e39'"), 2,
     "-1e39 is out of range for single"},
    // A signal logged twice is refused, in the model and on the command line.
    {"log_twice_in_model", {"run", "MODEL"}, std::string(kConstant) + "log: [c.out0, c.out0]\n", 2,
     "c.out0 appears twice in 'log': log each signal once"},
    {"log_twice_on_command_line", {"run", "MODEL", "--log", "c.out0,c.out0"}, kConstant, 2,
     "c.out0 appears twice in --log"},
};

class ExitStatus : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitStatus, SameFaultSameStatusInEverySubcommand) {
    const ExitCase& c = GetParam();
    TempDir dir;
    const std::string model = dir.write("m.yaml", c.model);
    const std::string buses = dir.write("bad_buses.yaml", kBadBusFile);
    const std::string buses2 = dir.write("user_buses.yaml", kUserBusFile);
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
        if (a == "MODEL") a = model;
        if (a == "BUSES") a = buses;
        if (a == "BUSES2") a = buses2;
    }
    const CommandResult r = runHalsim(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << "missing: " << c.says << "\nin: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace
