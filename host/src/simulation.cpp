#include "halhost/simulation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "halblocks/data_types.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/param_parser.hpp"

namespace halhost {

using halblocks::DimensionInfo;
using halblocks::abi::Callback;

// One block instance of the model and what the model says about its ports.
struct Simulation::Node {
    const BlockSpec* declared = nullptr;
    std::unique_ptr<Instance> instance;
    std::vector<const Connection*> source;      // per input: the connection feeding it, or none
    std::vector<const InputSpec*> stimulus;     // per input: its stimulus, or none
    std::vector<int32_t> stimulusWidth;         // per input: the width its stimulus gives, 0 for none
    bool dimensionsDefaulted = false;
    bool typesDefaulted = false;

    BlockRecord& record() { return instance->record(); }
    const BlockRecord& record() const { return instance->record(); }
    const PortRecord& port(PortRef ref) const {
        return ref.input ? record().inputs()[static_cast<size_t>(ref.port)]
                         : record().outputs()[static_cast<size_t>(ref.port)];
    }
    std::string label() const { return fmt::format("{} ({})", declared->name, declared->block); }
};

namespace {

bool widthOpen(const PortRecord& p) { return p.width < 0; }
bool shapeOpen(const PortRecord& p) { return p.width > 0 && p.numDims == -1 && p.shapeOpen; }
bool typeOpen(const PortRecord& p) { return p.type == halblocks::kDynamicType; }

// The dimensions of a settled port, as the host proposes them to a connected port.
struct Proposal {
    std::vector<int32_t> dims;
    DimensionInfo info;

    static Proposal vector(int32_t width) {
        Proposal p;
        p.dims = {width};
        p.info.width = width;
        p.info.numDims = 1;
        return p;
    }
    static Proposal of(const PortRecord& port) {
        if (port.numDims <= 0 || port.dims.empty()) return vector(port.width);
        Proposal p;
        p.dims = port.dims;
        p.info.width = port.width;
        p.info.numDims = static_cast<int32_t>(p.dims.size());
        return p;
    }
    const DimensionInfo& get() {
        info.dims = dims.data();
        return info;
    }
};

std::string rangeText(int32_t type) {
    switch (type) {
    case halblocks::kInt8: return "-128 to 127";
    case halblocks::kUint8: return "0 to 255";
    case halblocks::kInt16: return "-32768 to 32767";
    case halblocks::kUint16: return "0 to 65535";
    case halblocks::kInt32: return "-2147483648 to 2147483647";
    case halblocks::kUint32: return "0 to 4294967295";
    case halblocks::kBoolean: return "0 or 1";
    default: return "finite values";
    }
}

template <typename T>
void storeAs(std::byte* at, double value) {
    const T v = static_cast<T>(value);
    std::memcpy(at, &v, sizeof v);
}

}  // namespace

Simulation::Simulation(const Model& model, ModuleLoader& loader, const BusRegistry& buses, SimulationOptions options)
    : model_(model), options_(std::move(options)) {
    options_.settings.modelName = model.name;
    options_.settings.strict = true;
    tracing_ = static_cast<bool>(options_.trace);
    create(loader, buses);
    initializeSizes();
    checkReferences();
    propagateDimensions();
    propagateTypes();
    for (auto& node : instances_) node->record().finishDimensions();
    checkSettled();
    orderForFeedthrough();
    finish();
    layOutStimuli();
    chooseLogged();
}

Simulation::~Simulation() {
    for (Node* node : order_) {
        if (node->instance->started()) node->instance->terminate();
    }
}

void Simulation::blockFailed(const Node& node, const std::string& during) const {
    throw BlockError(fmt::format("{} reported an error in {}: {}", node.label(), during, node.record().errorText()));
}

// A block that fails while it is built may be refusing the value the model gave its dialog
// parameter: its own parameter check, which the host may run at any time, tells.  That is a
// fault of the model file, named at its 'params'.
void Simulation::failIfParameterRefused(Node& node) {
    Instance& inst = *node.instance;
    if (!inst.registers(Callback::kCheckParameters) || node.record().declaredDialogParams() != node.record().dialogParamCount()) {
        return;
    }
    const std::string failure = node.record().errorText();
    node.record().clearError();
    const bool accepted = inst.checkParameters();
    const std::string refusal = node.record().errorText();
    node.record().clearError();
    node.record().setErrorStatus(failure.c_str());  // the failure stays the block's own otherwise
    if (!accepted) {
        model_.fail(node.declared->paramsMark,
                    fmt::format("{} refuses its dialog parameter: {}", node.label(), refusal));
    }
}

void Simulation::create(ModuleLoader& loader, const BusRegistry& buses) {
    for (const BlockSpec& declared : model_.blocks) {
        Module* module = nullptr;
        try {
            module = &loader.load(declared.block);
        } catch (const InputError& e) {
            model_.fail(declared.blockMark, fmt::format("instance '{}': {}", declared.name, e.what()));
        }
        std::vector<MxPtr> params;
        for (const auto& text : declared.params) params.push_back(parseParam(text));
        auto node = std::make_unique<Node>();
        node->declared = &declared;
        node->instance = std::make_unique<Instance>(*module, declared.name, buses, options_.settings, std::move(params));
        if (tracing_) node->record().setTraceSink(options_.trace);
        instances_.push_back(std::move(node));
    }
}

void Simulation::initializeSizes() {
    for (auto& node : instances_) {
        BlockRecord& r = node->record();
        if (!node->instance->initializeSizes()) {
            failIfParameterRefused(*node);
            blockFailed(*node, "mdlInitializeSizes");
        }
        if (r.declaredDialogParams() != r.dialogParamCount()) {
            model_.fail(node->declared->paramsMark,
                        fmt::format("{} takes {} dialog parameter(s) but was given {}: list exactly {} under 'params'",
                                    node->label(), r.declaredDialogParams(), r.dialogParamCount(),
                                    r.declaredDialogParams()));
        }
        if (!r.unresolvedBusRequests().empty()) {
            model_.fail(node->declared->blockMark,
                        fmt::format("{} needs bus type '{}', which is not defined in this host: define it in a bus "
                                    "file and pass --buses FILE",
                                    node->label(), r.unresolvedBusRequests().front()));
        }
        node->source.assign(r.inputs().size(), nullptr);
        node->stimulus.assign(r.inputs().size(), nullptr);
        node->stimulusWidth.assign(r.inputs().size(), 0);
    }
}

Instance& Simulation::instance(std::string_view name) {
    for (auto& node : instances_) {
        if (node->declared->name == name) return *node->instance;
    }
    throw InputError(fmt::format("no instance '{}' in model '{}'", name, model_.name));
}

std::vector<std::string> Simulation::runOrder() const {
    std::vector<std::string> names;
    for (const Node* node : order_) names.push_back(node->declared->name);
    return names;
}

void Simulation::checkReferences() {
    auto nodeOf = [&](const std::string& name) -> Node& {
        for (auto& node : instances_) {
            if (node->declared->name == name) return *node;
        }
        throw InputError("unknown instance " + name);  // the loader checked every name
    };
    auto checkPort = [&](const Node& node, PortRef ref, const SourceMark& mark) {
        const size_t count = ref.input ? node.record().inputs().size() : node.record().outputs().size();
        if (ref.port >= static_cast<int32_t>(count)) {
            const char* kind = ref.input ? "input" : "output";
            model_.fail(mark, count == 0 ? fmt::format("{} has no {} ports: remove {}.{}", node.label(), kind,
                                                       node.declared->name, ref.text())
                                         : fmt::format("{} has no port {} ({} {} port(s)): use {}0 to {}{}",
                                                       node.label(), ref.text(), count, kind, ref.input ? "in" : "out",
                                                       ref.input ? "in" : "out", count - 1));
        }
    };

    for (auto& node : instances_) {
        for (const WidthSpec& w : node->declared->widths) {
            checkPort(*node, w.port, w.mark);
            const PortRecord& port = node->port(w.port);
            if (!widthOpen(port) && port.width != w.width) {
                model_.fail(w.mark, fmt::format("{} of {} has the fixed width {}: remove it from 'widths'",
                                                w.port.text(), node->label(), port.width));
            }
        }
        for (const InputSpec& in : node->declared->inputs) {
            checkPort(*node, in.port, in.mark);
            node->stimulus[static_cast<size_t>(in.port.port)] = &in;
        }
    }
    for (const Connection& c : model_.connections) {
        Node& from = nodeOf(c.from.instance);
        Node& to = nodeOf(c.to.instance);
        checkPort(from, c.from.port, c.mark);
        checkPort(to, c.to.port, c.mark);
        to.source[static_cast<size_t>(c.to.port.port)] = &c;
        if (const InputSpec* in = to.stimulus[static_cast<size_t>(c.to.port.port)]) {
            model_.fail(in->mark, fmt::format("{} is fed by '{}' and also has a stimulus: remove one", c.to.text(),
                                              c.text));
        }
    }
    if (model_.log) {
        for (const LogEntry& entry : *model_.log) checkPort(nodeOf(entry.signal.instance), entry.signal.port, entry.mark);
    }

    // The widths the stimuli give: the longest text or list of any step.
    for (auto& node : instances_) {
        for (size_t i = 0; i < node->stimulus.size(); ++i) {
            const InputSpec* in = node->stimulus[i];
            if (in == nullptr || node->record().inputs()[i].busAsStruct) continue;
            int32_t width = 0;
            for (const StimulusValue& v : in->stimulus.steps) {
                if (v.kind == StimulusValue::Kind::kText) width = std::max(width, static_cast<int32_t>(v.text.size()));
                if (v.kind == StimulusValue::Kind::kList) width = std::max(width, static_cast<int32_t>(v.items.size()));
            }
            node->stimulusWidth[i] = width;
        }
    }
}

void Simulation::propagateDimensions() {
    // Proposes dimensions for a port, through the block's callback where it registers one.
    auto propose = [&](Node& node, PortRef ref, Proposal proposal, const SourceMark& mark, const std::string& why) {
        Instance& inst = *node.instance;
        const DimensionInfo& info = proposal.get();
        const auto callback = ref.input ? Callback::kSetInputPortDimensionInfo : Callback::kSetOutputPortDimensionInfo;
        if (inst.registers(callback)) {
            const bool ok = ref.input ? inst.setInputPortDimensionInfo(ref.port, info)
                                      : inst.setOutputPortDimensionInfo(ref.port, info);
            if (!ok) blockFailed(node, ref.input ? "mdlSetInputPortDimensionInfo" : "mdlSetOutputPortDimensionInfo");
        } else if (ref.input) {
            node.record().hostSetInputDimensions(ref.port, info);
        } else {
            node.record().hostSetOutputDimensions(ref.port, info);
        }
        const PortRecord& port = node.port(ref);
        if (widthOpen(port) || shapeOpen(port)) {
            model_.fail(mark, fmt::format("{} left {} open when given the width {} ({}): give that port a width the "
                                          "block takes",
                                          node.label(), ref.text(), info.width, why));
        }
    };
    auto nodeOf = [&](const std::string& name) -> Node& {
        return *instances_[static_cast<size_t>(model_.find(name) - model_.blocks.data())];
    };

    size_t portCount = 0;
    for (auto& node : instances_) portCount += node->record().inputs().size() + node->record().outputs().size();

    // Widths first: from 'widths', from the stimuli and across connections, until nothing changes.
    auto settleWidths = [&] {
        // Every round settles at least one open port, so the number of ports bounds the rounds.
        for (size_t round = 0; round <= portCount + 1; ++round) {
            bool changed = false;
            for (auto& node : instances_) {
                for (const WidthSpec& w : node->declared->widths) {
                    if (!widthOpen(node->port(w.port))) continue;
                    propose(*node, w.port, Proposal::vector(w.width), w.mark, "from 'widths'");
                    changed = true;
                }
                for (size_t i = 0; i < node->stimulusWidth.size(); ++i) {
                    const PortRef ref{true, static_cast<int32_t>(i)};
                    if (node->stimulusWidth[i] <= 0 || !widthOpen(node->port(ref))) continue;
                    propose(*node, ref, Proposal::vector(node->stimulusWidth[i]), node->stimulus[i]->mark,
                            "from its stimulus");
                    changed = true;
                }
            }
            for (const Connection& c : model_.connections) {
                Node& from = nodeOf(c.from.instance);
                Node& to = nodeOf(c.to.instance);
                const PortRecord& out = from.port(c.from.port);
                const PortRecord& in = to.port(c.to.port);
                if (!widthOpen(out) && widthOpen(in)) {
                    propose(to, c.to.port, Proposal::of(out), c.mark, "from " + c.from.text());
                    changed = true;
                } else if (widthOpen(out) && !widthOpen(in)) {
                    propose(from, c.from.port, Proposal::of(in), c.mark, "from " + c.to.text());
                    changed = true;
                }
            }
            if (!changed) return;
        }
        throw BlockError(fmt::format("the port widths of model '{}' do not settle: a block keeps reopening a port",
                                     model_.name));
    };
    // Then shapes: a port declared with its width but open dimensions takes the dimensions of
    // the port it is connected to.  One at a time, since a block's callback may set others.
    auto settleOneShape = [&] {
        for (const Connection& c : model_.connections) {
            Node& from = nodeOf(c.from.instance);
            Node& to = nodeOf(c.to.instance);
            const PortRecord& out = from.port(c.from.port);
            const PortRecord& in = to.port(c.to.port);
            if (out.width != in.width) continue;  // reported as a mismatch once all is settled
            if (shapeOpen(out) && !shapeOpen(in)) {
                propose(from, c.from.port, Proposal::of(in), c.mark, "from " + c.to.text());
                return true;
            }
            if (shapeOpen(in) && !shapeOpen(out)) {
                propose(to, c.to.port, Proposal::of(out), c.mark, "from " + c.from.text());
                return true;
            }
        }
        return false;
    };
    auto settle = [&] {
        settleWidths();
        for (size_t round = 0; round <= portCount && settleOneShape(); ++round) settleWidths();
    };

    auto anyOpen = [](const Node& node) {
        for (const auto& p : node.record().inputs()) {
            if (widthOpen(p) || shapeOpen(p)) return true;
        }
        for (const auto& p : node.record().outputs()) {
            if (widthOpen(p) || shapeOpen(p)) return true;
        }
        return false;
    };

    settle();
    // Then the blocks' defaults, one block at a time, each followed by propagation again.
    while (true) {
        Node* next = nullptr;
        for (auto& node : instances_) {
            if (!node->dimensionsDefaulted && anyOpen(*node) &&
                node->instance->registers(Callback::kSetDefaultPortDimensionInfo)) {
                next = node.get();
                break;
            }
        }
        if (next == nullptr) break;
        next->dimensionsDefaulted = true;
        if (!next->instance->setDefaultPortDimensionInfo()) blockFailed(*next, "mdlSetDefaultPortDimensionInfo");
        settle();
    }
}

void Simulation::propagateTypes() {
    auto propose = [&](Node& node, PortRef ref, int32_t type, const Connection& c) {
        Instance& inst = *node.instance;
        const auto callback = ref.input ? Callback::kSetInputPortDataType : Callback::kSetOutputPortDataType;
        if (inst.registers(callback)) {
            const bool ok = ref.input ? inst.setInputPortDataType(ref.port, type) : inst.setOutputPortDataType(ref.port, type);
            if (!ok) blockFailed(node, ref.input ? "mdlSetInputPortDataType" : "mdlSetOutputPortDataType");
        } else if (ref.input) {
            node.record().hostSetInputType(ref.port, type);
        } else {
            node.record().hostSetOutputType(ref.port, type);
        }
        if (typeOpen(node.port(ref))) {
            model_.fail(c.mark, fmt::format("{} left the data type of {} open when given {} by '{}': connect a port the "
                                            "block types itself",
                                            node.label(), ref.text(), typeName(node.record().buses(), type), c.text));
        }
    };
    auto nodeOf = [&](const std::string& name) -> Node& {
        return *instances_[static_cast<size_t>(model_.find(name) - model_.blocks.data())];
    };
    const size_t rounds = model_.connections.size() * 2 + 2;
    auto settle = [&] {
        for (size_t round = 0; round <= rounds; ++round) {
            bool changed = false;
            for (const Connection& c : model_.connections) {
                Node& from = nodeOf(c.from.instance);
                Node& to = nodeOf(c.to.instance);
                const PortRecord& out = from.port(c.from.port);
                const PortRecord& in = to.port(c.to.port);
                if (!typeOpen(out) && typeOpen(in)) {
                    propose(to, c.to.port, out.type, c);
                    changed = true;
                } else if (typeOpen(out) && !typeOpen(in)) {
                    propose(from, c.from.port, in.type, c);
                    changed = true;
                }
            }
            if (!changed) return;
        }
        throw BlockError(fmt::format("the data types of model '{}' do not settle: a block keeps reopening a port",
                                     model_.name));
    };
    auto anyOpen = [](const Node& node) {
        for (const auto& p : node.record().inputs()) {
            if (typeOpen(p)) return true;
        }
        for (const auto& p : node.record().outputs()) {
            if (typeOpen(p)) return true;
        }
        return false;
    };

    settle();
    while (true) {
        Node* next = nullptr;
        for (auto& node : instances_) {
            if (!node->typesDefaulted && anyOpen(*node) && node->instance->registers(Callback::kSetDefaultPortDataTypes)) {
                next = node.get();
                break;
            }
        }
        if (next == nullptr) break;
        next->typesDefaulted = true;
        if (!next->instance->setDefaultPortDataTypes()) blockFailed(*next, "mdlSetDefaultPortDataTypes");
        settle();
    }
}

void Simulation::checkSettled() {
    auto nodeOf = [&](const std::string& name) -> Node& {
        return *instances_[static_cast<size_t>(model_.find(name) - model_.blocks.data())];
    };
    // Ports still open, named with the connection that reaches them where there is one.
    for (auto& node : instances_) {
        const BlockRecord& r = node->record();
        const std::string& name = node->declared->name;
        for (size_t i = 0; i < r.inputs().size(); ++i) {
            const PortRecord& p = r.inputs()[i];
            const PortRef ref{true, static_cast<int32_t>(i)};
            if (const Connection* c = node->source[i]) {
                if (widthOpen(p)) {
                    model_.fail(c->mark, fmt::format("'{}': the width is open at both ends: give one end a width, "
                                                     "e.g. widths: {{{}: N}} under '{}'",
                                                     c->text, c->from.port.text(), c->from.instance));
                }
                if (typeOpen(p)) {
                    model_.fail(c->mark, fmt::format("'{}': the data type is open at both ends: connect one end to a "
                                                     "typed port",
                                                     c->text));
                }
                continue;
            }
            if (widthOpen(p)) {
                const InputSpec* in = node->stimulus[i];
                model_.fail(in != nullptr ? in->mark : node->declared->mark,
                            in != nullptr ? fmt::format("the width of {}.{} is still open and its stimulus gives none: "
                                                        "give a list or a text, or widths: {{{}: N}}",
                                                        name, ref.text(), ref.text())
                                          : fmt::format("the width of {}.{} is still open: connect it, give it a "
                                                        "stimulus under 'inputs', or widths: {{{}: N}}",
                                                        name, ref.text(), ref.text()));
            }
            if (typeOpen(p)) {
                model_.fail(node->declared->mark, fmt::format("the data type of {}.{} is still open: connect it to a typed "
                                                          "output",
                                                          name, ref.text()));
            }
        }
        for (size_t i = 0; i < r.outputs().size(); ++i) {
            const PortRecord& p = r.outputs()[i];
            const PortRef ref{false, static_cast<int32_t>(i)};
            if (widthOpen(p)) {
                model_.fail(node->declared->mark, fmt::format("the width of {}.{} is still open: give widths: {{{}: N}} "
                                                          "under '{}' or connect it to an input of known width",
                                                          name, ref.text(), ref.text(), name));
            }
            if (typeOpen(p)) {
                model_.fail(node->declared->mark, fmt::format("the data type of {}.{} is still open: connect it to a typed "
                                                          "input",
                                                          name, ref.text()));
            }
        }
    }
    // Both ends of a connection agree.
    for (const Connection& c : model_.connections) {
        const Node& from = nodeOf(c.from.instance);
        const Node& to = nodeOf(c.to.instance);
        const PortRecord& out = from.port(c.from.port);
        const PortRecord& in = to.port(c.to.port);
        const BusRegistry& buses = from.record().buses();
        if (out.type != in.type) {
            const bool bus = buses.byId(out.type) != nullptr || buses.byId(in.type) != nullptr;
            model_.fail(c.mark, fmt::format("'{}': {} carries {} but {} takes {}: connect ports of the same {}", c.text,
                                            c.from.text(), typeName(buses, out.type), c.to.text(),
                                            typeName(buses, in.type), bus ? "bus type" : "data type"));
        }
        if (out.width != in.width) {
            model_.fail(c.mark, fmt::format("'{}': {} is {} wide but {} is {} wide: make the widths agree or connect "
                                            "other ports",
                                            c.text, c.from.text(), out.width, c.to.text(), in.width));
        }
    }
    // Every width the model asked for is the one that settled.
    for (auto& node : instances_) {
        for (const WidthSpec& w : node->declared->widths) {
            const int32_t settled = node->port(w.port).width;
            if (settled != w.width) {
                model_.fail(w.mark, fmt::format("{}.{} settled at width {}, not the {} given here: remove one of the "
                                                "two",
                                                node->declared->name, w.port.text(), settled, w.width));
            }
        }
    }
}

void Simulation::orderForFeedthrough() {
    const size_t n = instances_.size();
    auto indexOf = [&](const std::string& name) { return static_cast<size_t>(model_.find(name) - model_.blocks.data()); };
    // An edge from a source to every block whose input it feeds with direct feedthrough.
    std::vector<std::vector<const Connection*>> incoming(n);
    std::vector<size_t> pending(n, 0);
    for (const Connection& c : model_.connections) {
        const size_t to = indexOf(c.to.instance);
        if (!instances_[to]->port(c.to.port).directFeedthrough) continue;
        incoming[to].push_back(&c);
        ++pending[to];
    }
    std::vector<bool> placed(n, false);
    while (order_.size() < n) {
        // The first block in model order whose sources have all run.
        size_t next = n;
        for (size_t i = 0; i < n && next == n; ++i) {
            if (!placed[i] && pending[i] == 0) next = i;
        }
        if (next == n) break;
        placed[next] = true;
        order_.push_back(instances_[next].get());
        for (const Connection& c : model_.connections) {
            const size_t to = indexOf(c.to.instance);
            if (indexOf(c.from.instance) == next && instances_[to]->port(c.to.port).directFeedthrough) --pending[to];
        }
    }
    if (order_.size() == n) {
        for (Node* node : order_) {
            if (node->instance->updates()) updaters_.push_back(node);
        }
        if (tracing_) {
            std::string names;
            for (const Node* node : order_) names += (names.empty() ? "" : ", ") + node->declared->name;
            options_.trace("host: run order " + names);
        }
        return;
    }
    // Every block left waits on another one left: walk back along its sources until one repeats.
    size_t at = 0;
    while (placed[at]) ++at;
    std::vector<size_t> path;
    std::vector<const Connection*> via;
    while (std::find(path.begin(), path.end(), at) == path.end()) {
        path.push_back(at);
        const Connection* back = nullptr;
        for (const Connection* c : incoming[at]) {
            if (!placed[indexOf(c->from.instance)]) {
                back = c;
                break;
            }
        }
        via.push_back(back);
        at = indexOf(back->from.instance);
    }
    // path[k] is fed by path[k + 1] (the last by `at`), so the loop runs backwards along path.
    const auto start = static_cast<size_t>(std::find(path.begin(), path.end(), at) - path.begin());
    std::string forward;
    const Connection* first = nullptr;
    for (size_t k = path.size(); k-- > start;) {
        forward += instances_[path[k]]->declared->name + " -> ";
        if (first == nullptr || via[k]->mark.line < first->mark.line) first = via[k];
    }
    forward += instances_[path.back()]->declared->name;
    model_.fail(first->mark, fmt::format("algebraic loop {}: every input on it has direct feedthrough, so no block can "
                                         "run first: break the loop",
                                         forward));
}

void Simulation::finish() {
    for (Node* node : order_) {
        if (!node->instance->initializeSampleTimes()) blockFailed(*node, "mdlInitializeSampleTimes");
    }
    for (Node* node : order_) {
        if (!node->instance->setWorkWidths()) blockFailed(*node, "mdlSetWorkWidths");
    }
    for (auto& node : instances_) node->record().allocateBuffers();
    for (const Connection& c : model_.connections) {
        Node& from = *instances_[static_cast<size_t>(model_.find(c.from.instance) - model_.blocks.data())];
        Node& to = *instances_[static_cast<size_t>(model_.find(c.to.instance) - model_.blocks.data())];
        // The input reads the source's output buffer itself: no copy per step.
        to.record().connectInput(c.to.port.port, from.record().outputBuffer(c.from.port.port));
        if (tracing_) to.record().trace(fmt::format("host: input {} reads {}", c.to.port.port, c.from.text()));
    }
}

namespace {

// Encodes stimulus values for one port (or bus element) into its bytes; every refusal names
// the place in the model file.
class Encoder {
public:
    Encoder(const Model& model, const BusRegistry& buses) : model_(model), buses_(buses) {}

    void port(const StimulusValue& v, int32_t type, int32_t width, std::byte* at, const std::string& what) {
        if (const BusType* bus = buses_.byId(type)) {
            for (int32_t k = 0; k < width; ++k) busValue(v, *bus, at + static_cast<size_t>(k) * bus->size, what);
            return;
        }
        values(v, type, width, at, what);
    }

private:
    void busValue(const StimulusValue& v, const BusType& bus, std::byte* at, const std::string& what) {
        std::string names;
        for (const auto& e : bus.elements) names += (names.empty() ? "" : ", ") + e.name;
        if (v.kind != StimulusValue::Kind::kElements) {
            model_.fail(v.mark, fmt::format("{} takes the bus '{}': give a map from element to value, with elements "
                                            "from {}",
                                            what, bus.name, names));
        }
        for (const auto& [name, value] : v.elements) {
            const BusElement* element = nullptr;
            for (const auto& e : bus.elements) {
                if (e.name == name) element = &e;
            }
            if (element == nullptr) {
                model_.fail(value.mark, fmt::format("bus '{}' of {} has no element '{}': use {}", bus.name, what, name,
                                                    names));
            }
            values(value, element->type, element->count, at + element->offset, what + "." + name);
        }
    }

    void values(const StimulusValue& v, int32_t type, int32_t width, std::byte* at, const std::string& what) {
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(type));
        const std::string typeText(halblocks::kBuiltinTypeNames[type]);
        switch (v.kind) {
        case StimulusValue::Kind::kNumber:
            for (int32_t k = 0; k < width; ++k) number(v, type, at + static_cast<size_t>(k) * size, what);
            return;
        case StimulusValue::Kind::kText:
            if (type != halblocks::kUint8 && type != halblocks::kInt8) {
                model_.fail(v.mark, fmt::format("'{}' is not a number, and a text fits only uint8 or int8 ports: {} "
                                                "takes {}; give a number or a list",
                                                v.text, what, typeText));
            }
            if (v.text.size() > static_cast<size_t>(width)) {
                model_.fail(v.mark, fmt::format("the text '{}' is {} bytes but {} is {} wide: shorten it or widen the "
                                                "port",
                                                v.text, v.text.size(), what, width));
            }
            std::memcpy(at, v.text.data(), v.text.size());  // the rest stays zero
            return;
        case StimulusValue::Kind::kList:
            if (v.items.size() != static_cast<size_t>(width)) {
                model_.fail(v.mark, fmt::format("{} is {} wide but the list gives {} value(s): give exactly {}", what,
                                                width, v.items.size(), width));
            }
            for (size_t k = 0; k < v.items.size(); ++k) number(v.items[k], type, at + k * size, what);
            return;
        case StimulusValue::Kind::kElements:
            model_.fail(v.mark, fmt::format("{} is not a bus port: give a number, a text or a list", what));
        }
    }

    void number(const StimulusValue& v, int32_t type, std::byte* at, const std::string& what) {
        const double x = v.number;
        auto refuse = [&] {
            model_.fail(v.mark, fmt::format("{} is out of range for {} ({}: {}): give a value in range", v.text, what,
                                            halblocks::kBuiltinTypeNames[type], rangeText(type)));
        };
        auto integer = [&](double lo, double hi) {
            if (!(x >= lo && x <= hi) || std::trunc(x) != x) refuse();
        };
        switch (type) {
        case halblocks::kDouble: storeAs<double>(at, x); return;
        case halblocks::kSingle:
            if (std::isfinite(x) && std::fabs(x) > FLT_MAX) refuse();
            storeAs<float>(at, x);
            return;
        case halblocks::kInt8: integer(-128, 127); storeAs<int8_t>(at, x); return;
        case halblocks::kUint8: integer(0, 255); storeAs<uint8_t>(at, x); return;
        case halblocks::kInt16: integer(-32768, 32767); storeAs<int16_t>(at, x); return;
        case halblocks::kUint16: integer(0, 65535); storeAs<uint16_t>(at, x); return;
        case halblocks::kInt32: integer(-2147483648.0, 2147483647.0); storeAs<int32_t>(at, x); return;
        case halblocks::kUint32: integer(0, 4294967295.0); storeAs<uint32_t>(at, x); return;
        case halblocks::kBoolean: integer(0, 1); storeAs<bool>(at, x); return;
        default: refuse();
        }
    }

    const Model& model_;
    const BusRegistry& buses_;
};

}  // namespace

void Simulation::layOutStimuli() {
    for (auto& node : instances_) {
        BlockRecord& r = node->record();
        Encoder encoder(model_, r.buses());
        for (size_t i = 0; i < r.inputs().size(); ++i) {
            if (node->source[i] != nullptr) continue;
            const PortRecord& port = r.inputs()[i];
            auto* buffer = static_cast<std::byte*>(r.inputBuffer(static_cast<int32_t>(i)));
            const std::string what = fmt::format("{}.in{}", node->declared->name, i);
            const InputSpec* in = node->stimulus[i];
            if (in == nullptr) {
                // As the engine does with an unconnected input: it reads zeros.
                warnings_.push_back(fmt::format("{} is neither connected nor given a stimulus: it reads zeros", what));
                r.trace(fmt::format("host: input {} grounded to zeros (not connected, no stimulus)", i));
                continue;
            }
            const size_t bytes = static_cast<size_t>(port.width) * static_cast<size_t>(r.elementBytes(port.type));
            const size_t count = in->stimulus.steps.size();
            std::vector<std::byte> values(bytes * count, std::byte{0});
            for (size_t s = 0; s < count; ++s) {
                encoder.port(in->stimulus.steps[s], port.type, port.width, values.data() + s * bytes, what);
            }
            std::memcpy(buffer, values.data(), bytes);  // the first step's value, also seen by mdlStart
            if (count > 1) {
                feeds_.push_back(Feed{buffer, bytes, count, values.data()});
                stimulusStore_.push_back(std::move(values));  // the vector's storage moves with it
            }
        }
    }
}

void Simulation::chooseLogged() {
    auto add = [&](Node& node, PortRef ref) {
        const PortRecord& port = node.port(ref);
        LoggedSignal s;
        s.name = node.declared->name + "." + ref.text();
        s.type = port.type;
        s.width = port.width;
        s.bus = node.record().buses().byId(port.type);
        s.data = static_cast<const std::byte*>(ref.input ? node.record().inputBuffer(ref.port)
                                                         : node.record().outputBuffer(ref.port));
        logged_.push_back(std::move(s));
    };
    if (model_.log) {
        for (const LogEntry& entry : *model_.log) {
            add(*instances_[static_cast<size_t>(model_.find(entry.signal.instance) - model_.blocks.data())],
                entry.signal.port);
        }
        return;
    }
    for (auto& node : instances_) {
        for (size_t i = 0; i < node->record().outputs().size(); ++i) add(*node, PortRef{false, static_cast<int32_t>(i)});
    }
}

void Simulation::start() {
    for (Node* node : order_) {
        if (!node->instance->start()) {
            failIfParameterRefused(*node);
            blockFailed(*node, "mdlStart");
        }
    }
}

void Simulation::step() {
    for (const Feed& feed : feeds_) {
        const size_t at = std::min(static_cast<size_t>(step_), feed.count - 1);
        std::memcpy(feed.destination, feed.values + at * feed.bytes, feed.bytes);
    }
    for (Node* node : order_) {
        Instance& inst = *node->instance;
        if (tracing_) inst.record().trace(fmt::format("-> mdlOutputs (step {})", step_));
        inst.outputs();
        if (inst.record().hasError()) blockFailed(*node, fmt::format("mdlOutputs at step {}", step_));
    }
    for (Node* node : updaters_) {
        node->instance->update();
        if (node->record().hasError()) blockFailed(*node, fmt::format("mdlUpdate at step {}", step_));
    }
    ++step_;
}

void Simulation::terminate() {
    std::optional<std::string> first;
    for (Node* node : order_) {
        Instance& inst = *node->instance;
        if (!inst.started()) continue;
        const bool hadError = inst.record().hasError();
        if (!inst.terminate() && !hadError && !first) {
            first = fmt::format("{} reported an error in mdlTerminate: {}", node->label(), inst.record().errorText());
        }
    }
    if (first) throw BlockError(*first);
}

}  // namespace halhost
