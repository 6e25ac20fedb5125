/*
 * Turns YAML text into a Model of blocks, connections and logged signals, or into a single
 * Stimulus, and reports bad input by throwing InputError with its place. loadModel reads the file,
 * parseModel builds the YAML document and hands its root to Parser, and loadRecordings then
 * attaches the CSV tables. Parser fills the Model in place, blocks before connections and log,
 * because endpoints are checked against the instances known so far. Errors pass through
 * Model::fail, which does not return, so the code after a failed check relies on that check having
 * passed.
 */
#include "halhost/model.hpp"

#include <yaml-cpp/exceptions.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "halhost/host_error.hpp"
#include "halhost/input_file.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/recorded_input.hpp"
#include "halhost/stimulus.hpp"
#include "yaml_document.hpp"

namespace halhost {

// The range is checked on the 64-bit value before it is narrowed, so a huge number is refused and
// cannot wrap into a valid width. 0, negative numbers and text that is not a whole number all give
// nullopt, and the caller adds portWidthFix() to its message.
std::optional<int32_t> parsePortWidth(std::string_view text) {
    const std::optional<int64_t> width = parseWholeNumber(text);
    if (!width || *width < 1 || *width > kMaxPortWidth) return std::nullopt;
    return static_cast<int32_t>(*width);
}

std::string portWidthFix() { return fmt::format("give a whole number from 1 to {}", kMaxPortWidth); }

namespace {

SourceMark nodeMark(const YamlNode& node) {
    if (node.line() == 0) return {};
    return {node.line(), node.column(), {}};
}

bool isIdentifier(std::string_view name) {
    // The length limit counts bytes: a name of 128 passes and one of 129 does not. The empty test
    // has to come first, because the next line reads name[0].
    if (name.empty() || name.size() > 128) return false;
    // The cast to unsigned char is needed because isalpha and isalnum are undefined for negative
    // values, which a plain char can hold for bytes above 127.
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (const char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// A plain scalar that reads as a number: decimal, 0x hex, 0o octal, true/false, .nan and
// (+/-).inf.
std::optional<double> parseNumber(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return 1.0;
    if (s == "false" || s == "False" || s == "FALSE") return 0.0;
    bool negative = false;
    // The sign is taken off here and put back at the end, so each form below is matched without
    // it: -0x10 becomes 0x10, reads as 16 and returns -16.
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == ".nan" || body == ".NaN" || body == ".NAN") {
        // A sign was removed if the sizes differ, and a signed .nan is no number form, so +.nan is
        // refused while +.inf and -.inf are read below.
        if (body.size() != s.size()) return std::nullopt;
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    // At least one digit must follow the prefix, so 0x alone falls through to the decimal reading.
    // Upper case 0X is accepted for hex, but octal takes the lower case o only.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X' || body[1] == 'o')) {
        uint64_t value = 0;
        const int base = body[1] == 'o' ? 8 : 16;
        const auto [end, ec] = std::from_chars(body.data() + 2, body.data() + body.size(), value, base);
        // Both tests are needed: ec reports no digits or a value beyond 64 bits, and end shows
        // whether digits were left over, as in 0x1G, where reading stops before the G.
        if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
        // A double holds whole numbers exactly up to 2^53, so larger hex or octal values may be
        // rounded here.
        const auto d = static_cast<double>(value);
        return negative ? -d : d;
    }
    // The first character after the sign must be a digit or a point. This keeps out a second sign,
    // as in +-5, and words such as inf or nan, before readDecimal sees the text.
    if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return std::nullopt;
    bool outOfRange = false;
    const std::optional<double> value = readDecimal<double>(body, outOfRange);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

// A plain scalar in one of YAML's number forms (1.2's 0o17, 0x1F, 1e400; 1.1's 0b11 and 1_000)
// that parseNumber does not read, or reads as none: taken as text it would silently be the
// bytes of its digits.  The reason to refuse it, or nullopt for a scalar of no number form.
std::optional<std::string> unreadNumber(std::string_view s) {
    // Callers try parseNumber first and come here when it gives nullopt. The reasons below depend
    // on that order: a well-formed number with no '_' that still failed must have been out of
    // range, so on its own this function would call 5 out of range too.
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
    // Skips digits of `allowed` and '_' (1.1's separator); whether any digit was among them.
    auto digits = [&](std::string_view allowed) {
        size_t i = 0;
        while (i < body.size() && (allowed.find(body[i]) != allowed.npos || body[i] == '_')) ++i;
        // A run made of '_' alone does not count as digits, so 0x_ is left as text while 0x_1 is
        // taken for a number.
        const bool any = body.substr(0, i).find_first_not_of('_') != std::string_view::npos;
        body.remove_prefix(i);
        return any;
    };
    const std::string underscore = "a number with '_' in it, which halsim does not read";
    constexpr std::string_view kDecimal = "0123456789";
    if (body.size() > 2 && body[0] == '0' && std::string_view("xXob").find(body[1]) != std::string_view::npos) {
        const char base = static_cast<char>(std::tolower(static_cast<unsigned char>(body[1])));
        body.remove_prefix(2);
        // digits() must run before the emptiness test, because it consumes what it matches.
        // Anything left over, as in 0b12 where the 2 remains, means the scalar is no number and
        // stays text.
        if (!digits(base == 'x' ? "0123456789abcdefABCDEF" : base == 'o' ? "01234567" : "01") || !body.empty()) {
            return std::nullopt;
        }
        if (s.find('_') != std::string_view::npos) return underscore;
        // Hex and octal of valid form get here when parseNumber failed on them, which leaves size
        // as the reason: 0x followed by 17 digits of F does not fit 64 bits.
        return std::string(base == 'b' ? "a binary number, which halsim does not read" : "a number beyond 64 bits");
    }
    // A leading '_' makes the scalar a word, so _1 stays text although 1_ is refused as a number.
    if (body.empty() || body.front() == '_') return std::nullopt;
    bool mantissa = digits(kDecimal);
    if (!body.empty() && body.front() == '.') {
        body.remove_prefix(1);
        // The call to digits() stands on the left so that it runs even when whole digits were
        // already found. With the operands swapped, 1.5 would keep its 5 in body and be taken for
        // text.
        mantissa = digits(kDecimal) || mantissa;
    }
    // Digits on one side of the point are enough, so 1. and .5 both count, while a lone point does
    // not.
    if (!mantissa) return std::nullopt;
    if (!body.empty() && (body.front() == 'e' || body.front() == 'E')) {
        body.remove_prefix(1);
        if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
        if (!digits(kDecimal)) return std::nullopt;
    }
    // Leftover characters mean plain text. In 1.2.3 the scan takes 1.2 and stops at the second
    // point, so a version number is not refused.
    if (!body.empty()) return std::nullopt;
    if (s.find('_') != std::string_view::npos) return underscore;
    return std::string("a number beyond the range of a double");
}

// Walks the node tree from the root downwards and writes what it reads into the model it was
// given. The first error throws, which leaves that model partly filled, so the caller must drop it
// then. One object serves one document, because the expansion budget and the table of fed inputs
// build up over its whole life.
class Parser {
public:
    // `origin`, when given, names every place instead of the model file's line and column;
    // `baseDir` is where a stimulus's relative CSV path starts.
    Parser(Model& model, std::string baseDir, std::string origin = {})
        : model_(model), baseDir_(std::move(baseDir)), origin_(std::move(origin)) {}

    void parse(const YamlNode& root) {
        if (!root.IsMap()) {
            model_.fail(markOf(root), "a model is a map with the keys model, steps, step_size, blocks, connections and log");
        }
        // Checking the keys first means that the lookups by name below cannot meet a misspelt or
        // repeated key without its being reported.
        checkKeys(root, {"model", "steps", "step_size", "blocks", "connections", "log"}, "the model");
        if (const YamlNode name = root["model"]) {
            model_.name = scalar(name, "'model' is the top model's name, e.g. model: bench");
            if (model_.name.empty()) model_.fail(markOf(name), "'model' is empty: give the top model a name");
        }
        if (const YamlNode steps = root["steps"]) model_.steps = count(steps, "steps");
        if (const YamlNode stepSize = root["step_size"]) {
            model_.stepSizeMark = markOf(stepSize);
            const std::string text = scalar(stepSize, "'step_size' is the step in seconds, e.g. step_size: 0.01");
            // Quoted or not, as 'steps' and widths are: only a stimulus tells text from number.
            const std::optional<double> seconds = parseNumber(text);
            // The isfinite test is needed beside the comparison: parseNumber reads .nan, and NaN
            // <= 0 is false, so without it NaN would pass as a step size.
            if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) {
                model_.fail(model_.stepSizeMark, fmt::format("'step_size' is '{}': give the step in seconds, a number "
                                                             "greater than 0, e.g. step_size: 0.01",
                                                             text));
            }
            model_.stepSize = *seconds;
        }
        const YamlNode blocks = root["blocks"];
        if (!blocks || !blocks.IsMap() || blocks.size() == 0) {
            // When 'blocks' is absent there is no node to point at, so the error is placed at the
            // root.
            model_.fail(markOf(blocks ? blocks : root),
                        "the model needs 'blocks': a map from instance name to {block: blk_..., params: [...]}");
        }
        model_.blocks.reserve(blocks.size());  // no copies of the blocks as the list grows
        // The blocks come before connections and log whatever their order in the file, because
        // parseEndpoint refuses an instance that is not yet in the model.
        for (const auto& item : blocks.pairs()) parseBlock(item.first, item.second);
        if (const YamlNode connections = root["connections"]) parseConnections(connections);
        if (const YamlNode log = root["log"]) parseLog(log);
    }

    Stimulus stimulusOnly(const YamlNode& node) { return stimulus(node); }

private:
    SourceMark markOf(const YamlNode& node) const {
        // With an origin given, such as the name of an option, line and column are dropped, as the
        // user typed no file in which to look them up.
        if (!origin_.empty()) return {0, 0, origin_};
        return nodeMark(node);
    }

    // Refuses unknown keys before repeated ones, so 'seen' cannot grow longer than the list of
    // known keys and the linear search stays short. Each key passes through scalar() and so counts
    // towards the expansion limit.
    void checkKeys(const YamlNode& map, std::initializer_list<std::string_view> known, std::string_view what) {
        std::vector<std::string> seen;
        for (const auto& item : map.pairs()) {
            const std::string key = scalar(item.first, "keys are plain names");
            bool ok = false;
            for (const auto k : known) ok = ok || k == key;
            if (!ok) {
                std::string list;
                for (const auto k : known) list += (list.empty() ? "" : ", ") + std::string(k);
                model_.fail(markOf(item.first), fmt::format("unknown key '{}' in {}: use {}", key, what, list));
            }
            for (const auto& s : seen) {
                if (s == key) model_.fail(markOf(item.first), fmt::format("key '{}' appears twice in {}: keep one", key, what));
            }
            seen.push_back(key);
        }
    }

    // The common way to copy a single value out of the tree. The kind is checked before Scalar()
    // is used, and the copy is charged to the budget before it is made. A number also comes back
    // as its text, and the caller decides how to read it.
    std::string scalar(const YamlNode& node, std::string_view hint) {
        if (!node.IsScalar()) model_.fail(markOf(node), fmt::format("expected a single value here: {}", hint));
        spend(node);
        return std::string(node.Scalar());
    }

    // Every value the parser copies counts, each time an alias repeats it: a small file of
    // aliases must not expand into more than a large file could hold.
    void spend(const YamlNode& node) {
        textBytes_ += node.Scalar().size();
        // The counters grow with each visit to a node, not with each node: an alias to a list of
        // 100 values used 50 times adds 5000. Reaching a limit exactly is allowed, and going one
        // past it fails.
        if (++values_ > kMaxModelValues || textBytes_ > kMaxModelTextBytes) {
            model_.fail(markOf(node), fmt::format("the model expands (aliases repeated) to more than {} values or {} of "
                                                  "text, the most a model may hold: use fewer aliases or a recorded "
                                                  "stimulus (csv:)",
                                                  kMaxModelValues, byteSizeText(kMaxModelTextBytes)));
        }
    }

    int64_t count(const YamlNode& node, std::string_view what) {
        const std::string text = scalar(node, fmt::format("'{}' is a whole number", what));
        const std::optional<int64_t> value = parseWholeNumber(text);
        // Zero is accepted here, unlike a width or the step size. Forms such as 1e3 or 0x10 are
        // refused, because parseWholeNumber takes plain decimal digits only.
        if (!value || *value < 0) {
            model_.fail(markOf(node), fmt::format("'{}' is '{}': give a whole number of 0 or more", what, text));
        }
        return *value;
    }

    // parsePortRef knows nothing of the file, so its InputError is caught and thrown again through
    // fail, which puts the place in front of the message.
    PortRef port(const YamlNode& node, const std::string& text) {
        try {
            return parsePortRef(text);
        } catch (const InputError& e) {
            model_.fail(markOf(node), e.what());
        }
    }

    void parseBlock(const YamlNode& key, const YamlNode& body) {
        BlockSpec instance;
        instance.name = scalar(key, "instance names are plain names");
        instance.mark = markOf(key);
        if (!isIdentifier(instance.name)) {
            model_.fail(instance.mark, fmt::format("'{}' is not an instance name: use letters, digits and '_', starting "
                                               "with a letter (e.g. fs, nvm_1)",
                                               instance.name));
        }
        // The instance joins the list at the end of this method, so the search sees the earlier
        // ones and cannot find the block being read.
        if (model_.find(instance.name) != nullptr) {
            model_.fail(instance.mark, fmt::format("instance '{}' is defined twice: rename one", instance.name));
        }
        if (!body.IsMap()) {
            model_.fail(markOf(body), fmt::format("instance '{}' is a map: {{block: blk_..., params: [...]}}", instance.name));
        }
        checkKeys(body, {"block", "params", "widths", "inputs"}, fmt::format("instance '{}'", instance.name));
        const YamlNode block = body["block"];
        if (!block) model_.fail(instance.mark, fmt::format("instance '{}' needs 'block: blk_...'", instance.name));
        instance.block = scalar(block, "'block' names a block module, e.g. blk_file_access");
        instance.blockMark = markOf(block);

        if (const YamlNode params = body["params"]) {
            instance.paramsMark = markOf(params);
            if (!params.IsSequence()) {
                model_.fail(instance.paramsMark, "'params' is a list in the --param syntax, e.g. params: [uint8:1] or [RPM0]");
            }
            for (const auto& p : params.items()) {
                const std::string text = scalar(p, "a parameter is CLASS:VALUES or a bare word, e.g. uint8:1,2");
                // The tag "!" marks a quoted scalar, which is text by the user's choice and skips
                // both number checks. A plain 0b11 or 1_000 is stopped here, a plain 5 by the next
                // check, and uint8:5 passes both because it starts with a letter.
                if (p.Tag() != "!" && !parseNumber(text)) {
                    if (const std::optional<std::string> why = unreadNumber(text)) {
                        model_.fail(markOf(p), fmt::format("the parameter {0} is {1}, not a word: write CLASS:VALUES "
                                                           "(uint8:..., double:...) for a number, or \"{0}\" for its text",
                                                           text, *why));
                    }
                }
                if (const std::optional<double> number = p.Tag() == "!" ? std::nullopt : parseNumber(text)) {
                    // Taken as a word it would be the bytes of its digits: the byte 0x35 for 5.  The
                    // fix names the number in decimal, which VALUES take (0x10 as 16).
                    model_.fail(markOf(p), fmt::format("the parameter {0} is a bare number: write uint8:{1} (or another "
                                                       "CLASS:{1}) for the number, or \"{0}\" for its text",
                                                       text, *number));
                }
                try {
                    // The result is dropped: the call is made for its checks, so that a bad
                    // parameter is reported with its line. What the model keeps is the text as
                    // written.
                    parseParam(text);
                } catch (const InputError& e) {
                    model_.fail(markOf(p), e.what());
                }
                instance.params.push_back(text);
            }
        } else {
            // Without 'params' there is no node to point at, so a later message about parameters
            // leads to the instance name instead.
            instance.paramsMark = instance.mark;
        }

        if (const YamlNode widths = body["widths"]) {
            if (!widths.IsMap()) model_.fail(markOf(widths), "'widths' is a map from port to width, e.g. {out0: 239}");
            for (const auto& item : widths.pairs()) {
                WidthSpec w;
                w.mark = markOf(item.first);
                w.port = port(item.first, scalar(item.first, "ports are named inK or outK"));
                for (const auto& prior : instance.widths) {
                    // The parsed ports are compared rather than the key texts, and a repeat is
                    // refused so that one port cannot carry two widths.
                    if (prior.port == w.port) model_.fail(w.mark, fmt::format("{} appears twice in 'widths': keep one", w.port.text()));
                }
                const std::string text = scalar(item.second, "a width is a whole number, e.g. {out0: 239}");
                const std::optional<int32_t> width = parsePortWidth(text);
                if (!width) {
                    model_.fail(markOf(item.second), fmt::format("the width of {} is '{}': {}", w.port.text(), text,
                                                                 portWidthFix()));
                }
                w.width = *width;
                instance.widths.push_back(w);
            }
        }

        if (const YamlNode inputs = body["inputs"]) {
            if (!inputs.IsMap()) model_.fail(markOf(inputs), "'inputs' is a map from input port to stimulus, e.g. {in1: 3}");
            for (const auto& item : inputs.pairs()) {
                InputSpec in;
                in.mark = markOf(item.first);
                in.port = port(item.first, scalar(item.first, "inputs are named inK"));
                // 'widths' takes ports of both directions, but a stimulus drives an input, so outN
                // is refused here.
                if (!in.port.input) {
                    model_.fail(in.mark, fmt::format("'{}' is an output: 'inputs' gives stimuli for inK ports only",
                                                     in.port.text()));
                }
                for (const auto& prior : instance.inputs) {
                    if (prior.port == in.port) model_.fail(in.mark, fmt::format("{} appears twice in 'inputs': keep one", in.port.text()));
                }
                in.stimulus = stimulus(item.second);
                instance.inputs.push_back(std::move(in));
            }
        }
        // Added last, so the model holds only blocks whose whole body was accepted. The move
        // empties instance, which must not be used after it.
        model_.blocks.push_back(std::move(instance));
    }

    // Expects a scalar or a null node, since callers send lists and maps elsewhere first. The text
    // is kept even when it reads as a number, and listValue and the messages here quote it. A
    // plain 5 gives the number 5 and a quoted "5" gives text.
    StimulusValue scalarValue(const YamlNode& node) {
        StimulusValue v;
        v.mark = markOf(node);
        if (node.IsNull()) model_.fail(v.mark, "a stimulus value is missing here: give a number, a text or a list");
        spend(node);
        v.text = node.Scalar();
        // Quoted scalars are always text; plain ones are numbers when they read as one.
        const std::optional<double> number = node.Tag() == "!" ? std::nullopt : parseNumber(v.text);
        if (!number && node.Tag() != "!") {
            if (const std::optional<std::string> why = unreadNumber(v.text)) {
                model_.fail(v.mark, fmt::format("{} is {}: write it in decimal (or 0x hex, 0o octal) within a double's "
                                                "range, or quote it (\"{}\") for its text",
                                                v.text, *why, v.text));
            }
        }
        if (number) {
            v.kind = StimulusValue::Kind::kNumber;
            v.number = *number;
        } else {
            v.kind = StimulusValue::Kind::kText;
        }
        return v;
    }

    StimulusValue listValue(const YamlNode& node) {
        // The result is flat: the elements must be scalars that read as numbers, so a nested list
        // or a quoted "1" is refused. Each element goes through scalarValue, which charges it to
        // the budget.
        StimulusValue v;
        v.kind = StimulusValue::Kind::kList;
        v.mark = markOf(node);
        if (node.size() == 0) model_.fail(v.mark, "an empty list gives no values: give one number per element");
        for (const auto& item : node.items()) {
            if (!item.IsScalar()) model_.fail(markOf(item), "a list stimulus holds numbers only, e.g. [1, 2, 3]");
            StimulusValue number = scalarValue(item);
            if (number.kind != StimulusValue::Kind::kNumber) {
                model_.fail(number.mark, fmt::format("'{}' is not a number: a list stimulus holds numbers only", number.text));
            }
            v.items.push_back(std::move(number));
        }
        return v;
    }

    // A value for one step: a number, a text, a list, or a bus input's element map.
    StimulusValue stepValue(const YamlNode& node) {
        if (node.IsSequence()) return listValue(node);
        if (node.IsMap()) {
            StimulusValue v;
            v.kind = StimulusValue::Kind::kElements;
            v.mark = markOf(node);
            for (const auto& item : node.pairs()) {
                const std::string name = scalar(item.first, "bus elements are named by their names");
                for (const auto& [prior, unused] : v.elements) {
                    if (prior == name) model_.fail(markOf(item.first), fmt::format("element '{}' appears twice: keep one", name));
                }
                // A map inside a map is refused here and listValue refuses anything but scalars,
                // so a step value nests no deeper than a map of lists.
                if (item.second.IsMap()) {
                    model_.fail(markOf(item.second), fmt::format("element '{}' takes a number, a text or a list", name));
                }
                v.elements.emplace_back(name, item.second.IsSequence() ? listValue(item.second) : scalarValue(item.second));
            }
            return v;
        }
        return scalarValue(node);
    }

    Stimulus stimulus(const YamlNode& node) {
        Stimulus s;
        s.mark = markOf(node);
        // The order of these tests decides what a map means: a csv key wins, then exactly the pair
        // times and values, then steps as the only key. Any other map is a bus value, so {rpm: 1,
        // gear: 2} sets two elements. A bus whose elements bear these reserved names is read as
        // the special form.
        if (node.IsMap() && node["csv"]) {
            recorded(node, s);
            return s;
        }
        if (node.IsMap() && node.size() == 2 && node["times"] && node["values"]) {
            byTime(node, s);
            return s;
        }
        // The size test guards the access to the first pair, and IsScalar guards the reading of
        // its text, so this order must stay.
        const bool perStep = node.IsMap() && node.size() == 1 && (*node.pairs().begin()).first.IsScalar() &&
                             (*node.pairs().begin()).first.Scalar() == "steps";
        if (!perStep) {
            // A single value that is not given per step is stored as a list of one, so both forms
            // are found in 'steps'.
            s.steps.push_back(stepValue(node));
            return s;
        }
        const YamlNode steps = node["steps"];
        if (!steps.IsSequence() || steps.size() == 0) {
            model_.fail(markOf(steps), "'steps' is a non-empty list with one value per step, e.g. {steps: [0, 4, 5]}");
        }
        s.perStep = true;
        for (const auto& item : steps.items()) s.steps.push_back(stepValue(item));
        return s;
    }

    // {times: [0, 0.5], values: [a, b]}: each value from its time on.
    void byTime(const YamlNode& node, Stimulus& s) {
        const YamlNode times = node["times"];
        const YamlNode values = node["values"];
        const char* form = "a stimulus by time is {times: [0, 0.5, ...], values: [v0, v1, ...]}, one value per time";
        if (!times.IsSequence() || times.size() == 0) model_.fail(markOf(times), fmt::format("'times' is empty or not a list: {}", form));
        // 'values' must be as long as 'times', so that times[i] and steps[i] belong together once
        // both loops are done.
        if (!values.IsSequence() || values.size() != times.size()) {
            model_.fail(markOf(values), fmt::format("'values' gives {} value(s) for {} time(s): {}",
                                                    values.IsSequence() ? values.size() : 0, times.size(), form));
        }
        s.perStep = true;
        for (const auto& t : times.items()) {
            const std::string text = scalar(t, "a time is a number of seconds");
            const std::optional<double> seconds = parseNumber(text);
            // NaN has to go here, because every comparison with it is false and it would slip
            // through the range test and the order test below.
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
                model_.fail(markOf(t), fmt::format("time '{}' is not a number of seconds of 0 or more", text));
            }
            // Starting at 0 leaves no stretch of the run before the first value.
            if (s.times.empty() && *seconds != 0) {
                model_.fail(markOf(t), fmt::format("the first time is {}: start at 0, the value the run starts with", text));
            }
            // Times must rise strictly. For [0, 0.5, 0.5] the third entry fails, since 0.5 <= 0.5,
            // and so no two values can claim the same moment.
            if (!s.times.empty() && *seconds <= s.times.back()) {
                model_.fail(markOf(t), fmt::format("time {} does not follow {}: give times in rising order", text,
                                                   s.times.back()));
            }
            s.times.push_back(*seconds);
        }
        for (const auto& item : values.items()) s.steps.push_back(stepValue(item));
    }

    // {csv: FILE, column: NAME}: the rows of a CSV file.
    void recorded(const YamlNode& node, Stimulus& s) {
        checkKeys(node, {"csv", "column"}, "a recorded stimulus");
        RecordedSource r;
        r.path = scalar(node["csv"], "'csv' names a CSV file, e.g. {csv: rec.csv, column: rpm}");
        if (r.path.empty()) model_.fail(markOf(node["csv"]), "'csv' is empty: name a CSV file, e.g. {csv: rec.csv}");
        // A relative path is taken from the model file's directory: with baseDir models, rec.csv
        // becomes models/rec.csv. An absolute path, or any path when baseDir is empty, stays as
        // written. The check above makes front() valid.
        if (r.path.front() != '/' && !baseDir_.empty()) r.path = baseDir_ + "/" + r.path;
        if (const YamlNode column = node["column"]) {
            r.column = scalar(column, "'column' names a column of the CSV file, e.g. column: rpm");
            if (r.column.empty()) model_.fail(markOf(column), "'column' is empty: name a column of the CSV file");
        }
        // Only the path and column are stored at this point. The file is not opened until
        // loadRecordings runs, and 'steps' stays empty.
        s.recorded = std::move(r);
    }

    // "a.outK -> b.inJ"
    void parseConnections(const YamlNode& list) {
        if (!list.IsSequence()) {
            model_.fail(markOf(list), "'connections' is a list of texts like \"fs.out0 -> nvm.in0\"");
        }
        model_.connections.reserve(list.size());
        for (const auto& item : list.items()) {
            Connection c;
            c.mark = markOf(item);
            c.text = scalar(item, "a connection is a text like \"fs.out0 -> nvm.in0\"");
            const size_t arrow = c.text.find("->");
            // Exactly one arrow is allowed, and the second search starts behind the first, so a
            // chain such as a.out0 -> b.in0 -> c.in0 is refused rather than cut in two.
            if (arrow == std::string::npos || c.text.find("->", arrow + 2) != std::string::npos) {
                model_.fail(c.mark, fmt::format("malformed connection '{}': write 'a.outK -> b.inJ', e.g. fs.out0 -> "
                                                "nvm.in0",
                                                c.text));
            }
            // For "fs.out0 -> nvm.in0" the pieces are "fs.out0 " and " nvm.in0", and parseEndpoint
            // trims the spaces.
            c.from = endpoint(item, c.text, c.text.substr(0, arrow));
            c.to = endpoint(item, c.text, c.text.substr(arrow + 2));
            if (c.from.port.input || !c.to.port.input) {
                model_.fail(c.mark, fmt::format("connection '{}' must run from an output to an input: write "
                                                "'a.outK -> b.inJ'",
                                                c.text));
            }
            // The index stored is the one this connection will get when it is pushed below. If the
            // input is already in the table, emplace changes nothing and gives the earlier entry,
            // from which the message takes the prior connection. Outputs are not tracked, so one
            // output may feed several inputs.
            const auto [fed, first] = fedInputs_.emplace(c.to.text(), model_.connections.size());
            if (!first) {
                const Connection& prior = model_.connections[fed->second];
                model_.fail(c.mark, fmt::format("{} is already fed by '{}' (line {}): an input takes one "
                                                "connection, remove one",
                                                c.to.text(), prior.text, prior.mark.line));
            }
            model_.connections.push_back(std::move(c));
        }
    }

    PortEndpoint endpoint(const YamlNode& node, const std::string& whole, std::string text) {
        return parseEndpoint(model_, markOf(node), whole, std::move(text));
    }

    void parseLog(const YamlNode& list) {
        if (!list.IsSequence()) model_.fail(markOf(list), "'log' is a list of signals like [fs.out0, nvm.out0]");
        std::vector<LogEntry> entries;
        for (const auto& item : list.items()) {
            LogEntry entry;
            entry.mark = markOf(item);
            // The empty text says that this endpoint is not part of a connection, which keeps the
            // word out of the error message.
            entry.signal = endpoint(item, "", scalar(item, "a logged signal is instance.port, e.g. fs.out0"));
            entries.push_back(std::move(entry));
        }
        refuseRepeatedSignals(model_, entries, "'log'");
        // The list is collected apart and handed over once the check for repeats has passed.
        model_.log = std::move(entries);
    }

    Model& model_;
    std::string baseDir_;
    std::string origin_;
    // These two totals cover keys and values of the whole document and are not reset between
    // blocks.
    size_t values_ = 0;
    size_t textBytes_ = 0;
    std::unordered_map<std::string, size_t> fedInputs_;  // "b.in0" -> the connection feeding it
};

}  // namespace

void refuseRepeatedSignals(const Model& model, const std::vector<LogEntry>& entries, std::string_view where) {
    std::unordered_set<std::string> seen;
    for (const LogEntry& entry : entries) {
        // The set holds the signal's text, and insert reports false when it was there already. The
        // error is placed at the later entry, so the first one stands.
        if (!seen.insert(entry.signal.text()).second) {
            model.fail(entry.mark, fmt::format("{} appears twice in {}: log each signal once", entry.signal.text(), where));
        }
    }
}

std::optional<int64_t> parseWholeNumber(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up. from_chars takes a leading minus but no plus sign and no
    // spaces, so -3 is read while +3, " 3", 3a and values beyond 64 bits give nullopt.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// Edits (insert, delete, replace one character) that turn `a` into `b`.
size_t editDistance(std::string_view a, std::string_view b) {
    // One row of the distance table is enough, because each cell needs its left neighbour, the
    // cell above and the one diagonally before it. Row j starts as j, the cost of inserting j
    // characters into an empty text.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before it is overwritten, as it is the diagonal of the
            // next column. For "fs" and "f1" the row goes from 0 1 2 to 1 0 1 and then to 2 1 1,
            // so the distance is 1.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string instanceChoice(const Model& model, std::string_view wanted) {
    constexpr size_t kListedWhole = 12;  // a model this small is listed whole
    constexpr size_t kClosest = 5;
    std::string names;
    if (model.blocks.size() <= kListedWhole) {
        for (const auto& b : model.blocks) names += (names.empty() ? "" : ", ") + b.name;
        return "one of " + names;
    }
    std::vector<std::pair<size_t, size_t>> ranked;  // (distance, index): ties keep the model's order
    ranked.reserve(model.blocks.size());
    for (size_t i = 0; i < model.blocks.size(); ++i) ranked.emplace_back(editDistance(wanted, model.blocks[i].name), i);
    // Past the early return there are at least 13 blocks, so begin() + kClosest is within the
    // list. If the two constants change, kClosest must not exceed kListedWhole + 1.
    std::partial_sort(ranked.begin(), ranked.begin() + kClosest, ranked.end());
    for (size_t k = 0; k < kClosest; ++k) names += (names.empty() ? "" : ", ") + model.blocks[ranked[k].second].name;
    return fmt::format("one of its {} instances, e.g. {}", model.blocks.size(), names);
}

// Splits instance.port text and checks both halves, for connections, log entries and signal lists
// alike. The text comes by value because it is trimmed in place. The model's blocks must be
// complete before the call, and 'whole' serves the message only.
PortEndpoint parseEndpoint(const Model& model, const SourceMark& mark, const std::string& whole, std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(text.begin());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const size_t dot = text.find('.');
    // Exactly one point is required, so fs.out0 splits into fs and out0, while fs and a.b.out0 are
    // both malformed.
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) {
        model.fail(mark, fmt::format("malformed {}'{}': name a port as instance.port, e.g. fs.out0",
                                     whole.empty() ? "" : "connection '" + whole + "': ", text));
    }
    PortEndpoint e;
    e.instance = text.substr(0, dot);
    try {
        e.port = parsePortRef(text.substr(dot + 1));
    } catch (const InputError& error) {
        model.fail(mark, error.what());
    }
    if (model.find(e.instance) == nullptr) {
        model.fail(mark, fmt::format("no instance '{}' in the model: use {}", e.instance, instanceChoice(model, e.instance)));
    }
    return e;
}

std::vector<LogEntry> parseSignalList(const Model& model, const std::vector<std::string>& names, const char* option) {
    const SourceMark mark{0, 0, option};
    if (names.empty()) model.fail(mark, "name at least one signal, e.g. fs.out0,nvm.in0");
    std::vector<LogEntry> entries;
    for (const auto& name : names) entries.push_back(LogEntry{parseEndpoint(model, mark, "", name), mark});
    refuseRepeatedSignals(model, entries, option);
    return entries;
}

// Looks the name up through an index of positions that is built as needed. Although const, the
// call changes index_, indexed_ and indexedLast_, so threads sharing a Model must not call it at
// the same time. The pointer leads into blocks and is invalid once that vector reallocates.
const BlockSpec* Model::find(std::string_view instance) const {
    // Blocks are appended, never renamed: the index catches up with what was added since it
    // was last used, and starts again if the blocks were replaced.
    if (indexed_ > blocks.size() || (indexed_ > 0 && blocks[indexed_ - 1].name != indexedLast_)) {
        index_.clear();
        indexed_ = 0;
    }
    // emplace keeps an existing entry, so if two blocks had the same name the first would be
    // found.
    for (; indexed_ < blocks.size(); ++indexed_) index_.emplace(blocks[indexed_].name, indexed_);
    if (indexed_ > 0) indexedLast_ = blocks[indexed_ - 1].name;
    const auto it = index_.find(instance);
    return it == index_.end() ? nullptr : &blocks[it->second];
}

std::string Model::where(const SourceMark& mark) const {
    // The mark's own origin goes first, then the model's origin alone when there is no line, and
    // otherwise a form such as bench.yaml:12:3.
    if (!mark.origin.empty()) return mark.origin;
    if (mark.line <= 0) return origin;
    return fmt::format("{}:{}:{}", origin, mark.line, mark.column);
}

void Model::fail(const SourceMark& mark, const std::string& text) const {
    // printableText is applied to the finished message, since it quotes names and values taken
    // from the input.
    throw InputError(printableText(fmt::format("{}: {}", where(mark), text)));
}

Model parseModel(std::string_view text, const std::string& origin) {
    Model model;
    model.origin = origin;
    std::optional<YamlDocument> document;
    try {
        document = YamlDocument::read(text);
    } catch (const YAML::ParserException& e) {
        // yaml-cpp counts lines and columns from 0, and messages count from 1.
        model.fail({e.mark.line + 1, e.mark.column + 1, {}}, fmt::format("YAML syntax error: {}: fix the model file", e.msg));
    }
    if (document->secondDocumentLine() != 0) {
        model.fail({document->secondDocumentLine(), document->secondDocumentColumn(), {}},
                   "a second YAML document starts here, and a model file holds one: remove this '---' and what "
                   "follows, or put it in a file of its own");
    }
    const size_t slash = origin.find_last_of('/');
    Parser(model, slash == std::string::npos ? std::string() : origin.substr(0, slash)).parse(document->root());
    if (model.name.empty()) {
        // Without 'model', the file's stem names the top model.
        std::string stem = origin.substr(origin.find_last_of('/') + 1);
        // Cuts at the first point, so dir/bench.v2.yaml gives bench, and a file called .yaml gives
        // an empty stem and thus "untitled".
        stem = stem.substr(0, stem.find('.'));
        model.name = stem.empty() ? "untitled" : stem;
    }
    return model;
}

Model loadModel(const std::string& path) {
    // The path serves both as the name in messages and, through its directory, as the base for CSV
    // files. The recordings load last, since they need the paths that parsing has collected.
    Model model = parseModel(readInputFile(path, "model file"), path);
    loadRecordings(model);
    return model;
}

Stimulus parseStimulus(std::string_view text, const std::string& origin) {
    Model scratch;  // only for its messages: every place is `origin`
    scratch.origin = origin;
    const SourceMark here{0, 0, origin};
    std::optional<YamlDocument> document;
    try {
        document = YamlDocument::read(text);
    } catch (const YAML::Exception& e) {
        scratch.fail(here, fmt::format("'{}' is not a value: {}: write a number, a text, [1, 2] or {{element: 1}}",
                                       text, e.msg));
    }
    if (document->secondDocumentLine() != 0) {
        scratch.fail(here, fmt::format("'{}' holds more than one YAML document: give one value", text));
    }
    const YamlNode node = document->root();
    if (!node || node.IsNull()) scratch.fail(here, "the value is missing: write a number, a text, [1, 2] or {element: 1}");
    // The base directory is empty, so a relative CSV path stays as typed. The table is not loaded
    // here, which leaves that to the caller.
    Stimulus s = Parser(scratch, {}, origin).stimulusOnly(node);
    s.mark = here;
    return s;
}

void loadRecordings(Model& model) {
    std::vector<std::shared_ptr<const CsvTable>> loaded;
    for (BlockSpec& block : model.blocks) {
        for (InputSpec& in : block.inputs) {
            // Inputs without a recording, or with a table already attached, are passed over, so a
            // second call on the same model reads no file again.
            if (!in.stimulus.recorded || in.stimulus.recorded->table) continue;
            RecordedSource& r = *in.stimulus.recorded;
            for (const auto& table : loaded) {
                // Inputs that name the same path share one table, so a file used by ten inputs is
                // loaded once. Paths are compared as text, and two spellings of one file count as
                // two.
                if (table->path() == r.path) r.table = table;
            }
            if (!r.table) {
                r.table = CsvTable::load(r.path);
                loaded.push_back(r.table);
            }
        }
    }
}

}  // namespace halhost
