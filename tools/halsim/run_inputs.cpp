/*
 * Applies the command line's parameter, stimulus and stop-time options to a loaded model. addTo()
 * registers the options, apply() then edits the model in place, and steps() works out how long to
 * run. apply() takes parameters first, then single stimuli, then CSV files; the last two share one
 * list of inputs already given, so an input set by both is refused. Bad input throws InputError,
 * and edits made before the throw stay in the model.
 */
#include "run_inputs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "halhost/host_error.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/recorded_input.hpp"

namespace halsim {
namespace {

// find() gives a pointer to const, so its offset from the start of model.blocks is used to reach
// the same element as mutable. This relies on find() pointing into that vector. The reference
// holds only while no blocks are added or removed.
halhost::BlockSpec& instanceOf(halhost::Model& model, const std::string& name, const std::string& origin) {
    if (const halhost::BlockSpec* found = model.find(name); found != nullptr) {
        return model.blocks[static_cast<size_t>(found - model.blocks.data())];
    }
    throw halhost::InputError(halhost::printableText(
        fmt::format("{}: no instance '{}' in the model: use {}", origin, name, halhost::instanceChoice(model, name))));
}

// The model's stimulus of the port is replaced; one given on the command line already is refused.
void setStimulus(halhost::BlockSpec& block, halhost::PortRef port, halhost::Stimulus stimulus,
                 const halhost::SourceMark& mark, std::vector<std::string>& given) {
    // Entries in given read "fs.in1 --set fs.in1=3": the port, a space, then the origin. Matching
    // with the space included keeps "fs.in1" from matching an entry for "fs.in10", and what
    // follows the space is the origin quoted in the error.
    const std::string what = block.name + "." + port.text();
    for (const auto& prior : given) {
        if (prior.rfind(what + " ", 0) == 0) {
            throw halhost::InputError(halhost::printableText(fmt::format(
                "{}: {} is already given by {}: give each input once", mark.origin, what, prior.substr(what.size() + 1))));
        }
    }
    given.push_back(what + " " + mark.origin);
    // The mark goes on before the stimulus is moved into the block, so both paths below store it.
    stimulus.mark = mark;
    for (auto& in : block.inputs) {
        if (in.port == port) {
            in.stimulus = std::move(stimulus);
            in.mark = mark;
            return;
        }
    }
    // The model gave this port no stimulus, so a new entry is added.
    block.inputs.push_back(halhost::InputSpec{port, std::move(stimulus), mark});
}

}  // namespace

void RunInputs::addTo(CLI::App& app, CLI::Option* stepsOption) {
    app.add_option("--stop-time", stopTime,
                   "run from time 0 to T seconds inclusive (needs the model's step_size; instead of --steps)")
        ->each([this](const std::string& text) {
            // The text is kept so that an error can quote what was typed, and the flag tells an
            // option given with an empty value from one not given at all.
            stopTimeText = text;
            stopTimeGiven = true;
        })
        ->excludes(stepsOption)
        ->type_name("T");
    app.add_option("--input", inputs,
                   "drive input ports from a CSV file (repeatable): columns <instance>.in<K>[<i>] as --csv writes them")
        ->type_name("FILE.csv");
    app.add_option("--param", params, "replace an instance's dialog parameter for this run (repeatable)")
        ->type_name("INSTANCE=PARAM");
    app.add_option("--set", sets, "give an input a stimulus for this run, written as in the model's inputs: (repeatable)")
        ->type_name("INSTANCE.inK=VALUE");
}

void RunInputs::apply(halhost::Model& model) const {
    std::vector<std::string> paramsGiven;
    for (const auto& text : params) {
        const std::string origin = "--param " + text;
        // The split is at the first '=', so a parameter may itself contain '='. Position 0 would
        // mean an empty instance name.
        const size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) {
            throw halhost::InputError(halhost::printableText(
                fmt::format("{}: write INSTANCE=PARAM, e.g. --param fs=uint8:1", origin)));
        }
        halhost::BlockSpec& block = instanceOf(model, text.substr(0, eq), origin);
        const std::string param = text.substr(eq + 1);
        try {
            // Parsed only to reject bad text now, with the option named in the error; the result
            // is dropped and the block keeps the text.
            halhost::parseParam(param);
        } catch (const halhost::InputError& e) {
            throw halhost::InputError(fmt::format("{}: {}", halhost::printableText(origin), e.what()));
        }
        for (const auto& prior : paramsGiven) {
            if (prior == block.name) {
                throw halhost::InputError(halhost::printableText(
                    fmt::format("{}: the parameter of '{}' is given twice: give it once", origin, block.name)));
            }
        }
        paramsGiven.push_back(block.name);
        // The whole parameter list is replaced by this one entry, not added to.
        block.params = {param};
        block.paramsMark = halhost::SourceMark{0, 0, origin};
    }

    std::vector<std::string> given;  // "fs.in0 <origin>" per input the command line gives
    for (const auto& text : sets) {
        const std::string origin = "--set " + text;
        const size_t eq = text.find('=');
        const size_t dot = text.find('.');
        // The dot must come after a non-empty name and before the '='. A dot in the value alone,
        // as in "fs=0.5", has dot 4 after eq 2 and is refused.
        if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot > eq) {
            throw halhost::InputError(halhost::printableText(
                fmt::format("{}: write INSTANCE.inK=VALUE, e.g. --set fs.in1=3", origin)));
        }
        halhost::BlockSpec& block = instanceOf(model, text.substr(0, dot), origin);
        halhost::PortRef port;
        try {
            // For "fs.in1=3" the dot is at 2 and the '=' at 6, so the 3 characters from position 3
            // give "in1".
            port = halhost::parsePortRef(text.substr(dot + 1, eq - dot - 1));
        } catch (const halhost::InputError& e) {
            throw halhost::InputError(fmt::format("{}: {}", halhost::printableText(origin), e.what()));
        }
        if (!port.input) {
            throw halhost::InputError(halhost::printableText(
                fmt::format("{}: {} is an output: --set gives inputs (inK) a value", origin, port.text())));
        }
        setStimulus(block, port, halhost::parseStimulus(text.substr(eq + 1), origin), {0, 0, origin}, given);
    }

    for (const auto& path : inputs) {
        const std::shared_ptr<const halhost::CsvTable> table = halhost::CsvTable::load(path);
        std::vector<std::string> ports;  // the ports this file gives
        for (size_t c = 0; c < table->columns(); ++c) {
            // Columns that are not signals are skipped without an error.
            if (!table->isSignal(c)) continue;
            const std::string& name = table->name(c);
            const std::string origin = table->place(1, name);
            // This always throws, so the code after each call can rely on the check having passed:
            // dot is a real position and the instance exists.
            const auto nothing = [&](const std::string& why) {
                throw halhost::InputError(
                    halhost::printableText(fmt::format("{}: the column names nothing in the model: {}", origin, why)));
            };
            const size_t dot = name.find('.');
            if (dot == std::string::npos) nothing("name an input port as <instance>.in<K>[<i>]");
            const std::string instance = name.substr(0, dot);
            if (model.find(instance) == nullptr) {
                nothing(fmt::format("no instance '{}' (use {})", instance, halhost::instanceChoice(model, instance)));
            }
            halhost::BlockSpec& block = instanceOf(model, instance, origin);
            // The port name ends at the next '.' or '[', which drops element names and indices. In
            // "fs.in0[2]" the dot is at 2 and the end at 6, giving "in0"; with neither character
            // the rest of the name is the port.
            const size_t end = name.find_first_of(".[", dot + 1);
            halhost::PortRef port;
            try {
                port = halhost::parsePortRef(name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1));
            } catch (const halhost::InputError&) {
                nothing("name an input port as <instance>.in<K>[<i>] (bus elements <instance>.in<K>.<element>[<i>])");
            }
            if (!port.input) {
                throw halhost::InputError(halhost::printableText(fmt::format(
                    "{}: {}.{} is an output: a recording drives inputs only, drop the column", origin, instance, port.text())));
            }
            const std::string what = instance + "." + port.text();
            // A wide port has several columns, such as "fs.in0[0]" and "fs.in0[1]", but gets one
            // stimulus for them all. Without this check the second column would be refused as a
            // repeat. The list is per file, so the same port in a second file still reaches
            // setStimulus() and is refused there.
            if (std::find(ports.begin(), ports.end(), what) != ports.end()) continue;
            ports.push_back(what);
            halhost::Stimulus stimulus;
            // The stimulus shares ownership of the table, which therefore outlives this loop.
            stimulus.recorded = halhost::RecordedSource{path, what, true, table};
            setStimulus(block, port, std::move(stimulus), {0, 0, origin}, given);
        }
    }
    // Runs after all the replacements, so it sees the stimuli the run will really use.
    halhost::loadRecordings(model);
}

int64_t RunInputs::steps(const halhost::Model& model, std::optional<int64_t> steps) const {
    // An explicit step count wins over both the stop time and the model's own count.
    if (steps) return *steps;
    if (!stopTime && !stopTimeGiven) return model.steps;
    if (!stopTime) throw halhost::InputError("--stop-time is empty: give the stop time in seconds, 0 or more");
    // Infinity and NaN are caught by isfinite; the comparison alone would let NaN through.
    if (!std::isfinite(*stopTime) || *stopTime < 0) {
        throw halhost::InputError(halhost::printableText(
            fmt::format("--stop-time {}: give the stop time in seconds, 0 or more", stopTimeText)));
    }
    // Seconds can only be turned into steps with a step size, so a model without one is refused
    // here before it is dereferenced below.
    if (!model.stepSize) {
        throw halhost::InputError(fmt::format("--stop-time needs the model's step_size: add step_size: SECONDS to {}, "
                                              "or give --steps",
                                              model.origin));
    }
    return halhost::stepsUntil(*stopTime, *model.stepSize);
}

}  // namespace halsim
