// The model reader on the YAML forms where a reader could plausibly go its own way: duplicate
// keys, merge keys, anchors and aliases (marks, sharing, an alias inside its own anchor), tags,
// nulls in their spellings, empty and several documents, block scalars, complex keys.  Each
// case gives the whole outcome: the refusal's line, or every field and mark of the model read.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "halhost/host_error.hpp"
#include "halhost/model.hpp"

namespace {

using halhost::StimulusValue;

// Feeds short YAML texts to the model reader and the stimulus reader and compares the whole
// result, flattened to one string, with an expected string. outcome() and stimulusOutcome() call
// the reader, then print what it returned through dumpValue() and markText(), or the message of
// the InputError it threw. Each table row pairs an input with its string, and the two
// parameterized suites run one test for each row. Because whole strings are compared, even a
// changed blank or field order in these printers alters what the rows have to say.
std::string markText(const halhost::SourceMark& m) {
    if (!m.origin.empty()) return "@" + m.origin;
    return "@" + std::to_string(m.line) + ":" + std::to_string(m.column);
}

// Appends one value to out and calls itself for whatever a list or an element map holds, so nested
// values print in place. The mark comes last, after the closing bracket: [2, 3] written at 3:43
// gives list[num(2=2)@3:44 num(3=3)@3:47 ]@3:43.
void dumpValue(std::ostringstream& out, const StimulusValue& v) {
    // There is no default branch, so a kind added to the enum would print as nothing but its mark
    // until it gets a case here.
    switch (v.kind) {
    // Both the text as written and the number read from it are printed, so a row pins the
    // conversion: 0x10 gives num(0x10=16) and 1e-400, too small for a double, gives num(1e-400=0).
    // The stream keeps its default six significant digits, so numbers that differ only beyond
    // those print alike.
    case StimulusValue::Kind::kNumber: out << "num(" << v.text << "=" << v.number << ")"; break;
    case StimulusValue::Kind::kText: out << "text(" << v.text << ")"; break;
    case StimulusValue::Kind::kList:
        out << "list[";
        // The comma operator puts both steps into the unbraced loop body, so a blank follows each
        // item, the last one included. That is why the expected strings have a blank before the
        // closing bracket.
        for (const auto& item : v.items) dumpValue(out, item), out << " ";
        out << "]";
        break;
    case StimulusValue::Kind::kElements:
        out << "elems{";
        // The commas also fix the order: the name is written before the call that prints its
        // value. Elements appear in the order they are stored, and the row for {red: 1, blue: [2,
        // 3]} expects red first, so sorting them by name would fail it.
        for (const auto& e : v.elements) out << e.name << ":", dumpValue(out, e.value), out << " ";
        out << "}";
        break;
    }
    out << markText(v.mark);
}

// Everything parseModel() gives, marks included, or "error: <the message>".
std::string outcome(const std::string& text) {
    // Declared before the try so that the printing below can use it. Only the parse is guarded: an
    // exception of another type, or one thrown while printing, reaches the test framework instead
    // of passing for a refusal.
    halhost::Model model;
    try {
        // The second argument is the file name that messages begin with, as in m.yaml:2:1. A text
        // without a model key is expected to come back named m, the file name without its
        // extension, while json_form sets the key and gets j.
        model = halhost::parseModel(text, "m.yaml");
    } catch (const halhost::InputError& e) {
        // The prefix keeps the two results apart, since a model that was read prints a string
        // starting with name=.
        return std::string("error: ") + e.what();
    }
    std::ostringstream out;
    out << "name=" << model.name << " steps=" << model.steps;
    // The step size is optional, and its mark is printed only along with it. Without the key the
    // first line ends after the steps, as in name=m steps=10, where 10 is what the rows expect
    // when steps is not written.
    if (model.stepSize) out << " step_size=" << *model.stepSize << markText(model.stepSizeMark);
    for (const auto& b : model.blocks) {
        // Three places are printed for a block: its name, its block value and its params. With no
        // params key the third repeats the place of the name, as in a@2:3 followed by
        // params@2:3=[]. An aliased body keeps the places of the anchored text, so only the name's
        // mark differs between a, b and c in that row.
        out << "\n" << b.name << markText(b.mark) << " block=" << b.block << markText(b.blockMark) << " params"
            << markText(b.paramsMark) << "=[";
        // Each parameter is closed by a semicolon, so an empty list prints [] and a list with one
        // empty text would print [;]. It also makes a trailing newline visible: the folded scalar
        // in quoted_and_tagged_params ends in a newline before its semicolon.
        for (const auto& p : b.params) out << p << ";";
        out << "]";
        // The mark of a width is the place of the port name, 3:33 for out0 in the row with quoted
        // numbers. A refused width is reported at its value instead: for out0: -1 the name starts
        // at column 33 and the error names column 39.
        for (const auto& w : b.widths) out << " width " << w.port.text() << "=" << w.width << markText(w.mark);
        for (const auto& in : b.inputs) {
            // An input has two marks, the port name's and then the stimulus value's: in0: 1e-400
            // at column 26 would have its value at column 31. They can lie on different lines, as
            // in0@3:41@2:66 shows for an alias, whose value is marked where the anchored list was
            // written.
            out << " input " << in.port.text() << markText(in.mark) << (in.stimulus.perStep ? " per-step" : "")
                << markText(in.stimulus.mark) << " {";
            // The per-step flag is expected for both the steps form and the times and values form,
            // so the times tell them apart. With times: [0, 1] the output starts t0 t1, and with
            // steps: [4] it goes straight to the values.
            for (const auto& t : in.stimulus.times) out << "t" << t << " ";
            // A plain stimulus is held here as a single entry. So in0: [1, 2] prints one list
            // value, while {steps: [1, 2]} prints two separate numbers and the per-step flag.
            for (const auto& s : in.stimulus.steps) dumpValue(out, s), out << " ";
            // The path and the column are printed without marks of their own. In the row where the
            // column is an alias of the path, both come out as r.csv.
            if (in.stimulus.recorded) out << "csv(" << in.stimulus.recorded->path << "," << in.stimulus.recorded->column << ")";
            out << "}";
        }
    }
    for (const auto& c : model.connections) out << "\nconn " << c.from.text() << "->" << c.to.text() << markText(c.mark);
    // The word log is printed whenever the optional holds a list, even an empty one, so a model
    // without a log and a model with an empty log give different strings.
    if (model.log) {
        out << "\nlog";
        for (const auto& l : *model.log) out << " " << l.signal.text() << markText(l.mark);
    }
    return out.str();
}

// One row of either table. The members point at string literals, which live as long as the
// program, so gtest can copy rows without any question of ownership.
struct ReaderCase {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters, digits and underscores only; gtest rejects other names.
    const char* name;
    // Turned into a std::string on the call, so the input ends at the first zero byte.
    const char* text;
    // Compared by content, because the other side of EXPECT_EQ is a std::string.
    const char* expected;
};

// gtest finds this overload through the namespace of ReaderCase when it prints a parameter, so the
// two must stay together. Without it a failure would show the raw bytes of the struct, which are
// mere pointers.
void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

const ReaderCase kCases[] = {
    {"plain_block_form", "steps: 3\nblocks:\n  a:\n    block: std_constant\n    params: ['double:1']\nlog: [a.out0]\n",
     "name=m steps=3\na@3:3 block=std_constant@4:12 params@5:13=[double:1;]\nlog a.out0@6:7"},
    {"duplicate_top_key", "steps: 1\nsteps: 2\nblocks: {a: {block: x}}\n",
     "error: m.yaml:2:1: key 'steps' appears twice in the model: keep one"},
    {"duplicate_instance", "blocks:\n  a: {block: x}\n  a: {block: y}\n",
     "error: m.yaml:3:3: instance 'a' is defined twice: rename one"},
    {"duplicate_key_in_instance", "blocks:\n  a: {block: x, block: y}\n",
     "error: m.yaml:2:17: key 'block' appears twice in instance 'a': keep one"},
    {"duplicate_element", "blocks:\n  a: {block: x, inputs: {in0: {red: 1, red: 2}}}\n",
     "error: m.yaml:2:40: element 'red' appears twice: keep one"},
    {"duplicate_times_is_an_element_map", "blocks:\n  a: {block: x, inputs: {in0: {times: [0], times: [1]}}}\n",
     "error: m.yaml:2:44: element 'times' appears twice: keep one"},
    {"merge_key_is_a_plain_key",
     "base: &b {block: x}\nblocks:\n  a:\n    <<: *b\n    params: []\n",
     "error: m.yaml:1:1: unknown key 'base' in the model: use model, steps, step_size, blocks, connections, log"},
    {"merge_key_in_an_instance", "blocks:\n  a: &b {block: x}\n  c:\n    <<: *b\n",
     "error: m.yaml:4:5: unknown key '<<' in instance 'c': use block, params, widths, inputs"},
    {"aliased_instance_body_keeps_its_marks",
     "blocks:\n  a: &body\n    block: std_convert\n    params: [double]\n  b: *body\n  c: *body\n",
     "name=m steps=10\na@2:3 block=std_convert@3:12 params@4:13=[double;]\nb@5:3 block=std_convert@3:12 "
     "params@4:13=[double;]\nc@6:3 block=std_convert@3:12 params@4:13=[double;]"},
    {"aliased_scalar_and_list",
     "blocks:\n  a: {block: &k std_expr, params: [&p 'char:in0'], inputs: {in0: &l [1, 0x10, .inf]}}\n"
     "  b: {block: *k, params: [*p], inputs: {in0: *l, in1: *p}}\n",
     "name=m steps=10\na@2:3 block=std_expr@2:14 params@2:35=[char:in0;] input in0@2:61@2:66 {list[num(1=1)@2:70 num(0x10=16)@2:73 num(.inf=inf)@2:79 ]@2:66 }\nb@3:3 block=std_expr@2:14 params@3:26=[char:in0;] input in0@3:41@2:66 {list[num(1=1)@2:70 num(0x10=16)@2:73 num(.inf=inf)@2:79 ]@2:66 } input in1@3:50@2:36 {text(char:in0)@2:36 }"},
    {"aliased_key", "blocks:\n  &n a: {block: x}\nlog: [a.out0]\nconnections: [*n]\n",
     "error: m.yaml:2:3: malformed connection 'a': write 'a.outK -> b.inJ', e.g. fs.out0 -> nvm.in0"},
    {"alias_inside_its_own_anchor", "blocks:\n  a: {block: x, params: &p [*p]}\n",
     "error: m.yaml:2:25: expected a single value here: a parameter is CLASS:VALUES or a bare word, e.g. uint8:1,2"},
    {"alias_to_a_map_inside_itself", "blocks:\n  a: {block: x, inputs: {in0: &s {e: *s}}}\n",
     "error: m.yaml:2:31: element 'e' takes a number, a text or a list"},
    {"unknown_alias", "blocks:\n  a: {block: *nope}\n",
     "error: m.yaml:2:14: YAML syntax error: the referenced anchor is not defined: fix the model file"},
    {"anchor_redefined", "blocks:\n  a: {block: &k one}\n  b: {block: &k two}\n  c: {block: *k}\n",
     "name=m steps=10\na@2:3 block=one@2:14 params@2:3=[]\nb@3:3 block=two@3:14 params@3:3=[]\nc@4:3 block=two@3:14 "
     "params@4:3=[]"},
    {"quoted_and_tagged_params",
     "blocks:\n  a:\n    block: x\n    params:\n      - '5'\n      - \"6\"\n      - ! 7\n      - |-\n        lit\n      - >\n        folded\n",
     "name=m steps=10\na@2:3 block=x@3:12 params@5:7=[5;6;7;lit;folded\n;]"},
    {"str_tag_is_not_quoting", "blocks:\n  a: {block: x, params: [!!str 5]}\n",
     "error: m.yaml:2:26: the parameter 5 is a bare number: write uint8:5 (or another CLASS:5) for the number, or \"5\" "
     "for its text"},
    {"quoted_number_stimulus_is_text", "blocks:\n  a: {block: x, inputs: {in0: '5', in1: ! 6, in2: !!int 7}}\n",
     "name=m steps=10\na@2:3 block=x@2:14 params@2:3=[] input in0@2:26@2:31 {text(5)@2:31 } input in1@2:36@2:41 "
     "{text(6)@2:41 } input in2@2:46@2:51 {num(7=7)@2:51 }"},
    // Quoted or not, a count, a width and a step size are numbers alike.
    {"quoted_step_size_steps_and_width",
     "step_size: '0.5'\nsteps: \"3\"\nblocks: {a: {block: x, widths: {out0: '4'}, inputs: {in0: {times: ['0'], values: [1]}}}}\n",
     "name=m steps=3 step_size=0.5@1:12\na@3:10 block=x@3:21 params@3:10=[] width out0=4@3:33 input in0@3:54 per-step@3:59 {t0 num(1=1)@3:83 }"},
    {"quoted_step_size_still_a_number", "step_size: 'fast'\nblocks: {a: {block: x}}\n",
     "error: m.yaml:1:12: 'step_size' is 'fast': give the step in seconds, a number greater than 0, e.g. step_size: 0.01"},
    {"width_negative", "blocks: {a: {block: x, widths: {out0: -1}}}\n",
     "error: m.yaml:1:39: the width of out0 is '-1': give a whole number from 1 to 16777216"},
    {"width_zero", "blocks: {a: {block: x, widths: {out0: 0}}}\n",
     "error: m.yaml:1:39: the width of out0 is '0': give a whole number from 1 to 16777216"},
    {"width_plus_sign", "blocks: {a: {block: x, widths: {out0: +5}}}\n",
     "error: m.yaml:1:39: the width of out0 is '+5': give a whole number from 1 to 16777216"},
    {"null_stimulus_tilde", "blocks:\n  a: {block: x, inputs: {in0: ~}}\n",
     "error: m.yaml:2:31: a stimulus value is missing here: give a number, a text or a list"},
    {"null_stimulus_word", "blocks:\n  a: {block: x, inputs: {in0: Null}}\n",
     "error: m.yaml:2:31: a stimulus value is missing here: give a number, a text or a list"},
    {"null_stimulus_empty", "blocks:\n  a:\n    block: x\n    inputs:\n      in0:\n      in1: 1\n",
     "error: m.yaml:6:7: a stimulus value is missing here: give a number, a text or a list"},
    {"null_list_item", "blocks:\n  a: {block: x, inputs: {in0: [1, null]}}\n",
     "error: m.yaml:2:35: a list stimulus holds numbers only, e.g. [1, 2, 3]"},
    {"quoted_and_tagged_nulls_are_text", "blocks:\n  a: {block: x, inputs: {in0: 'null', in1: !!null ~}}\n",
     "name=m steps=10\na@2:3 block=x@2:14 params@2:3=[] input in0@2:26@2:31 {text(null)@2:31 } input in1@2:39@2:44 {text(~)@2:44 }"},
    {"null_steps", "steps:\nblocks: {a: {block: x}}\n",
     "error: m.yaml:2:1: expected a single value here: 'steps' is a whole number"},
    {"null_key", "~: 1\nblocks: {a: {block: x}}\n", "error: m.yaml:1:1: expected a single value here: keys are plain names"},
    {"null_blocks", "blocks:\n",
     "error: m.yaml:2:1: the model needs 'blocks': a map from instance name to {block: blk_..., params: [...]}"},
    {"complex_key", "blocks:\n  ? [a]\n  : {block: x}\n",
     "error: m.yaml:2:5: expected a single value here: instance names are plain names"},
    {"empty_document", "", "error: m.yaml: a model is a map with the keys model, steps, step_size, blocks, connections and log"},
    {"comment_only_document", "# nothing\n",
     "error: m.yaml: a model is a map with the keys model, steps, step_size, blocks, connections and log"},
    {"null_document", "--- ~\n",
     "error: m.yaml:1:5: a model is a map with the keys model, steps, step_size, blocks, connections and log"},
    {"scalar_document", "hello\n",
     "error: m.yaml:1:1: a model is a map with the keys model, steps, step_size, blocks, connections and log"},
    // A document after the first is refused where it starts, before what it holds is read.
    {"second_document_refused", "blocks: {a: {block: x}}\n---\n{ bad: [\n",
     "error: m.yaml:2:1: a second YAML document starts here, and a model file holds one: remove this '---' and what follows, or put it in a file of its own"},
    {"second_document_start", "---\nblocks: {a: {block: x}}\n--- 5\n",
     "error: m.yaml:3:1: a second YAML document starts here, and a model file holds one: remove this '---' and what follows, or put it in a file of its own"},
    {"second_document_empty", "blocks: {a: {block: x}}\n...\n  ---\n",
     "error: m.yaml:3:3: a second YAML document starts here, and a model file holds one: remove this '---' and what follows, or put it in a file of its own"},
    {"document_end_marker", "---\nblocks: {a: {block: x}}\n...\n# done\n",
     "name=m steps=10\na@2:10 block=x@2:21 params@2:10=[]"},
    {"per_step_and_by_time",
     "step_size: 0.5\nblocks:\n  a: {block: x, inputs: {in0: {steps: [1, [2, 3]]}, in1: {times: [0, 1], values: "
     "[a, {e: 1}]}, in2: {'steps': [4]}}}\n",
     "name=m steps=10 step_size=0.5@1:12\na@3:3 block=x@3:14 params@3:3=[] input in0@3:26 per-step@3:31 {num(1=1)@3:40 list[num(2=2)@3:44 num(3=3)@3:47 ]@3:43 } input in1@3:53 per-step@3:58 {t0 t1 text(a)@3:83 elems{e:num(1=1)@3:90 }@3:86 } input in2@3:96 per-step@3:101 {num(4=4)@3:112 }"},
    {"recorded_with_aliased_path", "blocks:\n  a: {block: x, inputs: {in0: {csv: &f r.csv, column: *f}}}\n",
     "name=m steps=10\na@2:3 block=x@2:14 params@2:3=[] input in0@2:26@2:31 {csv(r.csv,r.csv)}"},
    {"block_list_connections_and_log",
     "blocks: {a: {block: x}, b: {block: y}}\nconnections:\n  - a.out0 -> b.in0\n  - \"a.out1 -> b.in1\"\nlog:\n  - "
     "b.out0\n  - a.in0\n",
     "name=m steps=10\na@1:10 block=x@1:21 params@1:10=[]\nb@1:25 block=y@1:36 params@1:25=[]\nconn "
     "a.out0->b.in0@3:5\nconn a.out1->b.in1@4:5\nlog b.out0@6:5 a.in0@7:5"},
    {"json_form", "{\"model\": \"j\", \"steps\": 2, \"blocks\": {\"a\": {\"block\": \"x\", \"params\": [\"uint8:1\"]}}}",
     "name=j steps=2\na@1:39 block=x@1:54 params@1:69=[uint8:1;]"},
    {"syntax_error_mark", "blocks:\n  a: {block: x\n  b: [\n",
     "error: m.yaml:3:4: YAML syntax error: end of map flow not found: fix the model file"},
    // A plain value in a number form: read as that number, or refused; never the bytes of its text.
    {"number_forms_read", "blocks:\n  a: {block: x, inputs: {in0: [0o17, 0x10, 1e-400, -0o7, .5]}}\n",
     "name=m steps=10\na@2:3 block=x@2:14 params@2:3=[] input in0@2:26@2:31 {list[num(0o17=15)@2:32 num(0x10=16)@2:38 num(1e-400=0)@2:44 num(-0o7=-7)@2:52 num(.5=0.5)@2:58 ]@2:31 }"},
    {"number_forms_quoted_and_words_are_text",
     "blocks:\n  a: {block: x, inputs: {in0: '0b11', in1: \"1e400\", in2: 1.2.3, in3: _1, in4: 0o8, in5: 12abc}}\n",
     "name=m steps=10\na@2:3 block=x@2:14 params@2:3=[] input in0@2:26@2:31 {text(0b11)@2:31 } input in1@2:39@2:44 {text(1e400)@2:44 } input in2@2:53@2:58 {text(1.2.3)@2:58 } input in3@2:65@2:70 {text(_1)@2:70 } input in4@2:74@2:79 {text(0o8)@2:79 } input in5@2:84@2:89 {text(12abc)@2:89 }"},
    {"number_beyond_double", "blocks:\n  a: {block: x, inputs: {in0: 1e400}}\n",
     "error: m.yaml:2:31: 1e400 is a number beyond the range of a double: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"1e400\") for its text"},
    {"number_beyond_double_in_a_list", "blocks:\n  a: {block: x, inputs: {in0: [1, -1e400]}}\n",
     "error: m.yaml:2:35: -1e400 is a number beyond the range of a double: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"-1e400\") for its text"},
    {"number_binary", "blocks:\n  a: {block: x, inputs: {in0: 0b11}}\n",
     "error: m.yaml:2:31: 0b11 is a binary number, which halsim does not read: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"0b11\") for its text"},
    {"number_underscore", "blocks:\n  a: {block: x, inputs: {in0: {steps: [1_0]}}}\n",
     "error: m.yaml:2:40: 1_0 is a number with '_' in it, which halsim does not read: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"1_0\") for its text"},
    {"number_underscore_hex", "blocks:\n  a: {block: x, inputs: {in0: {red: 0x1_0}}}\n",
     "error: m.yaml:2:37: 0x1_0 is a number with '_' in it, which halsim does not read: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"0x1_0\") for its text"},
    {"number_hex_beyond_64_bits", "blocks:\n  a: {block: x, inputs: {in0: 0x1ffffffffffffffff}}\n",
     "error: m.yaml:2:31: 0x1ffffffffffffffff is a number beyond 64 bits: write it in decimal (or 0x hex, 0o octal) within a double's range, or quote it (\"0x1ffffffffffffffff\") for its text"},
    {"parameter_number_form_unread", "blocks:\n  a: {block: x, params: [1e400]}\n",
     "error: m.yaml:2:26: the parameter 1e400 is a number beyond the range of a double, not a word: write CLASS:VALUES (uint8:..., double:...) for a number, or \"1e400\" for its text"},
    {"parameter_octal_is_a_bare_number", "blocks:\n  a: {block: x, params: [0o17]}\n",
     "error: m.yaml:2:26: the parameter 0o17 is a bare number: write uint8:15 (or another CLASS:15) for the number, or \"0o17\" for its text"},
    {"tabs_and_crlf", "steps: 2\r\nblocks:\r\n  a: {block: x}\r\n",
     "name=m steps=2\na@3:3 block=x@3:14 params@3:3=[]"},
};

// Holds no state: a test gets all it needs from GetParam(), so rows can run alone or in any order.
class ModelReader : public testing::TestWithParam<ReaderCase> {};

// Since outcome() turns a refusal into a string, accepted and refused rows share this one
// comparison.
TEST_P(ModelReader, ReadsAsBefore) { EXPECT_EQ(outcome(GetParam().text), GetParam().expected); }

// A row added to kCases becomes a test with no further change. The lambda replaces gtest's running
// numbers with the row's name, giving Forms/ModelReader.ReadsAsBefore/null_steps, so inserting a
// row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Forms, ModelReader, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

// A stimulus given on the command line is read by the same reader; every place is the option.
std::string stimulusOutcome(const std::string& text) {
    try {
        // Here the second argument serves as the origin. It comes back in the marks in place of
        // line and column, and the messages begin with it alone, as in error: --stim: the value is
        // missing.
        const halhost::Stimulus s = halhost::parseStimulus(text, "--stim");
        std::ostringstream out;
        // The stimulus's own mark comes first, followed by its values with theirs, so the text 3
        // gives @--stim num(3=3)@--stim and a closing blank.
        out << (s.perStep ? "per-step " : "") << markText(s.mark) << " ";
        for (const auto& v : s.steps) dumpValue(out, v), out << " ";
        // No blank follows this part, unlike the values above, so the recorded row ends at the
        // parenthesis.
        if (s.recorded) out << "csv(" << s.recorded->path << "," << s.recorded->column << ")";
        return out.str();
    } catch (const halhost::InputError& e) {
        return std::string("error: ") + e.what();
    }
}

// An empty text and a lone ~ are expected to give the same message, unlike in kCases, where the
// empty document has no place to name and the null document has 1:5. Messages that quote the input
// show a newline as a backslash and an n, so the message stays on one line.
const ReaderCase kStimulusCases[] = {
    {"number", "3", "@--stim num(3=3)@--stim "},
    {"list_with_alias", "[&a 1, *a]", "@--stim list[num(1=1)@--stim num(1=1)@--stim ]@--stim "},
    {"elements", "{red: 1, blue: [2, 3]}", "@--stim elems{red:num(1=1)@--stim blue:list[num(2=2)@--stim num(3=3)@--stim ]@--stim }@--stim "},
    {"per_step", "{steps: [1, '2']}", "per-step @--stim num(1=1)@--stim text(2)@--stim "},
    {"empty", "", "error: --stim: the value is missing: write a number, a text, [1, 2] or {element: 1}"},
    {"null", "~", "error: --stim: the value is missing: write a number, a text, [1, 2] or {element: 1}"},
    {"syntax_error", "[1, 2", "error: --stim: '[1, 2' is not a value: end of sequence flow not found: write a number, a text, [1, 2] or {element: 1}"},
    {"second_document_refused", "4\n--- [", "error: --stim: '4\\n--- [' holds more than one YAML document: give one value"},
    {"recorded", "{csv: r.csv, column: c}", "@--stim csv(r.csv,c)"},
};

// A separate suite, because its rows go through stimulusOutcome() and not outcome().
class StimulusReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(StimulusReader, ReadsAsBefore) { EXPECT_EQ(stimulusOutcome(GetParam().text), GetParam().expected); }

// The prefix Forms and row names such as second_document_refused occur in both tables. They do not
// clash, because the suite's name is part of the full test name.
INSTANTIATE_TEST_SUITE_P(Forms, StimulusReader, testing::ValuesIn(kStimulusCases),
                         [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.name); });

}  // namespace
