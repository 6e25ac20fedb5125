// halsim list | describe | buses
#include <fmt/format.h>

#include <cstdio>
#include <memory>

#include "commands.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"

namespace halsim {
namespace {

// Carries out the subcommands that inspect blocks and bus types without simulating a model.
// Parsing fills structs shared with the callbacks, and a callback leaves in `chosen` a closure
// that later runs the matching function and returns its exit status. Describe turns its text
// arguments into one request, prints the result and only then reports an error held in it; list
// and buses gather their whole output before printing it.
struct DescribeArgs {
    std::string block;
    std::vector<std::string> params;
    std::vector<std::string> proposals;
    std::vector<std::string> frames;
    bool defaults = false;
    bool json = false;
    HostOptions host;
};

// Splits at the first '=': in0=5 gives the port text in0 and the width text 5. The port is parsed
// before the width, so an error thrown for the port comes first when both are bad.
halhost::DimensionProposal parseProposal(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        throw halhost::InputError(fmt::format("bad --propose '{}': write PORT=WIDTH (e.g. in0=5)", text));
    }
    halhost::DimensionProposal proposal;
    proposal.port = halhost::parsePortRef(text.substr(0, eq));
    // Read as a model's widths: are, so that describe takes what run takes.
    const std::optional<int32_t> width = halhost::parsePortWidth(std::string_view(text).substr(eq + 1));
    if (!width) {
        throw halhost::InputError(fmt::format("bad --propose '{}': the width is '{}': {}", text, text.substr(eq + 1),
                                              halhost::portWidthFix()));
    }
    proposal.width = *width;
    return proposal;
}

// Argument faults found while the request is built are thrown before anything is printed. Faults
// that describeBlock returns inside its result are reported after the sheet or JSON, and choose
// the exit status.
int runDescribe(const DescribeArgs& args) {
    halhost::ModuleLoader loader;
    const halhost::BusRegistry buses = args.host.buses();
    halhost::DescribeRequest request;
    request.block = args.block;
    request.params = args.params;
    request.settings = args.host.settings(buses);
    // A sizes-only call ends with mdlInitializeSizes: nothing is proposed, framed or defaulted
    // after it, so these would be dropped without a word.
    if (request.settings.simulationMode == 1) {
        // Names one option, the first given in this order: with both --propose and --frames the
        // message speaks of --propose. Null means none was given and the request goes on.
        const char* given = !args.proposals.empty() ? "--propose"
                            : !args.frames.empty()  ? "--frames"
                            : args.defaults         ? "--defaults"
                                                    : nullptr;
        if (given != nullptr) {
            throw halhost::InputError(fmt::format("{} has no effect with --mode sizes, which stops after "
                                                  "mdlInitializeSizes: drop one of them",
                                                  given));
        }
    }
    for (const auto& p : args.proposals) {
        request.proposals.push_back(parseProposal(p));
        // Compares the newest proposal with those before it; `k + 1 < size()` leaves out the
        // newest itself, which would always match. Ports are compared after parsing and widths are
        // not looked at, so in0=5 given twice is refused too.
        for (size_t k = 0; k + 1 < request.proposals.size(); ++k) {
            if (request.proposals[k].port == request.proposals.back().port) {
                throw halhost::InputError(fmt::format("bad --propose '{}': {} is proposed twice: keep one", p,
                                                      request.proposals.back().port.text()));
            }
        }
    }
    for (const auto& f : args.frames) {
        request.frames.push_back(halhost::parsePortRef(f));
        // The same check for frames: after in0, in1, in0 the third entry meets the first and
        // throws.
        for (size_t k = 0; k + 1 < request.frames.size(); ++k) {
            if (request.frames[k] == request.frames.back()) {
                throw halhost::InputError(fmt::format("bad --frames '{}': {} is given twice: keep one", f,
                                                      request.frames.back().text()));
            }
        }
    }
    request.defaults = args.defaults;
    const halhost::DescribeResult result = halhost::describeBlock(loader, buses, request);
    // Printed before the error is looked at, so a failed describe still shows what the result
    // holds.
    if (args.json) {
        printOut(halhost::describeJson(result).dump(2) + "\n");
    } else {
        printOut(halhost::describeSheet(result));
    }
    // Tested before the plain error: a result with badInput set carries its message in `error`
    // too, and the other order would report it under the block's name with the block error status.
    if (result.badInput) {
        printLine(result.error);
        return kExitBadInput;
    }
    if (!result.error.empty()) {
        printLine(args.block + ": " + result.error);
        return kExitBlockError;
    }
    return kExitOk;
}

// Finding no modules is an error status, not an empty list. A module that is found but cannot be
// loaded keeps its line and leaves the status at success.
int runList() {
    halhost::ModuleLoader loader;
    const auto modules = loader.available();
    if (modules.empty()) {
        std::fprintf(stderr, "halsim: no modules found on the module path: build them or set HALBLOCKS_MODULE_PATH\n");
        return kExitBadInput;
    }
    std::string text;
    for (const auto& [name, path] : modules) {
        std::string summary;
        // An InputError becomes that module's summary, so one bad module does not hide the others.
        // Another kind of exception leaves the function before anything is printed.
        try {
            summary = halhost::blockSummary(loader.load(name));
        } catch (const halhost::InputError& e) {
            summary = std::string("(not loadable: ") + e.what() + ")";
        }
        text += fmt::format("{:<20} {}\n", name, summary);
    }
    printOut(text);
    return kExitOk;
}

// Both forms walk the same registry in the order of types(), which includes what the host options'
// bus files add.
int runBuses(const HostOptions& host, bool json) {
    const halhost::BusRegistry buses = host.buses();
    if (json) {
        // The ordered type keeps keys as inserted, where plain nlohmann::json would sort them.
        // Starting from array() makes an empty registry print as [] and not null.
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& bus : buses.types()) {
            nlohmann::ordered_json elements = nlohmann::ordered_json::array();
            for (const auto& e : bus.elements) {
                // The size covers the whole element: a 4-byte type with count 3 gives 12. A gap
                // before the next element's offset is not part of it.
                elements.push_back({{"name", e.name},
                                    {"type", halhost::typeName(buses, e.type)},
                                    {"count", e.count},
                                    {"offset", e.offset},
                                    {"size", halblocks::builtinTypeSize(e.type) * e.count}});
            }
            out.push_back({{"name", bus.name}, {"id", bus.id}, {"size", bus.size}, {"elements", elements}});
        }
        printOut(out.dump(2) + "\n");
        return kExitOk;
    }
    std::string text;
    for (const auto& bus : buses.types()) {
        text += fmt::format("{} (id {}, {} bytes)\n", bus.name, bus.id, bus.size);
        for (const auto& e : bus.elements) {
            text += fmt::format("  {:<12} {:<8} x{:<3} offset {:>3} size {:>3}\n", e.name, halhost::typeName(buses, e.type),
                                e.count, e.offset, halblocks::builtinTypeSize(e.type) * e.count);
        }
    }
    printOut(text);
    return kExitOk;
}

}  // namespace

// The option storage is shared because parsing writes into it after this function has returned;
// the closures keep it alive until they have run.
void addInspectCommands(CLI::App& app, Command& chosen) {
    CLI::App* list = app.add_subcommand("list", "list the blocks found on the module path, each with its summary");
    list->callback([&chosen] { chosen = [] { return runList(); }; });

    auto describe = std::make_shared<DescribeArgs>();
    CLI::App* d = app.add_subcommand("describe", "load a block and print what it declares");
    d->add_option("block", describe->block, "block name, e.g. blk_imu6")->required();
    d->add_option("--param", describe->params, "dialog parameter: CLASS:VALUES (uint8:1,2), char:TEXT or a bare word")
        ->type_name("P");
    // Proposals and frames stay text here and are parsed in runDescribe, so a malformed one is
    // reported when the command runs, not during option parsing.
    d->add_option("--propose", describe->proposals, "propose a width for a port: in0=5, out0=3")->type_name("PORT=W");
    d->add_option("--frames", describe->frames, "declare a port frame-based: in0")->type_name("PORT");
    d->add_flag("--defaults", describe->defaults, "run the default dimension and data-type callbacks for what stays open");
    d->add_flag("--json", describe->json, "print one JSON object");
    describe->host.addTo(*d);
    d->callback([&chosen, describe] { chosen = [describe] { return runDescribe(*describe); }; });

    auto busesHost = std::make_shared<HostOptions>();
    // A bool on the heap, since add_flag keeps a reference to its target and a local would be gone
    // by the time of parsing.
    auto busesJson = std::make_shared<bool>(false);
    CLI::App* b = app.add_subcommand("buses", "list the known bus types with their elements, offsets and sizes");
    // Of the host options only the bus files are offered here; the other members keep their
    // defaults.
    b->add_option("--buses", busesHost->busFiles, "add bus definitions from a YAML file")->type_name("FILE");
    b->add_flag("--json", *busesJson, "print JSON");
    // The inner [=] copies the two shared pointers, not what they point to; the values are read
    // when `chosen` runs.
    b->callback([&chosen, busesHost, busesJson] { chosen = [=] { return runBuses(*busesHost, *busesJson); }; });
}

}  // namespace halsim
