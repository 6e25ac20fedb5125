// A model file: block instances, their dialog parameters, widths and input stimuli, the
// connections between them and the signals to log.  YAML (JSON is accepted as YAML):
//
//   model: bench                  # top model name (what "rtwenvironmentmode" is asked about);
//                                 #   the file's stem when absent
//   steps: 6                      # default step count (10 when absent)
//   step_size: 0.01               # seconds per step (optional): the CSV gains a time column,
//                                 #   stimuli may be given by time, --stop-time works
//   blocks:
//     fs:
//       block: blk_file_access
//       params: []                # dialog parameters in the --param syntax
//       widths: {out0: 239}       # widths for dynamically sized ports nothing else settles
//       inputs:                   # stimulus for unconnected inputs
//         in0: "/0:"              # text: its bytes (zero-padded to the port's width)
//         in1: 3                  # a number: every element
//         in2: [0]                # a list: one value per element
//         in3: {steps: [0, 4, 5]} # one value (or list) per step; the last one holds
//         in4: {times: [0, 0.5], values: [0, 7]}  # by time (needs step_size): each value
//                                 #   from its time on (sample and hold); times rise from 0
//         in5: {csv: rec.csv, column: rpm}  # rows of a CSV file (path relative to the model
//                                 #   file); column NAME, or NAME[0], NAME[1], ... per element
//     led:
//       block: blk_led_color
//       params: [uint8:0]
//       inputs:
//         in0: {red: 255, blue: 9}  # a bus input: element -> value (a list for a counted
//                                   # element); elements not named are 0
//   connections:
//     - fs.out0 -> nvm.in0        # an output feeds one or more inputs
//   log: [fs.out0, nvm.in0]       # optional, outputs or inputs; default: every output
//
// Plain scalars that read as numbers are numbers (decimal, 0x hex, true/false, .nan, .inf);
// quoted ones are always text.  A map whose only key is `steps` is a per-step stimulus, one
// with exactly the keys `times` and `values` a stimulus by time, one with the key `csv` a
// recorded one.
// Loading checks the file's own structure strictly; everything that needs the blocks
// (port numbers, widths, types, bus elements) is checked when the model is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halhost/limits.hpp"
#include "halhost/port_ref.hpp"

namespace halhost {

// A place in the model file, 1-based; line 0 when unknown.  `origin` names where a thing came
// from instead when that is not the model file (a command-line option, a CSV file's column):
// messages then start with it.
struct SourceMark {
    int line = 0;
    int column = 0;
    std::string origin;
};

class CsvTable;  // recorded_input.hpp

struct StimulusElement;

// One value of a stimulus as written, before it meets its port.
struct StimulusValue {
    enum class Kind { kNumber, kText, kList, kElements };
    Kind kind = Kind::kNumber;
    double number = 0.0;                 // kNumber
    std::string text;                    // kText: the bytes; kNumber: the number as written
    std::vector<StimulusValue> items;    // kList: numbers
    std::vector<StimulusElement> elements;  // kElements: bus element -> value
    SourceMark mark;
};

// A bus element's value.  Not a std::pair: clang cannot instantiate a pair that holds the
// type it is a member of.
struct StimulusElement {
    StimulusElement(std::string n, StimulusValue v) : name(std::move(n)), value(std::move(v)) {}
    std::string name;
    StimulusValue value;
};

// Values from a CSV file's rows: the column `column`, or per element `column[i]` (bus
// elements `column.<element>[i]`).  `table` is loaded by loadRecordings().
struct RecordedSource {
    std::string path;    // as the file is opened (a model's relative path joined to its directory)
    std::string column;
    bool wholeFile = false;  // --input: every signal column of the file must drive a port
    std::shared_ptr<const CsvTable> table;
};

// One value for every step, or one per step where the last one holds, or values from their
// time on (`times`, seconds, one per value), or a CSV file's rows.
struct Stimulus {
    std::vector<StimulusValue> steps;
    bool perStep = false;
    std::vector<double> times;  // empty unless given by time
    std::optional<RecordedSource> recorded;
    SourceMark mark;
};

struct PortEndpoint {
    std::string instance;
    PortRef port;
    std::string text() const { return instance + "." + port.text(); }
};

struct WidthSpec {
    PortRef port;
    int32_t width = 1;
    SourceMark mark;
};

struct InputSpec {
    PortRef port;
    Stimulus stimulus;
    SourceMark mark;
};

struct BlockSpec {
    std::string name;   // instance name
    std::string block;  // module and block name
    std::vector<std::string> params;
    std::vector<WidthSpec> widths;
    std::vector<InputSpec> inputs;
    SourceMark mark;
    SourceMark blockMark;
    SourceMark paramsMark;
};

struct Connection {
    PortEndpoint from;  // an output
    PortEndpoint to;    // an input
    SourceMark mark;
    std::string text;
};

struct LogEntry {
    PortEndpoint signal;
    SourceMark mark;
};

struct Model {
    std::string origin;  // the file name, for messages
    std::string name;
    int64_t steps = 10;
    std::optional<double> stepSize;  // seconds per step
    SourceMark stepSizeMark;
    std::vector<BlockSpec> blocks;
    std::vector<Connection> connections;
    std::optional<std::vector<LogEntry>> log;

    // The instance of that name, by hash: models of many thousand instances look names up
    // for every connection.
    const BlockSpec* find(std::string_view instance) const;
    // "file:line:column" (or the file alone when the mark is unknown).
    std::string where(const SourceMark& mark) const;
    // Throws InputError with the place in front of the text.
    [[noreturn]] void fail(const SourceMark& mark, const std::string& text) const;

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    mutable std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
    mutable size_t indexed_ = 0;      // blocks[0, indexed_) are in index_
    mutable std::string indexedLast_;  // the name of blocks[indexed_ - 1] when it was indexed
};

// A whole number as a model and the command line write it: decimal digits with an optional
// '-' (no '+', no octal or hex, no spaces); nothing when it is not one or does not fit.
std::optional<int64_t> parseWholeNumber(std::string_view text);

// A port width as a model's `widths:` and describe's --propose take it: a whole number (as
// parseWholeNumber reads it) from 1 to kMaxPortWidth; nothing for any other text.
std::optional<int32_t> parsePortWidth(std::string_view text);
// The fix a message about a refused width gives: "give a whole number from 1 to 16777216".
std::string portWidthFix();

// Refuses a signal named twice (InputError at the second): a log names each signal once.
void refuseRepeatedSignals(const Model& model, const std::vector<LogEntry>& entries, std::string_view where);

// Throws InputError with file:line:column and the fix.  loadModel() also loads the CSV files
// of recorded stimuli; parseModel() reads no file.
Model loadModel(const std::string& path);
Model parseModel(std::string_view text, const std::string& origin);

// The instances to pick from, for a message about an unknown one (`wanted`): "one of fs, nvm",
// or in a large model the few names closest to `wanted` ("one of its 20000 instances, e.g. ...").
std::string instanceChoice(const Model& model, std::string_view wanted);

// "instance.port" as a connection, a log entry or an option names a port; throws InputError
// (at `mark`) for a malformed name or an unknown instance.  The port's range is checked once
// the instance has declared its ports.
PortEndpoint parseEndpoint(const Model& model, const SourceMark& mark, const std::string& whole, std::string text);
// The signals an option names (`--log fs.out0,nvm.in0`), in the form of the model's `log:`.
std::vector<LogEntry> parseSignalList(const Model& model, const std::vector<std::string>& names, const char* option);

// A stimulus written as in a model's `inputs:` (YAML flow: 3, abc, [1, 2], {red: 1},
// {steps: [...]}, ...) that comes from `origin` (a command-line option); a relative CSV path is
// taken from the working directory.  Throws InputError naming `origin`.
Stimulus parseStimulus(std::string_view text, const std::string& origin);

// Loads the CSV file of every recorded stimulus not loaded yet (each file once).
void loadRecordings(Model& model);

}  // namespace halhost
