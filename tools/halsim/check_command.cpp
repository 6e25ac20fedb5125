// halsim check MODULE...: puts block modules through the probes of check_probes.hpp, each in
// its own child process, and reports one line per probe (or JSON).
#include <cmath>
#include <limits>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>

#include "check_isolation.hpp"
#include "check_probes.hpp"
#include "commands.hpp"
#include "halhost/host_error.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/param_parser.hpp"

namespace halsim {
namespace {

namespace fs = std::filesystem;
using check::Probe;
using check::ProbeOutcome;
using check::Status;

constexpr double kMaxTimeoutSeconds = 86400.0;

struct CheckArgs {
    std::vector<std::string> modules;
    std::vector<std::string> params;
    std::vector<std::string> busFiles;
    std::string probeFilter;
    uint64_t seed = 1;
    double seconds = 10.0;
    std::string secondsText = "10";  // --timeout as written: 1e400 reads as inf, 1e-400 as 0
    bool list = false;
    bool onlyFailed = false;
    bool inProcess = false;
    bool json = false;
};

struct ProbeRecord {
    std::string name;
    Status status = Status::kSkip;
    std::string detail;
    double seconds = 0.0;
};

struct ModuleReport {
    check::ModuleUnderCheck module;
    nlohmann::ordered_json api;  // null until the load probe read them
    nlohmann::ordered_json abi;
    std::optional<std::vector<std::string>> params;
    std::vector<ProbeRecord> probes;
    bool unloadable = false;
    std::string loadFailure;  // the load probe's detail, selected or not
};

// A module named by path (it has a '/' or ends in .so) or by block name on the module path.
check::ModuleUnderCheck resolve(const std::string& text) {
    const bool isPath = text.find('/') != std::string::npos || fs::path(text).extension() == ".so";
    std::error_code ec;
    if (isPath) {
        if (!fs::exists(fs::symlink_status(text, ec))) {
            throw halhost::InputError(fmt::format("no module file '{}': give the path of a built .so", text));
        }
        // What is no file at all is refused here; a file that is no module fails the load probe.
        const auto why = halhost::ModuleLoader::whyNotAModule(text);
        if (why && !fs::is_regular_file(text, ec)) throw halhost::InputError(fmt::format("module file '{}' {}", text, *why));
        return {fs::path(text).stem().string(), fs::absolute(text, ec).string()};
    }
    return {text, halhost::ModuleLoader().locate(text)};
}

// --param PARAM applies to every module; --param MODULE=PARAM only to that module.  MODULE=
// counts where MODULE is a module being checked, and one of a block name's form must be: a
// std_expr formula such as in0==1 is a parameter as it stands.
struct ParamFor {
    std::string module;  // empty: every module
    std::string text;
};

ParamFor splitParam(const std::string& param, const std::vector<check::ModuleUnderCheck>& modules) {
    const size_t eq = param.find('=');
    if (eq == std::string::npos || eq == 0) return {{}, param};
    const std::string name = param.substr(0, eq);
    for (const auto& module : modules) {
        if (module.name == name) return {name, param.substr(eq + 1)};
    }
    if (check::isBlockName(name)) {
        throw halhost::InputError(halhost::printableText(
            fmt::format("--param '{}' is for {}, which is not among the modules checked: check it too, or drop '{}='",
                        param, name, name)));
    }
    return {{}, param};
}

std::optional<std::vector<std::string>> paramsFor(const CheckArgs& args,
                                                  const std::vector<check::ModuleUnderCheck>& modules,
                                                  const std::string& module) {
    std::vector<std::string> mine;
    bool any = false;
    for (const auto& param : args.params) {
        ParamFor target = splitParam(param, modules);
        if (!target.module.empty() && target.module != module) continue;
        mine.push_back(std::move(target.text));
        any = true;
    }
    if (!any) return std::nullopt;
    return mine;
}

ProbeRecord runProbe(const Probe& probe, const check::ProbeContext& ctx, nlohmann::json& facts) {
    const auto begin = std::chrono::steady_clock::now();
    const check::IsolatedResult result = check::runIsolated(
        [&] {
            const ProbeOutcome outcome = probe.run(ctx);
            // CBOR carries a module's text byte for byte, where a JSON dump throws on what is no UTF-8.
            const auto bytes = nlohmann::json::to_cbor(nlohmann::json{
                {"status", static_cast<int>(outcome.status)}, {"detail", outcome.detail}, {"facts", outcome.facts}});
            return std::string(bytes.begin(), bytes.end());
        },
        ctx.settings.seconds, ctx.settings.inProcess);
    ProbeRecord record;
    record.name = probe.name;
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (!result.finished) {
        record.status = Status::kFail;
        record.detail = halhost::shownText(result.failure);
        return record;
    }
    const auto answer = nlohmann::json::from_cbor(result.payload, true, false);
    if (answer.is_discarded() || !answer.contains("status")) {
        record.status = Status::kFail;
        record.detail = "the probe's child sent no readable result";
        return record;
    }
    record.status = static_cast<Status>(answer["status"].get<int>());
    record.detail = halhost::shownText(answer["detail"].get<std::string>());
    facts = answer["facts"];
    return record;
}

ModuleReport checkModule(const CheckArgs& args, const std::vector<check::ModuleUnderCheck>& modules,
                         const check::ModuleUnderCheck& module, const std::regex& filter) {
    ModuleReport report;
    report.module = module;
    const check::CheckSettings settings{args.seed, args.seconds, args.inProcess, args.busFiles};
    check::ProbeContext ctx{report.module, settings, paramsFor(args, modules, module.name), false};
    ctx.paramsGiven = ctx.validParams.has_value();
    bool loaded = false;
    bool paramsKnown = ctx.paramsGiven;
    for (const Probe& probe : check::probes()) {
        const bool selected = std::regex_search(probe.name, filter);
        const std::string name = probe.name;
        // load and parameters run even when not selected: the others stand on what they find.
        const bool needed = name == "load" || (name == "parameters" && !paramsKnown);
        if (!selected && !needed) continue;
        if (name != "load" && !loaded) {
            if (selected) report.probes.push_back({name, Status::kSkip, "the module did not load", 0.0});
            continue;
        }
        if (probe.needsValidParams && !ctx.validParams) {
            if (selected) {
                report.probes.push_back(
                    {name, Status::kSkip, "no valid dialog parameter known: give one with --param", 0.0});
            }
            continue;
        }
        nlohmann::json facts = nlohmann::json::object();
        ProbeRecord record = runProbe(probe, ctx, facts);
        if (name == "load") {
            loaded = record.status == Status::kPass;
            if (facts.contains("api")) report.api = facts["api"];
            if (facts.contains("abi")) report.abi = facts["abi"];
            // Whatever the load probe finds, the host refuses to load the module, as describe and run do.
            report.unloadable = !loaded;
            if (!loaded) report.loadFailure = record.detail;
        }
        if (name == "parameters") {
            paramsKnown = true;
            if (!ctx.paramsGiven && facts.contains("valid")) {
                ctx.validParams = facts["valid"].get<std::vector<std::string>>();
            }
        }
        if (selected) report.probes.push_back(std::move(record));
    }
    report.params = ctx.validParams;
    return report;
}

int runCheck(const CheckArgs& args) {
    if (args.list) {
        std::string text;
        for (const Probe& probe : check::probes()) text += fmt::format("{:<12} {}\n", probe.name, probe.proves);
        printOut(text);
        return kExitOk;
    }
    if (args.modules.empty()) throw halhost::InputError("give at least one module: halsim check blk_imu6 (or --list)");
    // NaN passes a test for <= 0 and turns the limit off; no call into a module needs more than a day.
    if (!std::isfinite(args.seconds) || args.seconds <= 0 || args.seconds > kMaxTimeoutSeconds) {
        throw halhost::InputError(halhost::printableText(fmt::format(
            "bad --timeout {}: give a number of seconds above 0 and at most {:g}", args.secondsText, kMaxTimeoutSeconds)));
    }
    std::regex filter;
    try {
        filter = std::regex(args.probeFilter.empty() ? std::string(".*") : args.probeFilter);
    } catch (const std::regex_error& e) {
        throw halhost::InputError(fmt::format("bad --probe '{}': {}", args.probeFilter, e.what()));
    }
    bool anyProbe = false;
    for (const Probe& probe : check::probes()) anyProbe = anyProbe || std::regex_search(probe.name, filter);
    if (!anyProbe) {
        throw halhost::InputError(fmt::format("--probe '{}' matches no probe: see halsim check --list", args.probeFilter));
    }
    HostOptions host;
    host.busFiles = args.busFiles;
    (void)host.buses();  // a bad bus file is a bad command line
    std::vector<check::ModuleUnderCheck> modules;
    for (const auto& text : args.modules) modules.push_back(resolve(text));
    for (const auto& param : args.params) (void)halhost::parseParam(splitParam(param, modules).text);
    // A parameter the block refuses as a parameter is a bad command line, as for describe.
    const check::CheckSettings settings{args.seed, args.seconds, args.inProcess, args.busFiles};
    for (const auto& module : modules) {
        const auto params = paramsFor(args, modules, module.name);
        if (!params) continue;
        const check::IsolatedResult result = check::runIsolated(
            [&] { return check::givenParamsRefusal(module, settings, *params); }, args.seconds, args.inProcess);
        if (!result.finished || result.payload.empty()) continue;  // the probes report what else happened
        std::string given;
        for (const auto& p : *params) given += (given.empty() ? "--param " : " --param ") + p;
        throw halhost::InputError(halhost::shownText(fmt::format("{}: {}", given, result.payload)));
    }

    const auto begin = std::chrono::steady_clock::now();
    int passed = 0;
    int failed = 0;
    int skipped = 0;
    bool unloadable = false;
    nlohmann::ordered_json json = nlohmann::ordered_json::array();
    for (const auto& module : modules) {
        const ModuleReport report = checkModule(args, modules, module, filter);
        nlohmann::ordered_json probesJson = nlohmann::ordered_json::array();
        for (const ProbeRecord& probe : report.probes) {
            (probe.status == Status::kPass ? passed : probe.status == Status::kFail ? failed : skipped) += 1;
            if (args.onlyFailed && probe.status != Status::kFail) continue;
            if (args.json) {
                probesJson.push_back({{"name", probe.name},
                                      {"status", check::statusName(probe.status)},
                                      {"detail", probe.detail},
                                      {"seconds", probe.seconds}});
            } else {
                // The name is the file's: a newline or an escape sequence in it ends no report line.
                printOut(fmt::format("{} {} {}: {}\n", check::statusName(probe.status), halhost::shownText(module.name),
                                     probe.name, halhost::printableText(probe.detail)));
            }
        }
        if (report.unloadable) {
            unloadable = true;
            printLine(halhost::shownText(module.name) + " cannot be loaded at all: " + report.loadFailure);
        }
        if (args.json) {
            nlohmann::ordered_json entry;
            entry["module"] = module.name;
            entry["path"] = module.path;
            entry["api"] = report.api;
            entry["abi"] = report.abi;
            entry["params"] = report.params ? nlohmann::ordered_json(*report.params) : nlohmann::ordered_json();
            entry["probes"] = probesJson;
            json.push_back(entry);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    if (args.json) {
        printOut(json.dump(2) + "\n");
    } else {
        printOut(fmt::format("{} module(s), {} probe(s): {} passed, {} failed, {} skipped in {:.1f} s\n", modules.size(),
                             passed + failed + skipped, passed, failed, skipped, seconds));
    }
    if (unloadable) return kExitBadInput;
    return failed > 0 ? kExitBlockError : kExitOk;
}

}  // namespace

void addCheckCommand(CLI::App& app, Command& chosen) {
    auto args = std::make_shared<CheckArgs>();
    CLI::App* c = app.add_subcommand("check", "put block modules through the host contract's probes");
    CLI::Option* modules =
        c->add_option("module", args->modules, "block name on the module path, or the path of a .so");
    CLI::Option* list = c->add_flag("--list", args->list, "list the probes and what each proves");
    c->add_flag("--only-failed", args->onlyFailed, "report only failed probes (and the summary)");
    c->add_option("--probe", args->probeFilter, "run only the probes whose name matches this regular expression")
        ->type_name("REGEX");
    c->add_flag("--in-process", args->inProcess, "run the probes in this process, without forking (for a debugger)");
    c->add_option("--seed", args->seed, "seed of the stress probe's random inputs")
        ->transform(wholeNumber(0, std::numeric_limits<int64_t>::max()))
        ->default_str("1");
    c->add_option("--param", args->params,
                  "the block's valid dialog parameter (CLASS:VALUES, a bare word); MODULE=PARAM for one module only")
        ->type_name("PARAM")
        ->allow_extra_args(false);  // one value per --param: the modules may follow it
    c->add_option("--buses", args->busFiles, "add bus definitions from a YAML file")
        ->type_name("FILE")
        ->allow_extra_args(false);
    c->add_option("--timeout", args->seconds, "time limit of each call into the module, in seconds")
        ->each([args](const std::string& text) { args->secondsText = text; })
        ->default_str("10");
    c->add_flag("--json", args->json, "print a JSON report");
    // --list checks nothing: a module or a setting given with it would be passed over in silence.
    list->excludes(modules);
    for (CLI::Option* option : c->get_options()) {
        if (option != list && option != modules && option->get_name() != "--help") list->excludes(option);
    }
    c->callback([&chosen, args] { chosen = [args] { return runCheck(*args); }; });
}

}  // namespace halsim
