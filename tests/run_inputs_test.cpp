// What `halsim run` takes beside the model's own stimuli: time (step_size, stimuli by time,
// --stop-time, the CSV's time column), recorded inputs (--input, a model's {csv: ...}) and
// overrides (--param, --set).  Everything goes through the real halsim and the real modules.
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// A file-access instance whose inputs the cases give or leave open.
constexpr const char* kFsBlock = "  fs:\n    block: blk_file_access\n    widths: {out0: 4}\n";
constexpr const char* kFsInputs = "    inputs: {in0: \"/\", in1: 1, in2: 0, in3: 0, in4: 0}\n";

std::string fsModel(const std::string& top = "", const std::string& inputs = kFsInputs) {
    return top + "blocks:\n" + kFsBlock + inputs;
}

struct BadCase {
    std::string name;
    std::string model;                                       // the text of bad.yaml
    std::vector<std::pair<std::string, std::string>> files;  // more files in the same directory
    std::vector<std::string> args;                           // "@name" is that file's path
    std::vector<std::string> says;                           // what the one line must contain ("@" as above)
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

const BadCase kBadCases[] = {
    // Time.
    {"step_size_zero", fsModel("step_size: 0\n"), {}, {}, {"@bad.yaml:1:12:", "'step_size' is '0'", "greater than 0"}},
    {"step_size_text", fsModel("step_size: fast\n"), {}, {}, {"@bad.yaml:1:12:", "'step_size' is 'fast'"}},
    {"times_not_rising",
     fsModel("step_size: 0.1\n", "    inputs: {in0: a, in1: {times: [0, 0.5, 0.5], values: [1, 2, 3]}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"@bad.yaml:6:", "time 0.5 does not follow 0.5", "rising order"}},
    {"times_start_late",
     fsModel("step_size: 0.1\n", "    inputs: {in0: a, in1: {times: [0.2], values: [1]}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"@bad.yaml:6:", "the first time is 0.2", "start at 0"}},
    {"times_values_count",
     fsModel("step_size: 0.1\n", "    inputs: {in0: a, in1: {times: [0, 1], values: [1]}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"@bad.yaml:6:", "'values' gives 1 value(s) for 2 time(s)"}},
    {"times_without_step_size",
     fsModel("", "    inputs: {in0: a, in1: {times: [0, 1], values: [1, 2]}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"@bad.yaml:5:", "fs.in1 is given by time but the model has no step_size"}},
    // A map short of a stimulus form, or with a key past it, reads as a bus's elements: the
    // line says which form its keys point to.
    {"times_without_values",
     fsModel("step_size: 0.1\n", "    inputs: {in0: a, in1: {times: [0, 1]}, in2: 0, in3: 0, in4: 0}\n"), {}, {},
     {"fs.in1 is not a bus port", "or by time {times: [0, 0.5, ...], values: [v0, v1, ...]} with those two keys only"}},
    {"steps_beside_another_key", fsModel("", "    inputs: {in0: a, in1: {steps: [1, 2], hold: 1}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"fs.in1 is not a bus port", "or per step {steps: [v0, v1, ...]} with that key only"}},
    {"column_without_csv", fsModel("", "    inputs: {in0: a, in1: {column: rpm}, in2: 0, in3: 0, in4: 0}\n"), {}, {},
     {"fs.in1 is not a bus port", "or a recording {csv: FILE, column: NAME}"}},
    {"bus_times_without_values",
     "step_size: 0.1\nblocks:\n  led: {block: blk_led_color, params: [uint8:0], inputs: {in0: {times: [0], extra: 1}}}\n",
     {}, {}, {"bus 'HAL_led_color_t' of led.in0 has no element 'times': use red, green, blue, or by time {times:"}},
    // The parameter comes from the command line, so the fix is there too.
    {"param_for_a_block_of_none", "blocks:\n  m: {block: blk_mission_store, inputs: {in0: 1}}\n", {},
     {"--param", "m=uint8:1"},
     {"--param m=uint8:1: m (blk_mission_store) takes 0 dialog parameter(s) but was given 1: it takes none: drop the "
      "--param"}},
    {"stop_time_without_step_size", fsModel(), {}, {"--stop-time", "1"}, {"--stop-time needs the model's step_size", "@bad.yaml"}},
    {"stop_time_and_steps", fsModel("step_size: 0.1\n"), {}, {"--stop-time", "1", "--steps", "3"}, {"--stop-time", "--steps"}},
    {"stop_time_negative", fsModel("step_size: 0.1\n"), {}, {"--stop-time=-1"}, {"--stop-time -1", "0 or more"}},
    {"stop_time_not_a_number", fsModel("step_size: 0.1\n"), {}, {"--stop-time", "soon"}, {"--stop-time", "soon"}},
    // The message quotes the option as written, not the double it reads as.
    {"stop_time_beyond_double", fsModel("step_size: 0.1\n"), {}, {"--stop-time", "1e400"}, {"--stop-time 1e400:", "0 or more"}},
    {"stop_time_negative_as_written", fsModel("step_size: 0.1\n"), {}, {"--stop-time=-2.50"}, {"--stop-time -2.50:"}},
    // An empty value leaves the option's number unset: the model's steps must not run instead.
    {"stop_time_empty", fsModel("step_size: 0.1\n"), {}, {"--stop-time", ""}, {"--stop-time is empty", "0 or more"}},
    // Recorded inputs given whole: --input.
    {"input_missing_file", fsModel(), {}, {"--input", "@none.csv"}, {"cannot read the CSV file '@none.csv'"}},
    {"input_directory", fsModel(), {{"sub/rec.csv", "step,fs.in1[0]\n0,1\n"}}, {"--input", "@sub"},
     {"the CSV file '@sub' is a directory: name a file in it"}},
    {"input_directory_in_model", fsModel("", "    inputs: {in0: a, in1: {csv: sub}, in2: 0, in3: 0, in4: 0}\n"),
     {{"sub/rec.csv", "step,fs.in1[0]\n0,1\n"}}, {}, {"the CSV file '@sub' is a directory"}},
    {"input_unknown_instance", fsModel("", ""), {{"rec.csv", "step,zz.in0[0]\n0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column zz.in0[0]", "names nothing in the model", "no instance 'zz'"}},
    {"input_not_a_port", fsModel("", ""), {{"rec.csv", "step,rpm\n0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column rpm", "names nothing in the model"}},
    {"input_no_such_port", fsModel("", ""), {{"rec.csv", "step,fs.in9[0]\n0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in9[0]", "has no port in9"}},
    {"input_output_column", fsModel("", ""), {{"rec.csv", "step,fs.out1[0]\n0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.out1[0]", "fs.out1 is an output"}},
    {"input_past_the_width", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0],fs.in1[1]\n0,1,2\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in1[1]", "names no input port"}},
    {"input_gap_in_elements", fsModel("", "    inputs: {in1: 1, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in0[0],fs.in0[2]\n0,47,0\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in0[2]", "names no input port"}},
    // A port's column and one of its element columns name that element twice, in either order,
    // also where the port's width is left to the file.
    {"input_element_beside_port", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1,fs.in1[0]\n0,7,7\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in1[0]: column fs.in1[0] names input element fs.in1[0], which column fs.in1 already "
      "names", "keep one of the two"}},
    {"input_port_beside_element", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0],fs.in1\n0,7,7\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in1: column fs.in1 names input element fs.in1[0], which column fs.in1[0] already names"}},
    {"input_element_beside_port_open_width", fsModel("", "    inputs: {in1: 1, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in0,fs.in0[0]\n0,47,47\n"}}, {"--input", "@rec.csv"},
     {"halsim: @rec.csv: line 1, column fs.in0[0]: column fs.in0[0] names input element fs.in0[0], which column fs.in0 already "
      "names"}},
    {"input_later_element_beside_port", "blocks:\n  fs: {block: blk_file_access, widths: {out0: 4, in0: 3}, inputs: {in1: 1, in2: 0, in3: 0, in4: 0}}\n",
     {{"rec.csv", "step,fs.in0,fs.in0[2]\n0,47,47\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column fs.in0[2]: column fs.in0[2] names input element fs.in0[2], which column fs.in0 already "
      "names"}},
    {"input_missing_bus_element", "blocks:\n  led: {block: blk_led_color, params: [uint8:0]}\n",
     {{"rec.csv", "step,led.in0.red[0],led.in0.green[0]\n0,1,2\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column led.in0.blue[0]", "no column led.in0.blue[0] for led.in0"}},
    {"input_not_a_number", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,1\n1,abc\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 3, column fs.in1[0]", "'abc' is not a number"}},
    {"input_out_of_range", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,70000\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 2, column fs.in1[0]", "70000 is out of range for fs.in1 (uint16: 0 to 65535)"}},
    {"input_not_whole", fsModel("", "    inputs: {in0: a, in1: 1, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in2[0]\n0,0\n1,0.5\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 3, column fs.in2[0]", "0.5 is out of range for fs.in2 (uint32"}},
    // One sign only: "+-1" is no number, though from_chars reads "-1" after the '+'.
    {"input_two_signs", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,+-1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 2, column fs.in1[0]", "'+-1' is not a number"}},
    {"input_two_signs_in_time", fsModel("step_size: 0.1\n", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "time,fs.in1[0]\n+-0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 2, column time", "'+-0' is not a time"}},
    {"input_empty_cell", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,\n"}}, {"--input", "@rec.csv"}, {"@rec.csv: line 2, column fs.in1[0]", "empty"}},
    {"input_cell_count", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,1\n1,2,3\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 3", "3 cell(s) but the header has 2"}},
    {"input_two_runs", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "run,step,fs.in1[0]\n1,0,1\n1,1,1\n2,0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 4, column run", "more than one run"}},
    {"input_steps_not_rising", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n0,1\n2,1\n1,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 4, column step", "step 1 does not follow step 2"}},
    {"input_first_step", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,fs.in1[0]\n3,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 2, column step", "the first row is step 3"}},
    {"input_time_without_step_size", fsModel("", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "time,fs.in1[0]\n0,1\n0.5,2\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column time", "no step_size"}},
    {"input_bad_time", fsModel("step_size: 0.1\n", "    inputs: {in0: a, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "time,fs.in1[0]\n0,1\nlater,2\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 3, column time", "'later' is not a time"}},
    {"input_header_twice", fsModel("", ""), {{"rec.csv", "step,fs.in1[0],fs.in1[0]\n0,1,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1", "fs.in1[0] appears twice"}},
    {"input_no_rows", fsModel("", ""), {{"rec.csv", "step,fs.in1[0]\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv", "no rows"}},
    {"input_two_files_one_port", fsModel(""),
     {{"a.csv", "step,fs.in1[0]\n0,1\n"}, {"b.csv", "step,fs.in1[0]\n0,2\n"}},
     {"--input", "@a.csv", "--input", "@b.csv"},
     {"@b.csv: line 1, column fs.in1[0]", "fs.in1 is already given by @a.csv"}},
    {"input_connected_port",
     "blocks:\n  a: {block: blk_test_relay, params: [uint8:0], inputs: {in0: 1}}\n"
     "  b: {block: blk_test_relay, params: [uint8:0]}\nconnections: [a.out0 -> b.in0]\n",
     {{"rec.csv", "step,b.in0[0]\n0,1\n"}}, {"--input", "@rec.csv"},
     {"@rec.csv: line 1, column b.in0[0]", "b.in0 is fed by 'a.out0 -> b.in0'"}},
    // Recorded inputs a model names.
    {"model_csv_missing_column", fsModel("", "    inputs: {in0: a, in1: {csv: rec.csv, column: speed}, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,rpm\n0,1\n"}}, {}, {"@rec.csv: line 1, column speed", "no column speed for fs.in1"}},
    {"model_csv_index_column", fsModel("", "    inputs: {in0: a, in1: {csv: rec.csv, column: step}, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,rpm\n0,1\n"}}, {}, {"@rec.csv: line 1, column step", "orders the rows", "fs.in1"}},
    {"model_csv_element_beside_column",
     fsModel("", "    inputs: {in0: a, in1: {csv: rec.csv, column: rpm}, in2: 0, in3: 0, in4: 0}\n"),
     {{"rec.csv", "step,rpm,rpm[0]\n0,7,7\n"}}, {},
     {"@rec.csv: line 1, column rpm[0]: column rpm[0] names input element fs.in1[0], which column rpm already names"}},
    {"model_csv_missing_file", fsModel("", "    inputs: {in0: a, in1: {csv: gone.csv}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"cannot read the CSV file '@gone.csv'"}},
    {"model_csv_unknown_key", fsModel("", "    inputs: {in0: a, in1: {csv: rec.csv, colum: x}, in2: 0, in3: 0, in4: 0}\n"),
     {}, {}, {"@bad.yaml:5:", "unknown key 'colum' in a recorded stimulus"}},
    // Overrides.
    {"set_unknown_instance", fsModel(), {}, {"--set", "zz.in0=1"}, {"--set zz.in0=1: no instance 'zz'", "use one of fs"}},
    {"set_unknown_port", fsModel(), {}, {"--set", "fs.in9=1"}, {"--set fs.in9=1:", "has no port in9"}},
    {"set_output", fsModel(), {}, {"--set", "fs.out0=1"}, {"--set fs.out0=1:", "out0 is an output"}},
    {"set_out_of_range", fsModel(), {}, {"--set", "fs.in1=70000"},
     {"--set fs.in1=70000:", "70000 is out of range for fs.in1 (uint16: 0 to 65535)"}},
    {"set_text_on_wide_port", fsModel(), {}, {"--set", "fs.in1=ab"}, {"--set fs.in1=ab:", "fs.in1 takes uint16"}},
    {"set_malformed", fsModel(), {}, {"--set", "fs=1"}, {"--set fs=1:", "INSTANCE.inK=VALUE"}},
    {"set_no_value", fsModel(), {}, {"--set", "fs.in1="}, {"--set fs.in1=:", "the value is missing"}},
    {"set_not_a_port_name", fsModel(), {}, {"--set", "fs.x1=1"}, {"--set fs.x1=1:"}},
    {"set_twice", fsModel(), {}, {"--set", "fs.in1=1", "--set", "fs.in1=2"}, {"--set fs.in1=2:", "already given by --set fs.in1=1"}},
    {"param_unknown_instance", fsModel(), {}, {"--param", "zz=uint8:1"}, {"--param zz=uint8:1: no instance 'zz'"}},
    {"param_malformed", fsModel(), {}, {"--param", "fs"}, {"--param fs:", "INSTANCE=PARAM"}},
    {"param_bad_spec", fsModel(), {}, {"--param", "fs=uint8:x"}, {"--param fs=uint8:x:", "bad parameter 'uint8:x'"}},
    {"param_count", fsModel(), {}, {"--param", "fs=uint8:1"}, {"--param fs=uint8:1:", "takes 0 dialog parameter(s)"}},
    {"param_twice", "blocks:\n  clk: {block: blk_sys_clock, params: [uint8:1]}\n", {},
     {"--param", "clk=uint8:0", "--param", "clk=uint8:1"}, {"--param clk=uint8:1:", "given twice"}},
    // A plain value in a number form halsim does not read, on a uint8 port that would take its bytes.
    {"stimulus_number_beyond_double", "blocks:\n  l: {block: blk_led_color, params: [uint8:1], inputs: {in0: {red: 1e400}}}\n",
     {}, {}, {"@bad.yaml:2:", "1e400 is a number beyond the range of a double", "(\"1e400\") for its text"}},
    {"stimulus_number_binary", "blocks:\n  l: {block: blk_led_color, params: [uint8:1], inputs: {in0: {red: [0b11]}}}\n",
     {}, {}, {"0b11 is a binary number"}},
    {"stimulus_number_underscore", "blocks:\n  l: {block: blk_led_color, params: [uint8:1], inputs: {in0: {red: 1_0}}}\n",
     {}, {}, {"1_0 is a number with '_' in it"}},
};

class RunInputsBadInput : public testing::TestWithParam<BadCase> {};

TEST_P(RunInputsBadInput, OneLineNamingTheThingAndExit2) {
    useTestModules();
    const BadCase& c = GetParam();
    TempDir dir;
    const auto expand = [&](std::string s) {
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at)) s.replace(at, 1, dir.path() + "/");
        return s;
    };
    const std::string path = dir.write("bad.yaml", c.model);
    for (const auto& [name, text] : c.files) {
        std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
        dir.write(name, text);
    }
    std::vector<std::string> args = {"run", path, "--csv", dir.file("out.csv")};
    for (const auto& a : c.args) args.push_back(expand(a));
    const CommandResult r = runHalsim(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const auto& s : c.says) {
        const std::string expected = expand(s);
        EXPECT_NE(r.err.find(expected), std::string::npos) << "missing: " << expected << "\nin: " << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.csv"))) << "no CSV after a refusal";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunInputsBadInput, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// Walks the simulated file system (as examples/file_system.yaml does) with stimuli by step and
// by time, and drives a relay with doubles and an LED with its bus.
std::string recordingModel(const std::string& log) {
    return "model: rec\nsteps: 6\nstep_size: 0.1\nblocks:\n"
           "  fs:\n    block: blk_file_access\n    widths: {out0: 16}\n    inputs:\n"
           "      in0: {steps: [\"/\", \"/0:\"]}\n"
           "      in1: {times: [0, 0.1, 0.3], values: [1, 3, 8]}\n"
           "      in2: {steps: [0, 0, 0, 0, 8, 0]}\n"
           "      in3: {steps: [0, 0, 4, 5, 5, 3]}\n"
           "      in4: 1\n"
           "  r:\n    block: blk_test_relay\n    params: [uint8:0]\n"
           "    inputs: {in0: {steps: [[0.1, 1e-300], [-2.5, 3.141592653589793], [.inf, -0.0]]}}\n"
           "  led:\n    block: blk_led_color\n    params: [uint8:0]\n"
           "    inputs: {in0: {steps: [{red: 1, green: 2, blue: 3}, {red: 255}]}}\n"
           "log: [" + log + "]\n";
}
constexpr const char* kInputs = "fs.in0, fs.in1, fs.in2, fs.in3, fs.in4, r.in0, led.in0";
constexpr const char* kEverything = "fs.in0, fs.in1, fs.in2, fs.in3, fs.in4, r.in0, led.in0, fs.out0, fs.out1, fs.out2, "
                                    "fs.out3, r.out0, led.out0";

// The same blocks with no stimulus at all: the recording must give every input.
std::string replayModel(const std::string& stepSize) {
    return "model: replay\nsteps: 6\n" + stepSize +
           "blocks:\n  fs: {block: blk_file_access, widths: {out0: 16}}\n"
           "  r: {block: blk_test_relay, params: [uint8:0]}\n"
           "  led: {block: blk_led_color, params: [uint8:0]}\n"
           "log: [" + kEverything + "]\n";
}

TEST(RunInputs, ARecordedRunReplaysIntoAnotherModelWithTheSameValues) {
    useTestModules();
    TempDir dir;
    const std::string recorded = dir.write("rec.yaml", recordingModel(kInputs));
    const std::string whole = dir.write("whole.yaml", recordingModel(kEverything));
    CommandResult r = runHalsim({"run", recorded, "--csv", dir.file("inputs.csv"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = runHalsim({"run", whole, "--csv", dir.file("expected.csv"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = slurpFile(dir.file("expected.csv"));
    ASSERT_NE(expected.find("step,time,fs.in0[0],fs.in0[1],fs.in0[2],fs.in1[0]"), std::string::npos) << expected;
    ASSERT_NE(expected.find("r.in0[1]"), std::string::npos) << expected;
    ASSERT_NE(expected.find("led.in0.blue[0]"), std::string::npos) << expected;

    // By time (the replay has the step size), and by step (it has none: no time column then).
    for (const std::string stepSize : {"step_size: 0.1\n", ""}) {
        SCOPED_TRACE(stepSize.empty() ? "by step" : "by time");
        const std::string replay = dir.write("replay.yaml", replayModel(stepSize));
        r = runHalsim({"run", replay, "--input", dir.file("inputs.csv"), "--csv", dir.file("replayed.csv")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << "every input is given: no warning\n" << r.err;
        std::string want = expected;
        if (stepSize.empty()) {
            // Without a step size the replay writes no time column.
            std::string stripped;
            std::istringstream lines(expected);
            for (std::string line; std::getline(lines, line);) {
                const size_t first = line.find(',');
                stripped += line.substr(0, first) + line.substr(line.find(',', first + 1)) + "\n";
            }
            want = stripped;
        }
        EXPECT_EQ(slurpFile(dir.file("replayed.csv")), want);
    }

    // The model's own form names the file and a column per port.
    std::string named = replayModel("step_size: 0.1\n");
    named.replace(named.find("widths: {out0: 16}}"), 19,
                  "widths: {out0: 16}, inputs: {in0: {csv: inputs.csv, column: fs.in0}, in1: {csv: inputs.csv, "
                  "column: fs.in1}, in2: {csv: inputs.csv}, in3: {csv: inputs.csv}, in4: {csv: inputs.csv}}}");
    named.replace(named.find("params: [uint8:0]}"), 18, "params: [uint8:0], inputs: {in0: {csv: inputs.csv}}}");
    named.replace(named.rfind("params: [uint8:0]}"), 18, "params: [uint8:0], inputs: {in0: {csv: inputs.csv}}}");
    const std::string namedPath = dir.write("named.yaml", named);
    // Run from elsewhere: the model's CSV path is relative to the model file.
    r = runHalsim({"run", namedPath, "--csv", dir.file("named.csv"), "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurpFile(dir.file("named.csv")), expected);
}

TEST(RunInputs, TimeColumnStopTimeAndSampleAndHold) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write(
        "t.yaml",
        "step_size: 0.1\nsteps: 99\nblocks:\n"
        "  r: {block: blk_test_relay, params: [uint8:0], inputs: {in0: {times: [0, 0.2, 0.25, 0.5], values: [1, 2, 3, 4]}}}\n"
        "log: [r.out0]\n");
    CommandResult r = runHalsim({"run", model, "--stop-time", "0.5", "--csv", "-", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Steps at 0, 0.1, ..., 0.5 inclusive; 0.25 falls between steps: step 3 (0.3) holds 3.
    EXPECT_EQ(r.out, "step,time,r.out0[0]\n0,0,1\n1,0.1,1\n2,0.2,2\n3,0.3,3\n4,0.4,3\n5,0.5,4\n");
    r = runHalsim({"run", model, "--stop-time", "0.45", "--csv", "-", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 6) << r.out;  // header and steps 0 to 0.4

    // A recording by time into a model of half the step: each row holds for two steps, and its
    // time column goes on where the file ends.
    dir.write("rec.csv", "step,time,r.in0[0]\n0,0,10\n1,0.1,11\n2,0.2,12\n");
    const std::string fine = dir.write("fine.yaml", "step_size: 0.05\nblocks:\n  r: {block: blk_test_relay, params: [uint8:0]}\n"
                                                    "log: [r.out0]\n");
    r = runHalsim({"run", fine, "--input", dir.file("rec.csv"), "--stop-time", "0.3", "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "step,time,r.out0[0]\n0,0,10\n1,0.05,10\n2,0.1,11\n3,0.15,11\n4,0.2,12\n5,0.25,12\n6,0.3,12\n");
    EXPECT_NE(r.err.find("rec.csv: its last row (line 4) is step 4 of a run of 7 steps: it holds to the end"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("warning"), r.err.rfind("warning")) << "one warning:\n" << r.err;
}

// Far into a run, a time as the CSV writes it (15 significant digits) is a little off its step:
// 10000.0333333334 s is step 600002 of 0.0166666666666667 s, a hair past it, and 10000 s (step
// 600000) a hair short.  Each still lands on its own step, or a run's log replays a step late.
struct LongRunTimeCase {
    std::string name;
    std::string inputs;  // the relay's inputs: in the model
    std::string recording;  // rec.csv, when the case has one
    std::vector<std::string> args;  // "@" is the directory
    std::string lastRow;
};

void PrintTo(const LongRunTimeCase& c, std::ostream* os) { *os << c.name; }

class LongRunTimes : public testing::TestWithParam<LongRunTimeCase> {};

TEST_P(LongRunTimes, LandOnTheirOwnStep) {
    useTestModules();
    const LongRunTimeCase& c = GetParam();
    TempDir dir;
    const std::string model = dir.write("long.yaml", "step_size: 0.0166666666666667\nblocks:\n"
                                                     "  r: {block: blk_test_relay, params: [uint8:0]" + c.inputs + "}\n"
                                                     "log: [r.out0]\n");
    if (!c.recording.empty()) dir.write("rec.csv", c.recording);
    std::vector<std::string> args = {"run", model, "--csv", dir.file("out.csv"), "--quiet"};
    for (std::string a : c.args) {
        if (a.front() == '@') a = dir.file(a.substr(1));
        args.push_back(a);
    }
    const CommandResult r = runHalsim(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurpFile(dir.file("out.csv"));
    ASSERT_FALSE(out.empty());
    out.pop_back();
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.lastRow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongRunTimes,
    testing::Values(
        LongRunTimeCase{"model_times", ", inputs: {in0: {times: [0, 10000.0333333334], values: [1, 2]}}", "",
                        {"--stop-time", "10000.0333333334"}, "600002,10000.0333333334,2"},
        LongRunTimeCase{"recorded_time_column", "", "step,time,r.in0[0]\n0,0,1\n600002,10000.0333333334,2\n",
                        {"--input", "@rec.csv", "--stop-time", "10000.0333333334"}, "600002,10000.0333333334,2"},
        LongRunTimeCase{"stop_time_as_written", ", inputs: {in0: 3}", "", {"--stop-time", "10000"}, "600000,10000,3"}),
    [](const testing::TestParamInfo<LongRunTimeCase>& info) { return info.param.name; });

// What a spreadsheet makes of the file: a byte-order mark, CRLF, quoted names, spaces, an empty
// line, a '+' sign, a run column of one run; and no step column: row i is step i.
TEST(RunInputs, ASpreadsheetsCsvReadsTheSame) {
    useTestModules();
    TempDir dir;
    dir.write("rec.csv", "\xEF\xBB\xBFrun,\"r.in0[0]\" , r.in0[1]\r\n1, 1.5 ,+2\r\n\r\n1,-3,4e2\r\n");
    const std::string model =
        dir.write("s.yaml", "steps: 3\nblocks:\n  r: {block: blk_test_relay, params: [uint8:0]}\nlog: [r.out0]\n");
    const CommandResult r = runHalsim({"run", model, "--input", dir.file("rec.csv"), "--csv", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "step,r.out0[0],r.out0[1]\n0,1.5,2\n1,-3,400\n2,-3,400\n");
    EXPECT_NE(r.err.find("rec.csv: its last row (line 4) is step 1 of a run of 3 steps"), std::string::npos) << r.err;
}

TEST(RunInputs, OverridesReplaceTheModelsParameterAndStimulus) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write(
        "o.yaml",
        "steps: 3\nblocks:\n  r: {block: blk_test_relay, params: [uint8:0], inputs: {in0: 5}}\n"
        "  led: {block: blk_led_color, params: [uint8:0]}\nlog: [r.out0, r.out1, led.in0]\n");
    CommandResult r = runHalsim({"run", model, "--set", "r.in0=[7, 8]", "--set", "led.in0={green: 9}", "--csv", "-", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "step,r.out0[0],r.out0[1],r.out1[0],led.in0.red[0],led.in0.green[0],led.in0.blue[0]\n"
              "0,7,8,1,0,9,0\n1,7,8,2,0,9,0\n2,7,8,3,0,9,0\n");
    // The relay fails at the step its parameter names: the override is what runs.
    r = runHalsim({"run", model, "--param", "r=uint8:2", "--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("reported an error in mdlOutputs at step 1"), std::string::npos) << r.err;
}

TEST(RunInputs, PerStepValuesPastTheRunAreNamedOnce) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write(
        "l.yaml",
        "steps: 2\nstep_size: 1\nblocks:\n"
        "  a: {block: blk_test_relay, params: [uint8:0], inputs: {in0: {steps: [1, 2, 3, 4]}}}\n"
        "  b: {block: blk_test_relay, params: [uint8:0], inputs: {in0: {times: [0, 1, 5], values: [1, 2, 3]}}}\n"
        "  c: {block: blk_test_relay, params: [uint8:0], inputs: {in0: {steps: [1, 2]}}}\n");
    const CommandResult r = runHalsim({"run", model, "--csv", dir.file("l.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: a.in0 gives 4 per-step values but the run has 2 step(s): the last 2 are not used"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("warning: b.in0 gives a value from time 5 (step 5) but the run ends at step 1"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("c.in0"), std::string::npos) << r.err;
    size_t warnings = 0;
    for (size_t at = r.err.find("warning:"); at != std::string::npos; at = r.err.find("warning:", at + 1)) ++warnings;
    EXPECT_EQ(warnings, 2u) << r.err;
}

}  // namespace

namespace {

// One text of a single value in the three places that take it: a parameter (single:TEXT), a
// bus element's stimulus and a recorded CSV cell.  Each rounds the text itself to the nearest
// single: FLT_MAX and whatever rounds to it are taken, what rounds to infinity is refused.
struct SingleText {
    std::string text;
    std::string printed;  // what the CSV shows; empty: refused
};
void PrintTo(const SingleText& c, std::ostream* os) { *os << c.text; }

class SingleValueEverywhere : public testing::TestWithParam<SingleText> {};

// A bus of the LED block's name with a single element: the block copies elements at the
// host's offsets, so its input carries a single.
constexpr const char* kSingleBus =
    "buses:\n  - name: HAL_led_color_t\n    elements:\n      - {name: red, type: single}\n"
    "      - {name: green, type: uint8}\n      - {name: blue, type: uint8}\n";

TEST_P(SingleValueEverywhere, TakenOrRefusedAlike) {
    const SingleText& c = GetParam();
    TempDir dir;
    const std::string buses = dir.write("buses.yaml", kSingleBus);
    const std::string led = "  l: {block: blk_led_color, params: ['uint8:1']";
    const CommandResult param = runHalsim(
        {"run", dir.write("p.yaml", "steps: 1\nblocks:\n  c: {block: std_constant, params: ['single:" + c.text + "']}\n"),
         "--csv", "-"});
    const CommandResult stimulus = runHalsim(
        {"run", dir.write("s.yaml", "steps: 1\nblocks:\n" + led + ", inputs: {in0: {red: " + c.text + "}}}\nlog: [l.in0]\n"),
         "--buses", buses, "--csv", "-"});
    const CommandResult recorded = runHalsim(
        {"run", dir.write("r.yaml", "steps: 1\nblocks:\n" + led + "}\nlog: [l.in0]\n"), "--buses", buses, "--input",
         dir.write("rec.csv", "step,l.in0.red[0],l.in0.green[0],l.in0.blue[0]\n0," + c.text + ",5,6\n"), "--csv", "-"});
    for (const auto* r : {&param, &stimulus, &recorded}) {
        const char* where = r == &param ? "parameter" : r == &stimulus ? "stimulus" : "recorded";
        if (c.printed.empty()) {
            EXPECT_EQ(r->status, 2) << where << ": " << r->out << r->err;
            EXPECT_NE(r->err.find("out of range for"), std::string::npos) << where << ": " << r->err;
            // One line beside the note that the bus file replaces the shipped bus.
            EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n') - (r == &param ? 0 : 1), 1) << where << ": " << r->err;
        } else {
            EXPECT_EQ(r->status, 0) << where << ": " << r->err;
            // The value in the first column after the step, whatever follows it.
            const std::string row = r->out.substr(r->out.find('\n') + 1);
            EXPECT_EQ(row.substr(0, row.find_first_of(",\n", 2)), "0," + c.printed) << where << ": " << r->out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SingleValueEverywhere,
    testing::Values(SingleText{"3.4028235e+38", "3.4028235e+38"},       // as halsim prints FLT_MAX
                    SingleText{"3.40282347e38", "3.4028235e+38"},       // as C writes it
                    SingleText{"-3.4028235e+38", "-3.4028235e+38"},
                    SingleText{"3.40282356e38", "3.4028235e+38"},       // below the midpoint to 2^128
                    SingleText{"3.4028236e38", ""},                     // above it: rounds to infinity
                    SingleText{"-1e39", ""},
                    SingleText{"1e-50", "0"},                           // too small rounds to zero
                    SingleText{"0.1", "0.1"}),
    [](const testing::TestParamInfo<SingleText>& info) { return "text" + std::to_string(info.index); });

}  // namespace

namespace {

// Plain values in YAML's number forms are those numbers on a uint8 element, not the bytes of
// their text; a quoted one is its text.
TEST(RunInputs, NumberFormsOnAByteElementAreNumbers) {
    TempDir dir;
    const CommandResult r = runHalsim(
        {"run", dir.write("m.yaml", "steps: 1\nblocks:\n  l: {block: blk_led_color, params: [uint8:1], inputs: {in0: "
                                    "{red: 0o17, green: 0x10, blue: +7}}}\n  t: {block: blk_led_color, params: [uint8:1], "
                                    "inputs: {in0: {red: '7'}}}\nlog: [l.in0, t.in0]\n"),
         "--csv", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n0,15,16,7,55,0,0\n"), std::string::npos) << r.out;
}

}  // namespace
