/*
 * Turns the command-line options about the simulated host into the objects a run needs. addTo
 * binds the options to the members, so the other two methods give meaningful results only after
 * CLI11 has parsed. buses() builds the registry, and settings() takes a registry to decide which
 * bus names stay unresolved. Bad input surfaces either as a validator's message or as an
 * InputError.
 */
#include <fmt/format.h>

#include <cstdio>

#include "commands.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"

namespace halsim {

void printLine(std::string_view text) {
    const std::string line = "halsim: " + halhost::printableText(text) + "\n";
    std::fputs(line.c_str(), stderr);
}

// The lambda holds its bounds and text by value because CLI11 runs it long after this call
// returns. Both bounds are inclusive.
CLI::Validator wholeNumber(int64_t min, int64_t max) {
    const std::string range = fmt::format("a whole number from {} to {}", min, max);
    return CLI::Validator(
        [min, max, range](std::string& text) -> std::string {
            const std::optional<int64_t> value = halhost::parseWholeNumber(text);
            if (!value || *value < min || *value > max) {
                // To CLI11 a non-empty result is the error message and an empty one means
                // accepted.
                return halhost::printableText(fmt::format("'{}' is not {}", text, range));
            }
            // The rewrite reaches the bound variable only through transform(); check() would run
            // the validator on a copy.
            text = std::to_string(*value);
            return {};
        },
        range);
}

void HostOptions::addTo(CLI::App& app) {
    // default_str sets only what help shows; without the option, the member keeps its initial
    // value.
    app.add_option("--mode", mode, "simulation mode the block sees")
        ->check(CLI::IsMember({"normal", "sizes", "codegen", "external"}))
        ->default_str("normal");
    app.add_option("--codegen-kind", codegenKind, "code generation kind (1-4) while generating code")
        ->transform(wholeNumber(0, 4));
    app.add_flag("--enclosing-sim", enclosingSim, "set the enclosing model's simulation flag");
    app.add_option("--env-mode", envMode, "what \"rtwenvironmentmode\" answers")
        ->check(CLI::IsMember({"0", "1", "error", "none"}))
        ->default_str("0");
    app.add_option("--no-bus", noBus, "pretend the host ships no definition of this bus type")->type_name("NAME");
    app.add_option("--buses", busFiles, "add bus definitions from a YAML file (a shipped name is replaced)")
        ->type_name("FILE");
}

halhost::HostSettings HostOptions::settings(const halhost::BusRegistry& buses) const {
    halhost::HostSettings s;
    // A name not matched here falls through to 0, as "normal" does, so a new name in addTo's list
    // needs a case here too.
    s.simulationMode = mode == "sizes" ? 1 : mode == "codegen" ? 2 : mode == "external" ? 3 : 0;
    s.codeGenerationKind = codegenKind;
    s.enclosingSimulation = enclosingSim;
    s.environment = envMode == "1"       ? halhost::EnvironmentAnswer::kOne
                    : envMode == "error" ? halhost::EnvironmentAnswer::kTrappedError
                    : envMode == "none"  ? halhost::EnvironmentAnswer::kNoOutput
                                         : halhost::EnvironmentAnswer::kZero;
    // --no-bus hides the shipped definition only: a bus file's definition of the name is known.
    // A name the host does not ship (a typo) would hide nothing.  The shipped types are read
    // again only then: a run without --no-bus pays nothing for the check.
    if (!noBus.empty()) {
        const halhost::BusRegistry shipped = halhost::BusRegistry::withShippedDefinitions();
        for (const auto& name : noBus) {
            // The lookup is in the shipped set, not in `buses`, so a name that only a bus file
            // defines is refused as well.
            if (shipped.find(name) == nullptr) {
                throw halhost::InputError(halhost::printableText(fmt::format(
                    "--no-bus '{}': this host ships no bus type of that name: name one that halsim buses lists",
                    name)));
            }
        }
    }
    for (const auto& name : noBus) {
        const halhost::BusType* bus = buses.find(name);
        // A replaced definition carries another origin, which keeps its name out of the unresolved
        // set.
        if (bus == nullptr || bus->origin == halhost::BusRegistry::kShippedOrigin) s.unresolvedBuses.insert(name);
    }
    return s;
}

halhost::BusRegistry HostOptions::buses() const {
    halhost::BusRegistry registry = halhost::BusRegistry::withShippedDefinitions();
    // Files go in after the shipped definitions and in the order given, so that they can replace
    // them.
    for (const auto& file : busFiles) registry.addFile(file);
    for (const auto& line : registry.replacements()) printLine("note: " + line);
    return registry;
}

}  // namespace halsim
