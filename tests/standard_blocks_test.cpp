// The standard blocks through the real host: constants, conversions with their rounding,
// saturation and wrapping, the unit delay that breaks an algebraic loop, and formulas; and
// every parameter they refuse, with one line and exit status 2.
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "halhost/host_error.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// The values a logged signal holds now, as doubles.
std::vector<double> values(const halhost::Simulation& sim, const std::string& name) {
    // Takes the first logged signal of that name. A name that is not logged records a failure and
    // gives an empty vector, so the caller's comparison fails as well.
    for (const auto& s : sim.logged()) {
        if (s.name != name) continue;
        std::vector<double> out;
        const int32_t size = halblocks::builtinTypeSize(s.type);
        for (int32_t i = 0; i < s.width; ++i) {
            const std::byte* at = s.data + static_cast<size_t>(i) * static_cast<size_t>(size);
            // The argument only selects T. memcpy reads the element without needing an aligned or
            // typed pointer, and each type handled below, up to 32-bit integers, fits a double
            // without rounding.
            auto load = [&]<typename T>(T) {
                T v;
                std::memcpy(&v, at, sizeof v);
                return static_cast<double>(v);
            };
            switch (s.type) {
            case halblocks::kDouble: out.push_back(load(double{})); break;
            case halblocks::kSingle: out.push_back(load(float{})); break;
            case halblocks::kInt8: out.push_back(load(int8_t{})); break;
            case halblocks::kUint8: out.push_back(load(uint8_t{})); break;
            case halblocks::kInt16: out.push_back(load(int16_t{})); break;
            case halblocks::kUint16: out.push_back(load(uint16_t{})); break;
            case halblocks::kInt32: out.push_back(load(int32_t{})); break;
            case halblocks::kUint32: out.push_back(load(uint32_t{})); break;
            // A boolean is read as its raw byte, so a stored 2 would show as 2 and not pass for
            // true.
            case halblocks::kBoolean: out.push_back(load(uint8_t{})); break;
            // Nothing is pushed for an unknown type, so the result comes out shorter than the
            // signal is wide.
            default: ADD_FAILURE() << "unexpected type of " << name;
            }
        }
        return out;
    }
    ADD_FAILURE() << "not logged: " << name;
    return {};
}

// Records no failure for an unknown name, unlike values: the -100 has to show in the caller's
// comparison.
int32_t typeOf(const halhost::Simulation& sim, const std::string& name) {
    for (const auto& s : sim.logged()) {
        if (s.name == name) return s.type;
    }
    return -100;
}

TEST(StdConstant, GivesItsValuesInItsClass) {
    // 300 needs more than eight bits and -2 needs a sign, so the values hold only if the int16
    // class reaches the port.
    Built b = build(R"(
blocks:
  c: {block: std_constant, params: ["int16:1,-2,300"]}
  l: {block: std_constant, params: ["logical:1,0"]}
log: [c.out0, l.out0]
)");
    b.sim->start();
    b.sim->step();
    EXPECT_EQ(typeOf(*b.sim, "c.out0"), halblocks::kInt16);
    EXPECT_EQ(values(*b.sim, "c.out0"), std::vector<double>({1, -2, 300}));
    EXPECT_EQ(typeOf(*b.sim, "l.out0"), halblocks::kBoolean);
    EXPECT_EQ(values(*b.sim, "l.out0"), std::vector<double>({1, 0}));
    b.sim->terminate();
}

// One conversion per row: the input values (double), the parameter, what comes out.
struct ConvertCase {
    // Also the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    std::string name;
    std::string input;  // YAML list
    std::string param;
    // The type the output port must have, checked apart from the values, which values() turns into
    // doubles.
    int32_t type;
    std::vector<double> expected;
};
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

const double kNaN = std::nan("");

class StdConvert : public testing::TestWithParam<ConvertCase> {};

TEST_P(StdConvert, ConvertsElementByElement) {
    const ConvertCase& c = GetParam();
    // The single quotes keep a parameter such as uint8,wrap together; without them the comma would
    // split it into two entries of the YAML list.
    Built b = build("blocks:\n  x: {block: std_convert, params: ['" + c.param + "'], inputs: {in0: " + c.input +
                    "}}\nlog: [x.out0]\n");
    b.sim->start();
    b.sim->step();
    EXPECT_EQ(typeOf(*b.sim, "x.out0"), c.type);
    const auto got = values(*b.sim, "x.out0");
    // Asserted, because the loop below indexes both vectors by the same i.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // NaN is unequal to itself, so an expected NaN needs its own check.
        if (std::isnan(c.expected[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << i;
        } else {
            EXPECT_EQ(got[i], c.expected[i]) << "element " << i;
        }
    }
    b.sim->terminate();
}

// Fractions are cut before wrapping: 511.9 becomes 511, and 511 - 256 is 255. Signed wrapping
// works the same way: -129 + 256 gives 127, and 65535 leaves 255, which is -1 in int8. Without
// wrap a value stops at the type's limit, and 1e300 becomes the largest finite single rather than
// infinity. NaN gives 0 in the integer types with or without wrap. For boolean, -0.5 is true, so
// it is not cut to 0 first.
INSTANTIATE_TEST_SUITE_P(
    Rows, StdConvert,
    testing::Values(
        ConvertCase{"toward_zero", "[2.7, -2.7, 0.5]", "int8", halblocks::kInt8, {2, -2, 0}},
        ConvertCase{"saturates", "[300, -1, 1e20]", "uint8", halblocks::kUint8, {255, 0, 255}},
        ConvertCase{"saturates_signed", "[40000, -40000]", "int16", halblocks::kInt16, {32767, -32768}},
        ConvertCase{"nan_gives_zero", "[.nan, .inf, -.inf]", "int32", halblocks::kInt32, {0, 2147483647, -2147483648.0}},
        ConvertCase{"wraps", "[256, 257, -1, 511.9]", "uint8,wrap", halblocks::kUint8, {0, 1, 255, 255}},
        ConvertCase{"wraps_signed", "[128, -129, 65535]", "int8, wrap", halblocks::kInt8, {-128, 127, -1}},
        ConvertCase{"wrap_nan", "[.nan]", "uint16,wrap", halblocks::kUint16, {0}},
        ConvertCase{"uint32_range", "[4294967295, 4294967296]", "uint32", halblocks::kUint32, {4294967295.0, 4294967295.0}},
        ConvertCase{"to_single", "[0.5, 1e300, .nan]", "single", halblocks::kSingle, {0.5, 3.4028234663852886e38, kNaN}},
        ConvertCase{"to_boolean", "[0, 2, -0.5]", "boolean", halblocks::kBoolean, {0, 1, 1}},
        ConvertCase{"to_double", "[1.25]", "double", halblocks::kDouble, {1.25}}),
    [](const testing::TestParamInfo<ConvertCase>& info) { return info.param.name; });

TEST(StdConvert, TakesAnyInputType) {
    // A uint16 status-sized value into a uint32 port: fs.out1 cannot feed rec.in1 without it.
    Built b = build(R"(
steps: 2
blocks:
  fs: {block: blk_file_access, widths: {out0: 4}, inputs: {in0: "/", in1: 1, in2: 0, in3: 0, in4: 0}}
  len: {block: std_convert, params: [uint32]}
  rec: {block: blk_recorder, widths: {out0: 5}, inputs: {in0: 0}}
connections: [fs.out1 -> len.in0, len.out0 -> rec.in1]
log: [len.out0, rec.out0]
)");
    b.sim->start();
    b.sim->step();
    // The conversion sets the type of its output from the parameter, whatever type feeds it; the
    // value 4 passes through unchanged.
    EXPECT_EQ(typeOf(*b.sim, "len.out0"), halblocks::kUint32);
    EXPECT_EQ(values(*b.sim, "len.out0"), std::vector<double>({4}));
    EXPECT_EQ(values(*b.sim, "rec.out0"), std::vector<double>({4, 0, 0, 0, 4}));
    b.sim->terminate();
}

// Output k is the input of step k-1, and step 0 gives the initial value. The first model follows a
// changing input over four steps; the second looks at the two short forms of the initial value, a
// single number and none.
TEST(StdUnitDelay, GivesLastStepsInputAndItsInitialValue) {
    Built b = build(R"(
steps: 4
blocks:
  d: {block: std_unit_delay, params: ["int32:7,8"], widths: {in0: 2}, inputs: {in0: {steps: [[1, 2], [3, 4], [5, 6]]}}}
  one: {block: std_unit_delay, params: ["double:9"], widths: {in0: 2}, inputs: {in0: 5}}
  none: {block: std_unit_delay, params: ["double:"], widths: {in0: 1}, inputs: {in0: 5}}
log: [d.out0, one.out0, none.out0]
)");
    b.sim->start();
    // The first row is the initial value; the input's rows follow one step late, so [5, 6], given
    // at step 2, appears at step 3.
    const std::vector<std::vector<double>> expected = {{7, 8}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& row : expected) {
        b.sim->step();
        // step() has already moved the index on, hence the - 1 to name the step just run.
        EXPECT_EQ(values(*b.sim, "d.out0"), row) << "step " << b.sim->stepIndex() - 1;
    }
    // The initial values are of class int32, yet the port is double: their class does not decide
    // the port's type.
    EXPECT_EQ(typeOf(*b.sim, "d.out0"), halblocks::kDouble) << "the input's type, defaulted";
    b.sim->terminate();
    Built c = build(R"(
blocks:
  one: {block: std_unit_delay, params: ["uint8:9"], widths: {in0: 2}, inputs: {in0: 5}}
  none: {block: std_unit_delay, params: ["double:"], widths: {in0: 1}, inputs: {in0: 5}}
log: [one.out0, none.out0]
)");
    c.sim->start();
    c.sim->step();
    EXPECT_EQ(values(*c.sim, "one.out0"), std::vector<double>({9, 9})) << "one value for every element";
    EXPECT_EQ(values(*c.sim, "none.out0"), std::vector<double>({0})) << "empty means 0";
    // The second step shows the input, so the 0 before it was the initial value and not a port
    // left unwritten.
    c.sim->step();
    EXPECT_EQ(values(*c.sim, "none.out0"), std::vector<double>({5}));
    c.sim->terminate();
}

// Initial values, one per element, make the ports that wide: an input that nothing else
// sizes (grounded, or a number for every element) takes that width from the default, as
// describe --defaults shows it.
TEST(StdUnitDelay, InitialValuesSizeAnInputNothingElseSizes) {
    Built b = build(R"(
steps: 2
blocks:
  grounded: {block: std_unit_delay, params: ["int32:7,8"]}
  scalar: {block: std_unit_delay, params: ["double:1,2,3"], inputs: {in0: 5}}
log: [grounded.out0, scalar.out0]
)");
    // Read before start(), because the widths are settled once the model is built. The two and
    // three initial values give 2 and 3.
    EXPECT_EQ(b.sim->instance("grounded").record().inputs()[0].width, 2);
    EXPECT_EQ(b.sim->instance("scalar").record().inputs()[0].width, 3);
    b.sim->start();
    b.sim->step();
    EXPECT_EQ(values(*b.sim, "grounded.out0"), std::vector<double>({7, 8}));
    EXPECT_EQ(values(*b.sim, "scalar.out0"), std::vector<double>({1, 2, 3}));
    b.sim->step();
    // A grounded input reads as zeros, so after the initial values the delay gives 0 for both
    // elements.
    EXPECT_EQ(values(*b.sim, "grounded.out0"), std::vector<double>({0, 0}));
    // The single number 5 was spread over the three elements that the initial values asked for.
    EXPECT_EQ(values(*b.sim, "scalar.out0"), std::vector<double>({5, 5, 5}));
    b.sim->terminate();

    // describe gets no --propose here, so the width 2 can come only from the two initial values.
    const CommandResult described =
        runHalsim({"describe", "std_unit_delay", "--param", "double:1,2", "--defaults", "--json"});
    ASSERT_EQ(described.status, 0) << described.err;
    const auto sheet = nlohmann::json::parse(described.out);
    EXPECT_EQ(sheet["inputs"][0]["width"], 2);
    EXPECT_EQ(sheet["outputs"][0]["width"], 2);
}

// A counter: the delay's output feeds a formula that feeds the delay.  Without the delay's
// missing direct feedthrough this loop would be refused; wherever the host places the
// delay in the run order, output k is the formula's value of step k-1.
TEST(StdUnitDelay, BreaksAnAlgebraicLoop) {
    // The same loop with its two blocks declared in either order, so the result cannot depend on
    // which comes first in the model.
    for (const char* order : {"  d: {block: std_unit_delay, params: ['double:0']}\n  inc: {block: std_expr, params: ['in0 + 1']}\n",
                              "  inc: {block: std_expr, params: ['in0 + 1']}\n  d: {block: std_unit_delay, params: ['double:0']}\n"}) {
        Built b = build(std::string("steps: 4\nblocks:\n") + order +
                        "  w: {block: std_constant, params: ['double:0']}\n"
                        "connections: [d.out0 -> inc.in0, inc.out0 -> d.in0]\nlog: [d.out0, inc.out0]\n");
        b.sim->start();
        // Traced: step 0 gives d = 0 and inc = 1, step 1 gives d = 1 and inc = 2, and so on up to
        // 3 and 4. The counter is a double so that it compares directly with the values.
        for (double k = 0; k < 4; ++k) {
            b.sim->step();
            EXPECT_EQ(values(*b.sim, "d.out0"), std::vector<double>({k})) << order;
            EXPECT_EQ(values(*b.sim, "inc.out0"), std::vector<double>({k + 1})) << order;
        }
        b.sim->terminate();
    }
}

TEST(StdExpr, EvaluatesElementByElementInDouble) {
    Built b = build(R"(
blocks:
  e: {block: std_expr, params: ["char:in0 == 0 ? in1 + in2 : in1 * in2"], inputs: {in0: [0, 1, 0], in1: [1, 2, 3], in2: [10, 20, 30]}}
  u: {block: std_expr, params: ["char:in1 / 2"], inputs: {in0: [0, 0], in1: [7, 9]}}
  s: {block: std_expr, params: ["char:sin(in0)^2 + cos(in0)^2"], widths: {in0: 1}, inputs: {in0: 0.3}}
log: [e.out0, u.out0, s.out0]
)");
    // The number of input ports follows from the formula. u names just in1 and still gets in0,
    // which the model has to feed.
    EXPECT_EQ(b.sim->instance("e").record().inputs().size(), 3u);
    EXPECT_EQ(b.sim->instance("u").record().inputs().size(), 2u) << "as many inputs as the highest it names";
    b.sim->start();
    b.sim->step();
    // The condition is decided for each element: 1 + 10 = 11 where in0 is 0, then 2 * 20 = 40,
    // then 3 + 30 = 33.
    EXPECT_EQ(values(*b.sim, "e.out0"), std::vector<double>({11, 40, 33}));
    EXPECT_EQ(typeOf(*b.sim, "e.out0"), halblocks::kDouble);
    // Division is in floating point, so 7 / 2 is 3.5 and not 3.
    EXPECT_EQ(values(*b.sim, "u.out0"), std::vector<double>({3.5, 4.5}));
    // Sine and cosine round, so the sum may miss 1 by the last bits; EXPECT_DOUBLE_EQ allows four
    // units in the last place. at() throws on an empty result instead of reading past its end.
    EXPECT_DOUBLE_EQ(values(*b.sim, "s.out0").at(0), 1.0);
    b.sim->terminate();
}

// Inputs of two and three elements cannot be paired, so the model is refused, and nothing is cut
// or repeated to make them fit.
TEST(StdExpr, InputsOfOneWidth) {
    useTestModules();
    TempDir dir;
    const CommandResult r = runHalsim({"run", dir.write("m.yaml", "blocks:\n  e: {block: std_expr, params: ['in0 + in1'], "
                                                                  "inputs: {in0: [1, 2], in1: [1, 2, 3]}}\n")});
    EXPECT_EQ(r.status, 2) << r.err;
    // One newline means one line of message, with no second error following from the first.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Each parameter a standard block refuses: one line naming the instance and the fix, exit 2.
struct BadParam {
    std::string name;
    std::string instance;  // the model's one block
    // Pieces of the message, each of which must occur somewhere in standard error; their order is
    // not checked.
    std::vector<std::string> says;
};
void PrintTo(const BadParam& c, std::ostream* os) { *os << c.name; }

class StdBadParameter : public testing::TestWithParam<BadParam> {};

TEST_P(StdBadParameter, OneLineAndExitTwo) {
    const BadParam& c = GetParam();
    TempDir dir;
    const CommandResult r = runHalsim({"run", dir.write("bad.yaml", "blocks:\n  x: " + c.instance + "\n")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // EXPECT in a loop reports each missing piece, together with the message that was printed
    // instead.
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin: " << r.err;
}

// The cases go by block: std_convert, std_expr, std_constant, std_unit_delay, and last a bare
// number, which the model's reader refuses with a position in the file. In delay_wrong_count three
// initial values meet a width of 2, so the output would be 3 wide where 2 is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, StdBadParameter,
    testing::Values(
        BadParam{"convert_unknown_type", "{block: std_convert, params: [uint33], inputs: {in0: [1]}}",
                 {"x (std_convert)", "'uint33' is not a data type", "uint32"}},
        BadParam{"convert_bad_suffix", "{block: std_convert, params: ['uint8,clip'], inputs: {in0: [1]}}",
                 {"'clip' after the type is not 'wrap'"}},
        BadParam{"convert_wrap_single", "{block: std_convert, params: ['single,wrap'], inputs: {in0: [1]}}",
                 {"x (std_convert)", ",wrap wraps the integer types only (int8 to uint32), not single: drop ,wrap"}},
        BadParam{"convert_wrap_boolean", "{block: std_convert, params: ['boolean, wrap'], inputs: {in0: [1]}}",
                 {"not boolean: drop ,wrap"}},
        BadParam{"convert_wrap_double", "{block: std_convert, params: ['double,wrap'], inputs: {in0: [1]}}",
                 {"not double: drop ,wrap"}},
        BadParam{"convert_number_class", "{block: std_convert, params: ['double:1'], inputs: {in0: [1]}}",
                 {"x (std_convert)", "parameter 1 is of class double: give a text"}},
        BadParam{"expr_does_not_parse", "{block: std_expr, params: ['in0 +* 2'], inputs: {in0: [1]}}",
                 {"x (std_expr)", "the formula 'in0 +* 2' does not parse"}},
        BadParam{"expr_unknown_name", "{block: std_expr, params: ['in0 + speed'], inputs: {in0: [1]}}",
                 {"names 'speed', which is no input", "in0 to in7"}},
        BadParam{"expr_empty", "{block: std_expr, params: ['char:'], inputs: {in0: [1]}}",
                 {"x (std_expr)", "parameter 1 is empty: give a text"}},
        BadParam{"constant_text", "{block: std_constant, params: ['char:abc']}",
                 {"x (std_constant)", "parameter 1 is of class char: give numbers of one class, e.g. double:0.5"}},
        BadParam{"constant_empty", "{block: std_constant, params: ['uint8:']}",
                 {"x (std_constant)", "parameter 1 is empty: give numbers of one class"}},
        BadParam{"constant_complex", "{block: std_constant, params: ['int16+complex:1']}",
                 {"x (std_constant)", "parameter 1 is complex: give numbers of one class"}},
        BadParam{"delay_wrong_count", "{block: std_unit_delay, params: ['double:1,2,3'], widths: {in0: 2}, inputs: {in0: 0}}",
                 {"x (std_unit_delay) refuses the width 2 for in0", "output 0 is 3 wide, not 2"}},
        BadParam{"delay_text", "{block: std_unit_delay, params: ['char:a'], widths: {in0: 1}, inputs: {in0: 0}}",
                 {"x (std_unit_delay)", "parameter 1 is of class char", "or none (double:)"}},
        BadParam{"bare_number", "{block: std_constant, params: [5]}",
                 {"bad.yaml:2:", "the parameter 5 is a bare number", "uint8:5", "\"5\""}}),
    [](const testing::TestParamInfo<BadParam>& info) { return info.param.name; });

}  // namespace

namespace {

// Each connection a standard block refuses at sizing: one line naming the connection, the type
// and the fix, exit 2.  A bus it cannot read and an initial value its port's type cannot hold.
struct BadModel {
    std::string name;
    // The model without its first line: the test puts steps: 1 in front, which moves each line
    // number by one.
    std::string model;
    std::vector<std::string> says;
};
void PrintTo(const BadModel& c, std::ostream* os) { *os << c.name; }

class StdRefusedConnection : public testing::TestWithParam<BadModel> {};

TEST_P(StdRefusedConnection, OneLineAndExitTwo) {
    const BadModel& c = GetParam();
    useTestModules();
    TempDir dir;
    const CommandResult r = runHalsim({"run", dir.write("bad.yaml", "steps: 1\n" + c.model)});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << "missing: " << s << "\nin: " << r.err;
}

// Both texts end inside the blocks list, so a case can add its own instance, indented by two
// spaces, before it starts the connections. kEcho supplies a bus at ec.out0 and kByte a uint8 at
// c.out0.
const std::string kEcho = "blocks:\n  ec: {block: blk_test_bus_echo, inputs: {in0: {field1: 7, id: 300}, in1: {}}}\n";
const std::string kByte = "blocks:\n  c: {block: std_constant, params: ['uint8:9']}\n";

// The port's type sets the limit, not the parameter's class: 200 is a valid int16 but is refused
// for an int8 port that ends at 127. 2.5 lies within uint8's range and is refused for its
// fraction. One bad value among several is enough, and the message names it. In
// delay_bus_downstream the bus arrives from the block after the delay, so the refusal is for out0
// and not in0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StdRefusedConnection,
    testing::Values(
        BadModel{"convert_bus", kEcho + "  x: {block: std_convert, params: [double]}\nconnections: [ec.out0 -> x.in0]\n",
                 {"bad.yaml:5:", "'ec.out0 -> x.in0'", "x (std_convert) refuses", "for in0", "not a bus"}},
        BadModel{"expr_bus", kEcho + "  x: {block: std_expr, params: ['in0 + 1']}\nconnections: [ec.out0 -> x.in0]\n",
                 {"x (std_expr) refuses", "not a bus", "connect a port of a built-in type"}},
        BadModel{"expr_bus_second_input",
                 kEcho + "  x: {block: std_expr, params: ['in0 + in1'], inputs: {in0: 1}}\nconnections: [ec.out0 -> x.in1]\n",
                 {"x (std_expr) refuses", "for in1", "not a bus"}},
        BadModel{"delay_bus",
                 "blocks:\n  rx: {block: blk_can_rx, params: ['uint8:1']}\n  x: {block: std_unit_delay, params: ['double:0']}\n"
                 "connections: [rx.out0 -> x.in0]\n",
                 {"x (std_unit_delay) refuses", "for in0", "not a bus"}},
        BadModel{"delay_bus_downstream",
                 "blocks:\n  x: {block: std_unit_delay, params: ['double:0'], inputs: {in0: 0}}\n"
                 "  ec: {block: blk_test_bus_echo, inputs: {in1: {}}}\nconnections: [x.out0 -> ec.in0]\n",
                 {"x (std_unit_delay) refuses", "for out0", "not a bus"}},
        BadModel{"delay_initial_above_range",
                 kByte + "  x: {block: std_unit_delay, params: ['double:300.7']}\nconnections: [c.out0 -> x.in0]\n",
                 {"x (std_unit_delay) refuses uint8", "the initial value 300.7", "uint8", "0 to 255"}},
        BadModel{"delay_initial_below_range",
                 kByte + "  x: {block: std_unit_delay, params: ['int32:-5']}\nconnections: [c.out0 -> x.in0]\n",
                 {"the initial value -5", "uint8"}},
        BadModel{"delay_initial_not_whole",
                 kByte + "  x: {block: std_unit_delay, params: ['double:2.5']}\nconnections: [c.out0 -> x.in0]\n",
                 {"the initial value 2.5", "uint8"}},
        BadModel{"delay_initial_one_of_several",
                 "blocks:\n  c: {block: std_constant, params: ['int8:1,2,3']}\n"
                 "  x: {block: std_unit_delay, params: ['int16:1,200,3']}\nconnections: [c.out0 -> x.in0]\n",
                 {"the initial value 200", "int8", "-128 to 127"}}),
    [](const testing::TestParamInfo<BadModel>& info) { return info.param.name; });

// The initial values a port's type holds are given out unchanged at step 0.
TEST(StdUnitDelay, InitialValuesInRangeOfThePortType) {
    // The accepted side of the range checks above: 255 and 0 are the two ends of uint8, and
    // 3.4028234663852886e+38 is the largest finite single. Each is given as a double and must pass
    // through the narrower port unchanged.
    Built b = build(R"(
blocks:
  c: {block: std_constant, params: ["uint8:1,2"]}
  d: {block: std_unit_delay, params: ["double:255,0"]}
  s: {block: std_constant, params: ["single:1"]}
  f: {block: std_unit_delay, params: ["double:3.4028234663852886e+38"]}
connections: [c.out0 -> d.in0, s.out0 -> f.in0]
log: [d.out0, f.out0]
)");
    b.sim->start();
    b.sim->step();
    // The type came from the connected constant, although the initial values were given as double.
    EXPECT_EQ(typeOf(*b.sim, "d.out0"), halblocks::kUint8);
    EXPECT_EQ(values(*b.sim, "d.out0"), std::vector<double>({255, 0}));
    EXPECT_EQ(values(*b.sim, "f.out0"), std::vector<double>({3.4028234663852886e+38}));
    b.sim->terminate();
}

}  // namespace
