/*
 * Checks one block module with a list of probes, each of which ends in a status and a line of
 * detail. Driver::call wraps a host call: it sets the breadcrumb, keeps a refusal as text and
 * throws Finding on a breach, which guarded turns into a FAIL. Probes that step a block share one
 * path: openPortsAt finds the open ports on a throwaway instance, settle fixes the widths and
 * allocates buffers, and runLifecycle starts, steps and terminates. The parameters probe searches
 * for an accepted parameter; the probes after it take theirs from the context.
 */
#include "check_probes.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "check_isolation.hpp"
#include "halblocks/data_types.hpp"
#include "halhost/elf_exports.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/host_error.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/propagation.hpp"

namespace halsim::check {

using halblocks::DimensionInfo;
using halblocks::FrameData;
using halblocks::abi::Callback;
using halhost::Instance;
using halhost::MxPtr;
using halhost::PortRef;

const char* statusName(Status status) {
    switch (status) {
    case Status::kPass: return "PASS";
    case Status::kFail: return "FAIL";
    case Status::kSkip: return "SKIP";
    }
    // Reached for a value that none of the cases names, so the caller still gets printable text.
    return "?";
}

// The name needs one of the two prefixes, at most 128 characters, and ASCII letters, digits or
// underscores throughout. The ranges are spelled out so that the locale has no say. A bare "blk_"
// passes, while "blk_a-b" does not.
bool isBlockName(const std::string& name) {
    if ((name.rfind("blk_", 0) != 0 && name.rfind("std_", 0) != 0) || name.size() > 128) return false;
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

namespace {

// Ends a probe with FAIL; the text is the breach in one line.
struct Finding : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The facts start as an empty JSON object, not as null, so a result without facts still has the
// same shape as one with them.
ProbeOutcome pass(std::string detail) { return {Status::kPass, std::move(detail), nlohmann::json::object()}; }
ProbeOutcome fail(std::string detail) { return {Status::kFail, std::move(detail), nlohmann::json::object()}; }

std::vector<MxPtr> parseAll(const std::vector<std::string>& texts) {
    std::vector<MxPtr> params;
    for (const auto& text : texts) params.push_back(halhost::parseParam(text));
    return params;
}

// The module loaded in this process, and host calls into it that turn a breach into a Finding.
class Driver {
public:
    // The members are built in the order they are declared: module_ refers to what loader_
    // returned, so loader_ has to stay ahead of it in the class.
    Driver(const ModuleUnderCheck& module, const CheckSettings& settings)
        : loader_({std::filesystem::path(module.path).parent_path().string()}),
          module_(loader_.loadFile(module.name, module.path)),
          buses_(halhost::BusRegistry::withShippedDefinitions()) {
        for (const auto& file : settings.busFiles) buses_.addFile(file);
    }

    halhost::Module& module() { return module_; }

    // Builds an instance with strict checking, whatever the caller's settings say. The trace sink
    // captures this driver, so an instance must be destroyed before the driver that made it; the
    // probes ensure this by declaring the driver first.
    std::unique_ptr<Instance> make(std::vector<MxPtr> params, halhost::HostSettings settings = {}) {
        settings.strict = true;
        settings.modelName = "check";
        auto instance = std::make_unique<Instance>(module_, "probe", buses_, std::move(settings), std::move(params));
        // The host names each callback it begins ("probe: -> mdlSetOutputPortDimensionInfo(port 0)"):
        // that is where a crash or a hang happened.
        instance->record().setTraceSink([this](const std::string& line) {
            const size_t at = line.find(": -> ");
            if (at == std::string::npos) return;
            const std::string callback = line.substr(at + 5);
            // While where_ is "sizing", a traced "mdlSetOutputPortDimensionInfo(port 0)" gives
            // "sizing: mdlSetOutputPortDimensionInfo(port 0)". If where_ already contains the
            // callback's text, it is left as it is, so that the name does not appear twice.
            Breadcrumb::set(where_.find(callback) == std::string::npos ? where_ + ": " + callback : where_);
        });
        return instance;
    }
    std::unique_ptr<Instance> make(const std::vector<std::string>& paramTexts, halhost::HostSettings settings = {}) {
        return make(parseAll(paramTexts), std::move(settings));
    }

    // One host call into the module, named `where` for the report.  Gives false when the
    // block (or the host) refused, with the text in refusal(); a breach throws Finding.
    bool call(Instance& instance, const std::string& where, const std::function<bool()>& body) {
        where_ = where;
        Breadcrumb::set(where);
        // The record gathers breaches over the life of the instance, so the count taken here
        // separates those of this call from earlier ones.
        const size_t before = instance.record().breaches().size();
        bool ok = false;
        refusal_.clear();
        try {
            ok = body();
        } catch (const halhost::BlockError& e) {
            refusal_ = e.what();
        } catch (const halhost::InputError& e) {
            refusal_ = e.what();
        }
        const auto& breaches = instance.record().breaches();
        // Checked after the refusals are caught, so a breach outweighs a refusal in the same call,
        // and also a call that returned true. The first new breach is the one reported, since
        // later ones may follow from it.
        if (breaches.size() > before) throw Finding(fmt::format("{}: {}", Breadcrumb::get(), breaches[before]));
        // A body that returns false without an exception leaves its reason in the record. That
        // error stays there after the call: a caller that goes on with the same instance has to
        // call clearError() itself, or the next check of hasError() sees the old one.
        if (!ok && refusal_.empty()) refusal_ = instance.record().errorText();
        return ok;
    }
    const std::string& refusal() const { return refusal_; }

private:
    halhost::ModuleLoader loader_;
    halhost::Module& module_;
    halhost::BusRegistry buses_;
    std::string refusal_;
    std::string where_;
};

// A width to offer for one port. Whether it is binding or a hint depends on which list of settle
// it is passed in, not on the proposal.
struct Proposal {
    PortRef port;
    int32_t width = 1;
};

// A port can be open in its shape even when its width is known, so testing for width -1 alone
// would miss some.
bool isOpen(const halhost::PortRecord& port) { return port.width == -1 || port.shapeOpen; }

std::vector<PortRef> openPorts(const halhost::BlockRecord& record) {
    std::vector<PortRef> open;
    for (size_t i = 0; i < record.inputs().size(); ++i) {
        if (isOpen(record.inputs()[i])) open.push_back({true, static_cast<int32_t>(i)});
    }
    for (size_t i = 0; i < record.outputs().size(); ++i) {
        if (isOpen(record.outputs()[i])) open.push_back({false, static_cast<int32_t>(i)});
    }
    return open;
}

// Runs size initialisation alone, without propagation or buffers; that is enough to read the
// declared counts and to find the open ports.
bool sizes(Driver& driver, Instance& instance, const std::string& what = "mdlInitializeSizes") {
    return driver.call(instance, what, [&] { return instance.initializeSizes(); });
}

// Settles the instance alone through the host's sizing engine, as for a model of that one
// block: size initialisation, the proposals (binding ones must settle as given; hints count
// only while their port is open), frame-based ports, the default callbacks, sample times and
// work widths, then the buffers.  Gives the block's or the host's refusal, empty when ready.
std::string settle(Driver& driver, Instance& instance, const std::vector<Proposal>& binding,
                   const std::vector<Proposal>& hints = {}, bool frames = false) {
    // The whole sizing runs as one driver call, so a refusal from any stage comes back as an
    // exception that call() turns into text. The trace sink adds the callback that was running to
    // the breadcrumb.
    const bool settled = driver.call(instance, "sizing", [&] {
        halhost::SizingOptions options;
        options.source = halhost::SizingSource::kCommandLine;
        halhost::SizingGraph graph(std::move(options));
        const std::string& block = instance.record().blockName();
        graph.addNode(halhost::SizingNode{&instance, block, block, {}, {}, {}});
        graph.initializeSizes();
        // In sizes-only mode the work ends here, so such an instance counts as settled but has had
        // no buffers allocated by this function. It must not be stepped.
        if (graph.sizesOnly()) return true;
        for (const auto* list : {&binding, &hints}) {
            for (const Proposal& p : *list) {
                // The list a proposal came from makes it binding or a hint. The index 0 is the
                // single node added above.
                graph.addWidth(halhost::GivenWidth{0, p.port, p.width, list == &binding, {}});
                if (frames) graph.addFrame(halhost::GivenFrame{0, p.port});
            }
        }
        graph.propagate();
        graph.order();
        graph.finish();
        // Buffers come last because their sizes follow from the widths and types that the graph
        // has just settled.
        instance.record().allocateBuffers();
        return true;
    });
    return settled ? std::string() : driver.refusal();
}

// Proposals of one width for every port the block leaves open, found on a fresh instance.
std::vector<Proposal> openPortsAt(Driver& driver, std::unique_ptr<Instance> fresh, int32_t width) {
    std::vector<Proposal> proposals;
    if (!sizes(driver, *fresh)) return proposals;
    for (const PortRef& ref : openPorts(fresh->record())) proposals.push_back({ref, width});
    return proposals;
}
std::vector<Proposal> openPortsAt(Driver& driver, const std::vector<std::string>& params, int32_t width) {
    return openPortsAt(driver, driver.make(params), width);
}

// ---- Port buffers ----

size_t portBytes(const halhost::BlockRecord& record, const halhost::PortRecord& port) {
    return static_cast<size_t>(std::max(port.width, 0)) * static_cast<size_t>(record.elementBytes(port.type));
}

// Fills a port's buffer with bytes from `next`; booleans (alone or in a bus) get 0 or 1, so
// the block never reads a value its own type cannot hold.
template <typename Next>
void fillPort(const halhost::BlockRecord& record, const halhost::PortRecord& port, void* buffer, Next&& next) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    const size_t total = portBytes(record, port);
    // One byte is drawn for each byte of the port whatever its type, and booleans are masked
    // afterwards. The stream therefore advances by the port's size alone, which the replay in
    // probeDeterminism depends on.
    for (size_t i = 0; i < total; ++i) bytes[i] = next();
    if (port.type == halblocks::kBoolean) {
        for (size_t i = 0; i < total; ++i) bytes[i] &= 1U;
    } else if (const halhost::BusType* bus = record.buses().byId(port.type)) {
        for (int32_t e = 0; e < port.width; ++e) {
            for (const auto& element : bus->elements) {
                if (element.type != halblocks::kBoolean) continue;
                // With a bus of 16 bytes and a boolean at offset 8, the second bus of the port (e
                // = 1) has that boolean at byte 24.
                for (int32_t k = 0; k < element.count; ++k) bytes[e * bus->size + element.offset + k] &= 1U;
            }
        }
    }
}

// The generator is handed on as an lvalue, so its state runs on from port to port and the ports
// get different bytes.
template <typename Next>
void fillInputs(Instance& instance, Next&& next) {
    const auto& record = instance.record();
    for (size_t i = 0; i < record.inputs().size(); ++i) {
        fillPort(record, record.inputs()[i], record.inputBuffer(static_cast<int32_t>(i)), next);
    }
}

// Output buffers are filled before a step as well, so that a value the block left unwritten is a
// known pattern and not the result of the step before.
template <typename Next>
void fillOutputs(Instance& instance, Next&& next) {
    const auto& record = instance.record();
    for (size_t i = 0; i < record.outputs().size(); ++i) {
        fillPort(record, record.outputs()[i], record.outputBuffer(static_cast<int32_t>(i)), next);
    }
}

// A byte stream that differs from step to step and from byte to byte, repeatable from its seed.
class Pattern {
public:
    // The multiplier is odd, so different seeds give different states. Adding 1 gives seed 0 the
    // state 1; from state 0 the shifts would produce zeros for ever.
    explicit Pattern(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    // A xorshift step that hands out bits 24 to 31 of the new state. From state 1 the shifts give
    // 0x2001, 0x2041 and 0x40822041 in turn, so the first byte is 0x40.
    uint8_t operator()() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return static_cast<uint8_t>(state_ >> 24);
    }

private:
    uint64_t state_;
};

// What runLifecycle needs for one run. The probes fill it by position, so a field that is added or
// moved changes the meaning of their initialisers. Inputs and output fill have separate seeds so
// that one can change while the other stays the same.
struct RunPlan {
    std::vector<std::string> params;
    // Binding widths: the block must settle at exactly these or the run ends in a Finding.
    std::vector<Proposal> proposals;
    int steps = 100;
    uint64_t inputSeed = 1;
    uint64_t fillSeed = 2;
    std::string label = "run";
    std::string* outputTrace = nullptr;  // every output byte after every step, when given
    bool frames = false;           // the proposed ports frame-based
    std::vector<Proposal> hints;   // widths for ports still open after the proposals
    bool mustStart = true;         // an error from mdlStart is a finding, not the end of a run
};

// Gives the parameters separated by spaces for a report, or "no parameter" so that a sentence
// ending in them still reads well.
std::string joinParams(const std::vector<std::string>& params) {
    if (params.empty()) return "no parameter";
    std::string text;
    for (const auto& p : params) text += (text.empty() ? "" : " ") + p;
    return text;
}

// Start, the steps with fresh input and fill patterns before each, terminate.  A block's
// error ends the run the way it ends a simulation; gives a note about it, or empty.
std::string runLifecycle(Driver& driver, Instance& instance, const RunPlan& plan) {
    // Expects a new instance, since settling starts from size initialisation. A refusal here
    // throws and is not returned as a note, because the run was meant to use an accepted
    // parameter.
    if (const std::string refused = settle(driver, instance, plan.proposals, plan.hints, plan.frames); !refused.empty()) {
        // The parameter may come from the command line, which no probe saw the block accept.
        throw Finding(fmt::format("{}: the block refused to settle with {}: {}", plan.label, joinParams(plan.params),
                                  refused));
    }
    std::string note;
    auto addNote = [&](const std::string& text) { note += (note.empty() ? "" : "; ") + text; };
    if (!driver.call(instance, plan.label + ": mdlStart", [&] { return instance.start(); })) {
        // The parameter and widths passed every check before it: a block that still cannot
        // start never runs a step, which no simulation can use.
        const std::string refusal = driver.refusal();
        // The text has been saved above; the error is cleared so that mdlTerminate is not judged
        // by what mdlStart reported.
        instance.record().clearError();
        if (plan.mustStart) {
            std::string failure = fmt::format("{}: mdlStart reported \"{}\" with {}, which the block accepted at "
                                              "size initialisation, so no step ran",
                                              plan.label, refusal, joinParams(plan.params));
            // mdlTerminate still runs after a failed start, as it would in a simulation. A breach
            // in it is added to the message, because letting it through would hide the failed
            // start that came first.
            try {
                driver.call(instance, plan.label + ": mdlTerminate", [&] { return instance.terminate(); });
            } catch (const Finding& f) {
                failure += fmt::format("; then {}", f.what());
            }
            throw Finding(failure);
        }
        addNote(fmt::format("{}: mdlStart reported \"{}\"", plan.label, refusal));
    } else {
        // Two separate streams: changing the fill seed leaves the input bytes as they were, which
        // is what lets probeDeterminism blame a changed output on the fill.
        Pattern inputs(plan.inputSeed);
        Pattern fill(plan.fillSeed);
        for (int step = 0; step < plan.steps; ++step) {
            fillInputs(instance, inputs);
            fillOutputs(instance, fill);
            const bool ok = driver.call(instance, fmt::format("{}: mdlOutputs (step {})", plan.label, step), [&] {
                instance.outputs();
                return !instance.record().hasError();
            });
            // The trace is taken before the error check, so the step that failed is part of it and
            // the trace length shows where the run stopped.
            if (plan.outputTrace != nullptr) {
                const auto& record = instance.record();
                for (size_t p = 0; p < record.outputs().size(); ++p) {
                    plan.outputTrace->append(static_cast<const char*>(record.outputBuffer(static_cast<int32_t>(p))),
                                             portBytes(record, record.outputs()[p]));
                }
            }
            if (!ok) {
                addNote(fmt::format("{}: stopped at step {} by the block's error \"{}\"", plan.label, step,
                                    driver.refusal()));
                // Cleared so that the error which ended the steps is not reported again as one
                // from mdlTerminate.
                instance.record().clearError();
                break;
            }
        }
    }
    // Reached after a full run, after a step that failed, and after a failed start that the plan
    // tolerates. An error here becomes a note, while a breach still throws.
    if (!driver.call(instance, plan.label + ": mdlTerminate", [&] { return instance.terminate(); })) {
        addNote(fmt::format("{}: mdlTerminate reported \"{}\"", plan.label, driver.refusal()));
    }
    return note;
}

// ---- load ----

ProbeOutcome probeLoad(const ProbeContext& ctx) {
    ProbeOutcome outcome;
    // What is no module is named as what it is, before dlopen runs any of it.
    if (const auto why = halhost::ModuleLoader::whyNotAModule(ctx.module.path)) {
        outcome = fail(fmt::format("{} {}", ctx.module.path, *why));
        return outcome;
    }
    // The version export is called only when it is a function: data would be run as code.
    std::string unreadable;
    bool versionIsCode = false;
    if (const auto exports = halhost::dynamicExports(ctx.module.path, unreadable)) {
        // The name alone is not enough, since a data symbol may carry it too; the flag is set when
        // an export has both the name and the function type.
        for (const auto& e : *exports) versionIsCode = versionIsCode || (e.name == "mexfilerequiredapiversion" && e.function);
    }
    // RTLD_NOW resolves all function symbols at load time, so a missing one is reported here with
    // its name and does not end the process at its first call.
    void* handle = dlopen(ctx.module.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        outcome = fail(fmt::format("cannot load {}: {}", ctx.module.path, why ? why : "unknown"));
        return outcome;
    }
    using VersionFunction = void (*)(uint32_t*, uint32_t*);
    // Without a function of that name the pointer stays null and the facts carry no "api" entry.
    auto version = versionIsCode ? reinterpret_cast<VersionFunction>(dlsym(handle, "mexfilerequiredapiversion")) : nullptr;
    if (version != nullptr) {
        uint32_t hostRelease = 0;
        uint32_t arrayApi = 0;
        version(&hostRelease, &arrayApi);
        outcome.facts["api"] = {{"host_release", hostRelease}, {"array_api", arrayApi}};
    }
    if (!isBlockName(ctx.module.name)) {
        outcome = fail(fmt::format("'{}' is not a block name: name the file blk_<name>.so after its block",
                                   ctx.module.name));
        return outcome;
    }
    try {
        Driver driver(ctx.module, ctx.settings);
        const auto& table = driver.module().callbacks();
        outcome.facts["abi"] = {{"callback_table", table.header.abiMajor},
                                {"major", table.header.abiMajor},
                                {"minor", table.header.abiMinor}};
        // Made without parameters because no callback for sizes runs here; the instance serves to
        // list the callbacks that the block registers.
        auto instance = driver.make(std::vector<MxPtr>{});
        const auto registered = instance->registeredCallbacks();
        outcome.detail = fmt::format("API versions {:#010x} and {:#010x}, module ABI {}.{}, {} callbacks",
                                     driver.module().hostRelease(), driver.module().arrayApiVersion(),
                                     table.header.abiMajor, table.header.abiMinor, registered.size());
    } catch (const halhost::InputError& e) {
        // Status and detail are set one by one so that the facts gathered above stay in the
        // outcome.
        outcome.status = Status::kFail;
        outcome.detail = e.what();
    }
    return outcome;
}

// ---- parameters ----

struct Candidate {
    std::string label;  // the --param syntax where it has one
    // Builds a new array at each call. An instance takes over the array it is given, and one sweep
    // case builds several instances.
    std::function<MxPtr()> make;
};

// A 2x2 matrix whose first element holds 1 (its lowest byte; the rest zero).
MxPtr matrix2x2(mxClassID id) {
    MxPtr array(mxCreateNumericMatrix(2, 2, id, mxREAL));
    auto* bytes = static_cast<uint8_t*>(mxGetData(array.get()));
    // The byte trick suits integers alone: a floating-point 1 has another bit pattern, so those
    // classes start at 0 here and are written through their own type below.
    if (bytes != nullptr) bytes[0] = id == mxDOUBLE_CLASS || id == mxSINGLE_CLASS ? 0 : 1;
    if (id == mxDOUBLE_CLASS) static_cast<double*>(mxGetData(array.get()))[0] = 1.0;
    if (id == mxSINGLE_CLASS) static_cast<float*>(mxGetData(array.get()))[0] = 1.0F;
    return array;
}

// Serves both 64-bit classes: the values 1, 2, 3 and so on have the same bits whether signed or
// unsigned.
MxPtr wideInteger(mxClassID id, size_t count) {
    MxPtr array(mxCreateNumericMatrix(1, count, id, mxREAL));
    auto* values = static_cast<int64_t*>(mxGetData(array.get()));
    for (size_t i = 0; i < count; ++i) values[i] = static_cast<int64_t>(i + 1);
    return array;
}

// The sweep in the order a valid parameter is preferred: scalars of each class first.
std::vector<Candidate> candidates() {
    std::vector<Candidate> list;
    // The text is captured by value because the factory runs long after the string passed in is
    // gone.
    auto param = [&](const std::string& text) { list.push_back({text, [text] { return halhost::parseParam(text); }}); };
    const char* classes[] = {"uint8", "double", "single", "int8", "int16", "uint16", "int32", "uint32"};
    for (const char* c : classes) param(fmt::format("{}:1", c));
    // These labels contain a space, which marks them as cases that --param cannot write;
    // probeParameters relies on this when it picks a valid parameter, so a new label must follow
    // the same rule.
    list.push_back({"int64 scalar 1", [] { return wideInteger(mxINT64_CLASS, 1); }});
    list.push_back({"uint64 scalar 1", [] { return wideInteger(mxUINT64_CLASS, 1); }});
    param("logical:1");
    param("boolean:1");
    for (const char* c : classes) param(fmt::format("{}:1,2,3", c));
    list.push_back({"int64 vector 1,2,3", [] { return wideInteger(mxINT64_CLASS, 3); }});
    const std::pair<const char*, mxClassID> matrices[] = {{"double", mxDOUBLE_CLASS}, {"uint8", mxUINT8_CLASS},
                                                          {"int32", mxINT32_CLASS}, {"single", mxSINGLE_CLASS}};
    for (const auto& [name, id] : matrices) {
        const mxClassID classId = id;
        list.push_back({fmt::format("{} 2x2 matrix", name), [classId] { return matrix2x2(classId); }});
    }
    param("char:A");
    param("char:demo");
    param("uint8:");
    param("double:");
    param("char:");
    param("double+complex:1");
    param("uint8+complex:1");
    param("double+sparse:1");
    return list;
}

// The verdict has no tab, unlike the other two, so it travels through the pipe unescaped and can
// be compared as a whole.
constexpr const char* kAccepted = "accepted";

// One sweep case: the verdict "accepted", "refused\t<text>" or "finding\t<breach>".
std::string sweepCase(Driver& driver, const Candidate& candidate) {
    std::vector<MxPtr> params;
    params.push_back(candidate.make());
    auto instance = driver.make(std::move(params));
    try {
        const std::string what = fmt::format("mdlInitializeSizes with parameter {}", candidate.label);
        // Refusing is a proper answer to a strange parameter, so it is counted and not reported as
        // a fault.
        if (!sizes(driver, *instance, what)) return "refused\t" + driver.refusal();
        const auto& log = instance->record().declarationLog();
        for (const char* needed : {"setNumInputPorts", "setNumOutputPorts", "setNumSampleTimes"}) {
            const bool declared =
                std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(needed, 0) == 0; });
            // A missing call is a finding when the declared and the given parameter counts agree.
            // When they differ, the block may have stopped early because of the count, and its
            // other declarations are not judged.
            if (!declared && instance->record().declaredDialogParams() == instance->record().dialogParamCount()) {
                return fmt::format("finding\t{} ended without an error text but did not call {} (a half-declared "
                                   "block)",
                                   what, needed);
            }
        }
        auto instanceWith = [&] {
            std::vector<MxPtr> again;
            again.push_back(candidate.make());
            return driver.make(std::move(again));
        };
        // The first instance has already been through size initialisation, so settling needs a
        // second one, and finding the open ports uses up a third.
        auto fresh = instanceWith();
        if (const std::string refused = settle(driver, *fresh, {}, openPortsAt(driver, instanceWith(), 2));
            !refused.empty()) {
            return "refused\t" + refused;
        }
        // Run on the settled instance, where the same parameter has just passed: a refusal now
        // means that the two callbacks disagree about it.
        if (!driver.call(*fresh, fmt::format("mdlCheckParameters alone with parameter {}", candidate.label),
                         [&] { return fresh->checkParameters(); })) {
            return fmt::format("finding\tmdlCheckParameters called alone refuses parameter {} that "
                               "mdlInitializeSizes accepted: \"{}\"",
                               candidate.label, driver.refusal());
        }
        return kAccepted;
    } catch (const Finding& f) {
        return std::string("finding\t") + f.what();
    }
}

ProbeOutcome probeParameters(const ProbeContext& ctx) {
    Driver driver(ctx.module, ctx.settings);
    // The declared count, asked with no parameter at all.
    auto bare = driver.make(std::vector<MxPtr>{});
    sizes(driver, *bare, "mdlInitializeSizes without parameters");
    const int32_t declared = bare->record().declaredDialogParams();
    // A negative count means that the block did not declare one, and everything below depends on
    // it.
    if (declared < 0) return fail("mdlInitializeSizes never declared its dialog-parameter count (setNumDialogParams)");
    // A wrong count must end in the block's error or the host's refusal, never a crash or a breach.
    for (const int32_t given : {declared + 1, declared - 1}) {
        // For a declared count of 1 this leaves 2, as 0 was tried by the bare instance above; for
        // 0 it leaves 1, as -1 is no count.
        if (given < 0 || given == 0) continue;
        std::vector<std::string> paramTexts(static_cast<size_t>(given), "uint8:1");
        auto wrong = driver.make(paramTexts);
        sizes(driver, *wrong, fmt::format("mdlInitializeSizes with {} parameter(s) for {}", given, declared));
    }
    ProbeOutcome outcome;
    outcome.facts["declared"] = declared;
    std::vector<std::string> valid;
    std::vector<std::string> accepted;
    std::vector<std::string> findings;
    size_t refusedCount = 0;
    const auto list = candidates();
    // The candidates are single parameters, so the sweep makes sense for a block that declares
    // one. With more, the user has to supply them.
    if (declared == 1) {
        // Every case in order; a child that dies is restarted after the case that killed it.
        size_t next = 0;
        while (next < list.size()) {
            // A copy, because next moves on while the verdicts are read and the child has to start
            // where this round began.
            const size_t first = next;
            const IsolatedResult result = runIsolated(
                [&] {
                    Driver inner(ctx.module, ctx.settings);
                    for (size_t i = first; i < list.size(); ++i) {
                        // One line a case: the block's text escaped, so a newline in it ends no line.
                        const std::string verdict = sweepCase(inner, list[i]);
                        // The first tab separates the kind from the block's text. Only the text is
                        // escaped, since escaping the tab as well would break the split on the
                        // parent's side.
                        const size_t tab = verdict.find('\t');
                        emitPartial(fmt::format("{}\t{}\n", i,
                                                tab == std::string::npos
                                                    ? verdict
                                                    : verdict.substr(0, tab + 1) + halhost::shownText(verdict.substr(tab + 1))));
                    }
                    return std::string();
                },
                ctx.settings.seconds, ctx.settings.inProcess);
            std::istringstream lines(result.payload);
            std::string line;
            while (std::getline(lines, line)) {
                const size_t tab = line.find('\t');
                if (tab == std::string::npos) continue;
                // A line looks like "4<tab>refused<tab>text". The first tab ends the index, and
                // the rest is the verdict as sweepCase gave it.
                const size_t index = std::stoul(line.substr(0, tab));
                const std::string verdict = line.substr(tab + 1);
                next = index + 1;
                if (verdict == kAccepted) {
                    accepted.push_back(list[index].label);
                } else if (verdict.rfind("finding\t", 0) == 0) {
                    findings.push_back(verdict.substr(8));
                } else {
                    ++refusedCount;
                }
            }
            if (!result.finished) {
                findings.push_back(result.failure);  // its breadcrumb names the parameter
                // If the child reported cases 0 to 4 and died in case 5, next is 5 after the loop
                // above. Stepping past it makes the next child start at 6; without this the same
                // case would kill one child after another and the loop would not end.
                ++next;
            }
        }
    }
    if (ctx.paramsGiven) {
        valid = *ctx.validParams;
        auto given = driver.make(valid);
        // Parameters from the command line replace whatever the sweep found, and have to settle,
        // not just pass size initialisation, before the later checks use them.
        if (const std::string refused = settle(driver, *given, {}, openPortsAt(driver, valid, 2)); !refused.empty()) {
            return fail(fmt::format("the parameter given with --param ({}) is refused: {}", joinParams(valid), refused));
        }
    } else if (declared == 0) {
        outcome.facts["valid"] = nlohmann::json::array();
    } else {
        for (const auto& label : accepted) {
            // The list is in order of preference, so the first match wins. A block that accepts
            // "int64 scalar 1" and "logical:1" gets "logical:1"; one that accepts nothing but the
            // former ends as a SKIP.
            if (label.find(' ') == std::string::npos) {  // one the --param syntax can write
                valid = {label};
                break;
            }
        }
    }
    // mdlCheckParameters on its own: it must refuse what mdlInitializeSizes refuses, and accept the valid one again.
    if (declared == 1 && !valid.empty() && bare->registers(Callback::kCheckParameters) && findings.empty()) {
        auto instance = driver.make(valid);
        if (settle(driver, *instance, {}, openPortsAt(driver, valid, 2)).empty()) {
            for (const auto& candidate : list) {
                if (std::find(accepted.begin(), accepted.end(), candidate.label) != accepted.end()) continue;
                // Swaps the parameter under a settled instance, as a change during a simulation
                // would. The first candidate that the sweep did not accept is enough, hence the
                // break at the end of the loop body.
                instance->record().replaceDialogParam(0, candidate.make());
                const std::string where = fmt::format("mdlCheckParameters alone with parameter {}", candidate.label);
                if (driver.call(*instance, where, [&] { return instance->checkParameters(); })) {
                    findings.push_back(fmt::format("{}: accepted on its own what mdlInitializeSizes refuses", where));
                }
                // The refusal that was just provoked must not count against the check of the valid
                // parameter below.
                instance->record().clearError();
                break;
            }
            // The block has now seen a bad parameter, so this shows whether it kept anything from
            // that refusal.
            instance->record().replaceDialogParam(0, std::move(parseAll(valid).front()));
            if (!driver.call(*instance, "mdlCheckParameters alone with the valid parameter again",
                             [&] { return instance->checkParameters(); })) {
                findings.push_back(fmt::format("mdlCheckParameters refuses the valid parameter {} after a swap: \"{}\"",
                                               joinParams(valid), driver.refusal()));
            }
        }
    }
    if (declared == 0 || !valid.empty()) outcome.facts["valid"] = valid;
    if (!findings.empty()) {
        outcome.status = Status::kFail;
        outcome.detail = findings.front();
        // With three findings the detail is the first one followed by "(and 2 more)".
        if (findings.size() > 1) outcome.detail += fmt::format(" (and {} more)", findings.size() - 1);
        return outcome;
    }
    std::string acceptedText;
    for (const auto& a : accepted) acceptedText += (acceptedText.empty() ? "" : ", ") + a;
    if (declared == 0) {
        outcome.detail = "declares no dialog parameter; a wrong count is refused cleanly";
    } else if (valid.empty()) {
        outcome.status = Status::kSkip;
        outcome.detail = fmt::format("declares {} dialog parameter(s); the sweep found none it accepts: give one with "
                                     "--param",
                                     declared);
    } else {
        outcome.detail = fmt::format("declares {}; {} of {} sweep cases accepted{}{}, {} refused with its error text; "
                                     "uses {}",
                                     declared, accepted.size(), declared == 1 ? list.size() : 0,
                                     accepted.empty() ? "" : " (", accepted.empty() ? "" : acceptedText + ")",
                                     refusedCount, joinParams(valid));
    }
    return outcome;
}

// ---- modes ----

struct ModeCase {
    std::string label;
    halhost::HostSettings settings;
    bool settles = false;  // code generation and external run sizing, propagation and work widths
};

// Gives 35 cases: one for sizes-only, 4 kinds by 4 answers by 2 for code generation (32), and 2
// for external mode.
std::vector<ModeCase> modeCases() {
    using halhost::EnvironmentAnswer;
    std::vector<ModeCase> cases;
    halhost::HostSettings s;
    s.simulationMode = 1;
    cases.push_back({"sizes-only", s, false});
    const std::pair<const char*, EnvironmentAnswer> answers[] = {{"0", EnvironmentAnswer::kZero},
                                                                 {"1", EnvironmentAnswer::kOne},
                                                                 {"a trapped error", EnvironmentAnswer::kTrappedError},
                                                                 {"no answer", EnvironmentAnswer::kNoOutput}};
    for (int kind = 1; kind <= 4; ++kind) {
        for (const auto& [answerName, answer] : answers) {
            for (const bool enclosing : {false, true}) {
                halhost::HostSettings c;
                c.simulationMode = 2;
                c.codeGenerationKind = kind;
                c.environment = answer;
                c.enclosingSimulation = enclosing;
                cases.push_back({fmt::format("code generation kind {}, environment answer {}, {} enclosing simulation",
                                             kind, answerName, enclosing ? "with" : "without"),
                                 c, true});
            }
        }
    }
    for (const bool enclosing : {false, true}) {
        halhost::HostSettings e;
        e.simulationMode = 3;
        e.enclosingSimulation = enclosing;
        cases.push_back({fmt::format("external mode, {} enclosing simulation", enclosing ? "with" : "without"), e, true});
    }
    return cases;
}

// What every mode must declare as the normal mode does: the parameter and port counts and
// the widths fixed at size initialisation.
std::string declarationDifference(const halhost::BlockRecord& normal, const halhost::BlockRecord& other) {
    if (normal.declaredDialogParams() != other.declaredDialogParams()) {
        return fmt::format("{} dialog parameter(s) declared, {} in normal mode", other.declaredDialogParams(),
                           normal.declaredDialogParams());
    }
    for (const bool input : {true, false}) {
        const auto& a = input ? normal.inputs() : normal.outputs();
        const auto& b = input ? other.inputs() : other.outputs();
        const char* kind = input ? "input" : "output";
        if (a.size() != b.size()) {
            return fmt::format("{} {} port(s) declared, {} in normal mode", b.size(), kind, a.size());
        }
        for (size_t i = 0; i < a.size(); ++i) {
            // An open port's -1 is compared like any other width, so a port that is open in one
            // mode and fixed in another counts as a difference.
            if (a[i].width != b[i].width) {
                return fmt::format("{} port {} declared width {}, {} in normal mode", kind, i, b[i].width, a[i].width);
            }
        }
    }
    return {};
}

ProbeOutcome probeModes(const ProbeContext& ctx) {
    Driver driver(ctx.module, ctx.settings);
    const auto& params = *ctx.validParams;
    // The reference for all the comparisons below, so it has to pass size initialisation itself;
    // otherwise there is nothing to compare with.
    auto normal = driver.make(params);
    if (!sizes(driver, *normal, "mdlInitializeSizes in normal mode")) {
        return fail(fmt::format("mdlInitializeSizes refuses the valid parameter in normal mode: {}", driver.refusal()));
    }
    int refused = 0;
    const auto cases = modeCases();
    for (const ModeCase& mode : cases) {
        auto instance = driver.make(params, mode.settings);
        const std::string what = "mdlInitializeSizes in " + mode.label;
        if (!sizes(driver, *instance, what)) {
            // A block may refuse a mode with an error text; that is counted, and there are no
            // declarations to compare. The continue also keeps a case from being counted twice.
            ++refused;
            continue;
        }
        if (const std::string diff = declarationDifference(normal->record(), instance->record()); !diff.empty()) {
            return fail(fmt::format("{}: {}", what, diff));
        }
        if (mode.settles) {
            auto settled = driver.make(params, mode.settings);
            // The open ports are looked up in normal mode, which is enough because the comparison
            // above has shown the same ports and widths in this mode.
            if (!settle(driver, *settled, {}, openPortsAt(driver, params, 2)).empty()) ++refused;
        }
    }
    return pass(fmt::format("{} cases (sizes-only, code generation kinds 1-4 x 4 environment answers x enclosing "
                            "simulation, external); {} ended in the block's error text",
                            cases.size(), refused));
}

// ---- dimensions and types ----

ProbeOutcome probeDimensions(const ProbeContext& ctx) {
    Driver driver(ctx.module, ctx.settings);
    const auto& params = *ctx.validParams;
    // The width 1 given here serves as a hint in the conflict cases further down; the cases per
    // open port set widths of their own.
    const std::vector<Proposal> open = openPortsAt(driver, params, 1);
    int cases = 0;
    int refused = 0;
    // One settling, then a few steps at it, so a write past a port shows in the host's checks.
    auto tryCase = [&](const std::vector<Proposal>& binding, const std::vector<Proposal>& hints, bool frames,
                       const std::string& label) {
        ++cases;
        auto instance = driver.make(params);
        // This instance only answers whether the block accepts the widths. The run below takes
        // another one, because runLifecycle settles its instance itself.
        if (!settle(driver, *instance, binding, hints, frames).empty()) {
            ++refused;
            return;
        }
        // mustStart is false because these widths are the probe's own choice: a block may turn one
        // down in mdlStart, and that is no finding here. The three steps give the host a chance to
        // see what the block does with its buffers at this size.
        RunPlan plan{params, binding, 3, ctx.settings.seed, ctx.settings.seed + 1, label, nullptr, frames, hints, false};
        runLifecycle(driver, *driver.make(params), plan);
    };
    tryCase({}, {}, false, "the default callbacks");
    for (const Proposal& port : open) {
        std::vector<Proposal> others;
        for (const Proposal& other : open) {
            // The other open ports get width 2 as a hint, so the binding width of the port under
            // test prevails where the block ties them together.
            if (!(other.port == port.port)) others.push_back({other.port, 2});
        }
        // Each open port adds 4 widths by 2 frame settings, so a block with two open ports has 17
        // cases here, counting the one for the default callbacks.
        for (const int32_t width : {1, 2, 7, 4096}) {
            for (const bool frames : {false, true}) {
                tryCase({{port.port, width}}, others, frames,
                        fmt::format("{} width {}{}", port.port.text(), width, frames ? " frame-based" : ""));
            }
        }
    }
    // A width that conflicts with one the block fixed must be refused, never taken silently.
    auto probe = driver.make(params);
    if (sizes(driver, *probe)) {
        const auto& record = probe->record();
        for (const bool input : {true, false}) {
            const auto& ports = input ? record.inputs() : record.outputs();
            for (size_t i = 0; i < ports.size(); ++i) {
                // Open ports have no fixed width to contradict, and a width below 1 leaves nothing
                // useful to raise by one.
                if (isOpen(ports[i]) || ports[i].width < 1) continue;
                const Proposal conflict{{input, static_cast<int32_t>(i)}, ports[i].width + 1};
                ++cases;
                auto instance = driver.make(params);
                // An empty text means that the block and the host settled although the binding
                // width is one more than the fixed one: for a port fixed at 3, a 4 was taken.
                if (settle(driver, *instance, {conflict}, open).empty()) {
                    return fail(fmt::format("{} has the fixed width {}, yet the width {} was taken silently",
                                            conflict.port.text(), ports[i].width, conflict.width));
                }
                ++refused;
            }
        }
    }
    std::string ports;
    for (const auto& p : open) ports += (ports.empty() ? "" : ", ") + p.port.text();
    return pass(fmt::format("{} open port(s){}{}{}; {} cases, {} refused with an error", open.size(),
                            open.empty() ? "" : " (", ports, open.empty() ? "" : ")", cases, refused));
}

// ---- lifecycle, determinism, stress ----

ProbeOutcome probeLifecycle(const ProbeContext& ctx) {
    Driver driver(ctx.module, ctx.settings);
    const auto& params = *ctx.validParams;
    // Found once and used for both runs as hints, so the block may settle an open port at another
    // width without failing.
    const auto proposals = openPortsAt(driver, params, 3);
    std::string notes;
    for (int run = 1; run <= 2; ++run) {
        // The input seed changes from run to run and the fill seed does not. Both runs use one
        // driver, so state that the module keeps in static memory is carried from the first into
        // the second.
        RunPlan plan{params, {}, 300, ctx.settings.seed + static_cast<uint64_t>(run), ctx.settings.seed + 7,
                     fmt::format("run {}", run), nullptr, false, proposals};
        auto instance = driver.make(params);
        if (const std::string note = runLifecycle(driver, *instance, plan); !note.empty()) {
            notes += "; " + note;
        }
    }
    return pass(fmt::format("2 runs of 300 steps in one process with {}{}", joinParams(params), notes));
}

ProbeOutcome probeDeterminism(const ProbeContext& ctx) {
    const auto& params = *ctx.validParams;
    constexpr int kSteps = 64;
    // Each run in a fresh child from the same state, so only the inputs and the fill decide.
    auto trace = [&](uint64_t fillSeed, std::string& failure) {
        const IsolatedResult result = runIsolated(
            [&] {
                // A breach from size initialisation on is a finding of this run, like one in a step.
                try {
                    Driver driver(ctx.module, ctx.settings);
                    std::string bytes;
                    RunPlan plan{params, {}, kSteps, ctx.settings.seed, fillSeed,
                                 fmt::format("run with fill {}", fillSeed), &bytes, false, openPortsAt(driver, params, 3)};
                    auto instance = driver.make(params);
                    runLifecycle(driver, *instance, plan);
                    return "T" + bytes;
                } catch (const Finding& f) {
                    return std::string("F") + f.what();
                }
            },
            ctx.settings.seconds, ctx.settings.inProcess);
        if (!result.finished) {
            failure = result.failure;
            return std::string();
        }
        if (result.payload.rfind('F', 0) == 0) {
            failure = result.payload.substr(1);
            return std::string();
        }
        return result.payload.substr(1);
    };
    // The fill bytes the host wrote, laid out as the trace, to tell untouched bytes apart.
    const uint64_t fillA = ctx.settings.seed * 2 + 11;
    const uint64_t fillB = ctx.settings.seed * 2 + 12;
    std::string failure;
    // The first two runs share everything and must match byte for byte; the third differs in the
    // fill alone. Each failure is returned at once, since comparing an empty trace would only
    // mislead.
    const std::string first = trace(fillA, failure);
    if (!failure.empty()) return fail(failure);
    const std::string second = trace(fillA, failure);
    if (!failure.empty()) return fail(failure);
    const std::string other = trace(fillB, failure);
    if (!failure.empty()) return fail(failure);

    // Port layout for naming the differing element.
    Driver driver(ctx.module, ctx.settings);
    auto instance = driver.make(params);
    // Settled with the same hints as the runs, so the port sizes match the layout of the traces.
    settle(driver, *instance, {}, openPortsAt(driver, params, 3));
    const auto& record = instance->record();
    std::vector<size_t> bytesOf;
    size_t stepBytes = 0;
    for (const auto& p : record.outputs()) {
        bytesOf.push_back(portBytes(record, p));
        stepBytes += bytesOf.back();
    }
    // Turns a trace offset into a port, element and step. With ports of 8 and 4 bytes a step has
    // 12, so offset 33 is step 2, byte 9; taking off the first port leaves byte 1 of the second,
    // and with 4-byte elements that is "out1[0] at step 2".
    auto locate = [&](size_t offset) {
        const size_t step = stepBytes == 0 ? 0 : offset / stepBytes;
        size_t within = stepBytes == 0 ? 0 : offset % stepBytes;
        size_t port = 0;
        while (port + 1 < bytesOf.size() && within >= bytesOf[port]) within -= bytesOf[port++];
        const int32_t element = record.elementBytes(record.outputs().at(port).type);
        return fmt::format("out{}[{}] at step {}", port, element > 0 ? within / static_cast<size_t>(element) : within,
                           step);
    };
    // The comparison below uses one index for all the traces, so their lengths have to agree
    // first.
    if (first.size() != second.size() || first.size() != other.size()) {
        return fail(fmt::format("the runs stopped at different steps ({}, {} and {} output bytes)", first.size(),
                                second.size(), other.size()));
    }
    // Replays the fill of each run to know which bytes the host wrote.
    auto fillTrace = [&](uint64_t seed) {
        std::string bytes;
        // One generator for the whole trace, drawn in the order of steps and then ports, exactly
        // as runLifecycle fills the outputs. Starting it anew for a step or a port would give
        // bytes that no run had.
        Pattern fill(seed);
        // Steps are counted from the trace and not from kSteps, because an error may have ended
        // the run early. The max avoids a division by zero for a block without output bytes.
        for (size_t i = 0; i < first.size() / std::max<size_t>(stepBytes, 1); ++i) {
            for (size_t p = 0; p < record.outputs().size(); ++p) {
                std::string port(bytesOf[p], '\0');
                fillPort(record, record.outputs()[p], port.data(), fill);
                bytes += port;
            }
        }
        return bytes;
    };
    const std::string hostA = fillTrace(fillA);
    const std::string hostB = fillTrace(fillB);
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != second[i]) {
            return fail(fmt::format("mdlOutputs: {} differs between two runs with the same inputs and fill", locate(i)));
        }
        const bool written = first[i] == other[i];
        // With fills 0x11 and 0x22, a byte that reads 0x11 and 0x22 was left alone, and one that
        // reads 5 both times was set by the block. A byte that reads 0x12 and 0x23 follows the
        // fill without being the fill, so it was computed from it.
        const bool untouched = i < hostA.size() && first[i] == hostA[i] && other[i] == hostB[i];
        if (!written && !untouched) {
            return fail(fmt::format("mdlOutputs: {} changes when only the host's fill pattern changes (the block "
                                    "reads memory it never wrote)",
                                    locate(i)));
        }
    }
    return pass(fmt::format("3 runs of {} steps: equal outputs for equal inputs; untouched outputs keep the host's fill",
                            kSteps));
}

ProbeOutcome probeStress(const ProbeContext& ctx) {
    Driver driver(ctx.module, ctx.settings);
    const auto& params = *ctx.validParams;
    // The one source of randomness in this probe. The standard fixes the output of this generator,
    // so the same seed repeats the same widths and patterns.
    std::mt19937_64 random(ctx.settings.seed);
    constexpr int kRuns = 4;
    constexpr int kSteps = 500;
    std::string notes;
    for (int run = 1; run <= kRuns; ++run) {
        const int32_t widths[] = {1, 2, 7, 64};
        const int32_t width = widths[random() % 4];
        // Values in a braced list are evaluated from left to right, so the input seed is drawn
        // before the fill seed. Drawing anything more or in another order would change what a
        // given seed reproduces.
        RunPlan plan{params, {}, kSteps, random(), random(),
                     fmt::format("seed {} run {} (open ports width {})", ctx.settings.seed, run, width), nullptr, false,
                     openPortsAt(driver, params, width)};
        auto instance = driver.make(params);
        if (const std::string note = runLifecycle(driver, *instance, plan); !note.empty()) notes = "; " + note;
    }
    return pass(fmt::format("{} runs of {} steps of random inputs, seed {}{}", kRuns, kSteps, ctx.settings.seed, notes));
}

// Takes the probe as a template argument, so each instance is a plain function that fits the table
// below. Exceptions other than these three are passed on to the caller.
template <ProbeOutcome (*Body)(const ProbeContext&)>
ProbeOutcome guarded(const ProbeContext& ctx) {
    try {
        return Body(ctx);
    } catch (const Finding& f) {
        return fail(f.what());
    } catch (const halhost::InputError& e) {
        return fail(e.what());
    } catch (const halhost::BlockError& e) {
        return fail(e.what());
    }
}

}  // namespace

std::string givenParamsRefusal(const ModuleUnderCheck& module, const CheckSettings& settings,
                               const std::vector<std::string>& params) {
    // Kept optional so that a module that cannot be loaded is told apart from a parameter that is
    // refused, while the driver still outlives the instance made from it.
    std::optional<Driver> driver;
    try {
        driver.emplace(module, settings);
    } catch (const std::exception&) {
        return {};  // the load probe's finding
    }
    try {
        auto instance = driver->make(params);
        halhost::SizingOptions options;
        options.source = halhost::SizingSource::kCommandLine;
        halhost::SizingGraph graph(std::move(options));
        const std::string& block = instance->record().blockName();
        graph.addNode(halhost::SizingNode{instance.get(), block, block, {}, {}, {}});
        // Goes no further than size initialisation, which is where the parameter is first read. An
        // error from the host gives the text to return; the block's own refusal gives an empty
        // string, since the parameters probe reports that with more detail.
        graph.initializeSizes();
    } catch (const halhost::InputError& e) {
        return e.what();
    } catch (const halhost::BlockError&) {
    }
    return {};
}

const std::vector<Probe>& probes() {
    // The flag at the end of an entry is true for the probes that read ctx.validParams without
    // asking whether it was given; a new probe that does so has to set it too. The parameters
    // probe stands before them because it is the one that looks for such a parameter.
    static const std::vector<Probe> list = {
        {"load", "the module exports exactly its two entry points, reports this host's API and ABI versions and "
                 "holds the block its file is named after",
         &guarded<probeLoad>, false},
        {"parameters", "the declared dialog-parameter count; a sweep of classes, shapes, empty, complex, sparse and "
                       "a wrong count ends in declarations or the block's error text, never a crash, a breach or a "
                       "half-declared block; mdlCheckParameters alone agrees",
         &guarded<probeParameters>, false},
        {"modes", "sizes-only, every code generation kind and environment answer with and without an enclosing "
                  "simulation, and external mode run without a crash or breach and declare what normal mode does",
         &guarded<probeModes>, true},
        {"dimensions", "dimensions and types: every open port at widths 1, 2, 7 and 4096, frame and non-frame, and "
                       "the default callbacks settle or refuse cleanly; a width conflicting with a fixed one is refused",
         &guarded<probeDimensions>, true},
        {"lifecycle", "start, 300 steps with freshly filled port buffers, terminate, then a second run in the same "
                      "process, every call checked by the host",
         &guarded<probeLifecycle>, true},
        {"determinism", "two runs with the same inputs give the same outputs, and outputs the block never writes "
                        "keep what the host put there",
         &guarded<probeDeterminism>, true},
        {"stress", "random inputs every step for a bounded number of steps (repeatable with --seed)",
         &guarded<probeStress>, true},
    };
    return list;
}

}  // namespace halsim::check
