#include "halhost/propagation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <queue>
#include <set>

#include "halblocks/data_types.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/instance.hpp"

namespace halhost {

using halblocks::DimensionInfo;
using halblocks::abi::Callback;

namespace {

bool widthOpen(const PortRecord& p) { return p.width < 0; }
bool shapeOpen(const PortRecord& p) { return p.width > 0 && p.numDims == -1 && p.shapeOpen; }
bool typeOpen(const PortRecord& p) { return p.type == halblocks::kDynamicType; }

// The dimensions the host proposes to a port.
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

bool anyPort(const BlockRecord& r, bool (*open)(const PortRecord&)) {
    return std::any_of(r.inputs().begin(), r.inputs().end(), open) ||
           std::any_of(r.outputs().begin(), r.outputs().end(), open);
}

bool dimensionsOpen(const PortRecord& p) { return widthOpen(p) || shapeOpen(p); }

// The items of one propagation pass (given widths, then connections), in the order a full pass
// looks at them.  An item can act only after a node it touches changed, so a pass visits just
// the items marked since; a mark behind the item being looked at waits for the next pass, as
// it would in a full pass.  The passes and what each settles are those of full passes, at a
// cost that follows the changes instead of the size of the graph.
class PassQueue {
public:
    explicit PassQueue(size_t items) : queued_(items, true) {
        for (size_t i = 0; i < items; ++i) current_.push(i);
    }
    // The next item of this pass; false at its end.
    bool next(size_t& item) {
        if (current_.empty()) return false;
        item = current_.top();
        current_.pop();
        queued_[item] = false;
        at_ = item;
        started_ = true;
        return true;
    }
    void mark(size_t item) {
        if (queued_[item]) return;
        queued_[item] = true;
        (started_ && item <= at_ ? next_ : current_).push(item);
    }
    void endPass() {
        std::swap(current_, next_);
        started_ = false;
    }

private:
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> current_, next_;
    std::vector<bool> queued_;
    size_t at_ = 0;
    bool started_ = false;
};

}  // namespace

// What a change to a node's ports may wake: the pass items next to it, the connections whose
// shapes may now settle and the node's default.  Whatever is not marked was looked at since its
// nodes last changed and found with nothing to do.
struct SizingGraph::Revisit {
    Revisit(const std::vector<GivenWidth>* widths, const std::vector<SizingEdge>& edges, size_t nodes)
        : edgeBase(widths != nullptr ? widths->size() : 0), pass(edgeBase + edges.size()), itemsOf(nodes) {
        if (widths != nullptr) {
            for (size_t k = 0; k < widths->size(); ++k) itemsOf[(*widths)[k].node].push_back(k);
        }
        for (size_t j = 0; j < edges.size(); ++j) {
            itemsOf[edges[j].from].push_back(edgeBase + j);
            if (edges[j].to != edges[j].from) itemsOf[edges[j].to].push_back(edgeBase + j);
            shapes.insert(j);
        }
        for (size_t i = 0; i < nodes; ++i) defaults.insert(i);
    }
    void changed(size_t node) {
        for (const size_t item : itemsOf[node]) {
            pass.mark(item);
            if (item >= edgeBase) shapes.insert(item - edgeBase);
        }
        defaults.insert(node);
    }

    size_t edgeBase;  // the first item that is a connection
    PassQueue pass;
    std::vector<std::vector<size_t>> itemsOf;  // per node
    std::set<size_t> shapes;                   // connections
    std::set<size_t> defaults;                 // nodes
};

SizingGraph::SizingGraph(SizingOptions options) : options_(std::move(options)) {}
SizingGraph::~SizingGraph() = default;

void SizingGraph::changed(size_t node) {
    if (revisit_) revisit_->changed(node);
}

size_t SizingGraph::addNode(SizingNode node) {
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
}

bool SizingGraph::sizesOnly() const {
    return !nodes_.empty() && nodes_.front().instance->record().settings().simulationMode == 1;
}

void SizingGraph::fail(const SourceMark& mark, const std::string& text) const {
    if (options_.model != nullptr) options_.model->fail(mark, text);
    throw InputError(text);
}

void SizingGraph::blockFailed(size_t node, const std::string& during) const {
    throw BlockError(nodes_[node].instance->record().failureLine(nodes_[node].label, during));
}

const PortRecord& SizingGraph::port(size_t node, PortRef ref) const {
    const BlockRecord& r = nodes_[node].instance->record();
    return ref.input ? r.inputs()[static_cast<size_t>(ref.port)] : r.outputs()[static_cast<size_t>(ref.port)];
}

void SizingGraph::run() {
    initializeSizes();
    if (sizesOnly()) return;
    propagate();
    order();
    finish();
}

// ---- Sizes and the declaration check ----

void SizingGraph::initializeSizes() {
    for (size_t i = 0; i < nodes_.size(); ++i) {
        if (!nodes_[i].instance->initializeSizes()) {
            if (const auto refusal = nodes_[i].instance->parameterRefusal()) {
                fail(nodes_[i].paramsMark,
                     fmt::format("{} refuses its dialog parameter: {}", nodes_[i].label, *refusal));
            }
            blockFailed(i, "mdlInitializeSizes");
        }
        checkDeclaration(i);
    }
}

void SizingGraph::checkDeclaration(size_t i) const {
    const SizingNode& node = nodes_[i];
    const BlockRecord& r = node.instance->record();
    // A block that declares no count takes no parameter.
    const int32_t declared = std::max(r.declaredDialogParams(), 0);
    if (declared != r.dialogParamCount()) {
        // In a run, a parameter of the command line's (--param) is not in the model's list.
        const bool override = fromModel() && !node.paramsMark.origin.empty();
        const std::string fix = override      ? (declared == 0 ? std::string("it takes none: drop the --param")
                                                               : fmt::format("list exactly {} under 'params' instead",
                                                                             declared))
                                : fromModel() ? fmt::format("list exactly {} under 'params'", declared)
                                              : fmt::format("pass {} with --param",
                                                            declared == 0 ? "none" : "exactly that many");
        fail(node.paramsMark, fmt::format("{} takes {} dialog parameter(s) but was given {}: {}", node.label, declared,
                                          r.dialogParamCount(), fix));
    }
    if (!r.unresolvedBusRequests().empty()) {
        fail(node.blockMark, fmt::format("{} needs bus type '{}', which is not defined in this host: define it in a "
                                         "bus file and pass --buses FILE",
                                         node.label, r.unresolvedBusRequests().front()));
    }
}

// ---- Propagation ----

void SizingGraph::checkGivenWidths() const {
    for (const GivenWidth& w : widths_) {
        const PortRecord& p = port(w.node, w.port);
        if (!w.binding || widthOpen(p) || p.width == w.width) continue;
        const SizingNode& node = nodes_[w.node];
        fail(w.mark, fromModel() ? fmt::format("{} of {} has the fixed width {}: remove it from 'widths'",
                                               w.port.text(), node.label, p.width)
                                 : fmt::format("{} of {} has the fixed width {}, not {}: propose widths for open "
                                               "ports only",
                                               w.port.text(), node.label, p.width, w.width));
    }
}

void SizingGraph::proposeDimensions(size_t i, PortRef ref, const PortRecord& from, const SourceMark& mark,
                                    const std::string& why) {
    Proposal proposal = Proposal::of(from);
    Instance& inst = *nodes_[i].instance;
    const DimensionInfo& info = proposal.get();
    const auto callback = ref.input ? Callback::kSetInputPortDimensionInfo : Callback::kSetOutputPortDimensionInfo;
    if (inst.registers(callback)) {
        const bool ok = ref.input ? inst.setInputPortDimensionInfo(ref.port, info)
                                  : inst.setOutputPortDimensionInfo(ref.port, info);
        // A width the block refuses is the model's to change, like a width it leaves open.
        if (!ok) {
            fail(mark, fmt::format("{} refuses the width {} for {} ({}): {}", nodes_[i].label, info.width, ref.text(),
                                   why, inst.record().errorText()));
        }
    } else if (ref.input) {
        inst.record().hostSetInputDimensions(ref.port, info);
    } else {
        inst.record().hostSetOutputDimensions(ref.port, info);
    }
    changed(i);
    if (dimensionsOpen(port(i, ref))) {
        fail(mark, fmt::format("{} left {} open when given the width {} ({}): give that port a width the block takes",
                               nodes_[i].label, ref.text(), info.width, why));
    }
}

void SizingGraph::proposeType(size_t i, PortRef ref, int32_t type, const SizingEdge& edge) {
    Instance& inst = *nodes_[i].instance;
    const auto callback = ref.input ? Callback::kSetInputPortDataType : Callback::kSetOutputPortDataType;
    if (inst.registers(callback)) {
        const bool ok = ref.input ? inst.setInputPortDataType(ref.port, type) : inst.setOutputPortDataType(ref.port, type);
        // A type the block refuses is the model's to change, as a width it refuses is.
        if (!ok) {
            fail(edge.mark, fmt::format("'{}': {} refuses {} for {}: {}", edge.text, nodes_[i].label,
                                        typeName(inst.record().buses(), type), ref.text(), inst.record().errorText()));
        }
    } else if (ref.input) {
        inst.record().hostSetInputType(ref.port, type);
    } else {
        inst.record().hostSetOutputType(ref.port, type);
    }
    changed(i);
    if (typeOpen(port(i, ref))) {
        fail(edge.mark, fmt::format("{} left the data type of {} open when given {} by '{}': connect a port the block "
                                    "types itself",
                                    nodes_[i].label, ref.text(), typeName(inst.record().buses(), type), edge.text));
    }
}

void SizingGraph::propagate() {
    for (const GivenFrame& f : frames_) {
        BlockRecord& r = nodes_[f.node].instance->record();
        if (f.port.input) {
            r.hostSetInputFrame(f.port.port, halblocks::FrameData::kYes);
        } else {
            r.hostSetOutputFrame(f.port.port, halblocks::FrameData::kYes);
        }
    }
    checkGivenWidths();
    propagateDimensions();
    propagateTypes();
    // Once the defaults have run, a width without dimensions is a vector, as the engine has it.
    if (options_.defaults || options_.requireSettled) {
        for (auto& node : nodes_) node.instance->record().finishDimensions();
    }
    checkPortLimits();
    if (options_.requireSettled) {
        checkSettled();
    } else {
        checkGivenSettled();
    }
}

// What a block declares is not bounded as a width given in a model is: a port too large for
// the host is refused here, so describe and graph refuse what run refuses.
void SizingGraph::checkPortLimits() const {
    for (const SizingNode& node : nodes_) {
        if (const auto breach = node.instance->record().portLimitBreach()) fail(node.mark, *breach);
    }
}

std::string SizingGraph::graphName() const {
    if (options_.model != nullptr) return fmt::format("model '{}'", options_.model->name);
    return nodes_.empty() ? std::string("the graph") : nodes_.front().label;
}

// One fixpoint: `settleOnce` settles what it can and says whether it changed anything; when it
// no longer does, the first node with something open (and a default callback) runs its
// default, and propagation starts again.  Every round settles at least one open port, so the
// number of ports bounds the rounds (a port settles its width, then perhaps its shape).
void SizingGraph::fixpoint(const std::function<bool()>& settleOnce, bool (*open)(const PortRecord&),
                           Callback defaultCallback, const char* what) {
    size_t portCount = 0;
    for (const auto& node : nodes_) {
        portCount += node.instance->record().inputs().size() + node.instance->record().outputs().size();
    }
    auto settle = [&] {
        for (size_t round = 0; round <= 2 * portCount + 1; ++round) {
            if (!settleOnce()) return;
        }
        throw BlockError(fmt::format("the {} of {} do not settle: a block keeps reopening a port", what, graphName()));
    };
    settle();
    if (!options_.defaults) return;
    std::vector<bool> defaulted(nodes_.size(), false);
    // The first node, in model order, not yet defaulted, with something open and a default:
    // looked for among the nodes that changed since they were last passed over.
    std::set<size_t>& candidates = revisit_->defaults;
    while (true) {
        size_t next = nodes_.size();
        while (!candidates.empty() && next == nodes_.size()) {
            const size_t i = *candidates.begin();
            candidates.erase(candidates.begin());
            const Instance& inst = *nodes_[i].instance;
            if (!defaulted[i] && anyPort(inst.record(), open) && inst.registers(defaultCallback)) next = i;
        }
        if (next == nodes_.size()) return;
        defaulted[next] = true;
        Instance& inst = *nodes_[next].instance;
        const bool ok = defaultCallback == Callback::kSetDefaultPortDataTypes ? inst.setDefaultPortDataTypes()
                                                                               : inst.setDefaultPortDimensionInfo();
        if (!ok) blockFailed(next, halblocks::abi::kCallbackNames[static_cast<int32_t>(defaultCallback)]);
        changed(next);
        settle();
    }
}

void SizingGraph::propagateDimensions() {
    revisit_ = std::make_unique<Revisit>(&widths_, edges_, nodes_.size());
    Revisit& revisit = *revisit_;
    // Widths: given ones, then across connections.
    auto settleWidths = [&] {
        bool changed = false;
        size_t item = 0;
        while (revisit.pass.next(item)) {
            if (item < revisit.edgeBase) {
                const GivenWidth& w = widths_[item];
                if (!widthOpen(port(w.node, w.port))) continue;
                proposeDimensions(w.node, w.port, PortRecord{.width = w.width}, w.mark,
                                  w.binding ? (fromModel() ? "from 'widths'" : "from --propose") : "from its stimulus");
                changed = true;
                continue;
            }
            const SizingEdge& e = edges_[item - revisit.edgeBase];
            const PortRef out{false, e.output};
            const PortRef in{true, e.input};
            const PortRecord& from = port(e.from, out);
            const PortRecord& to = port(e.to, in);
            if (!widthOpen(from) && widthOpen(to)) {
                proposeDimensions(e.to, in, from, e.mark, "from " + nodes_[e.from].name + "." + out.text());
                changed = true;
            } else if (widthOpen(from) && !widthOpen(to)) {
                proposeDimensions(e.from, out, to, e.mark, "from " + nodes_[e.to].name + "." + in.text());
                changed = true;
            }
        }
        revisit.pass.endPass();
        return changed;
    };
    // Then shapes: a port declared with its width but open dimensions takes the dimensions of
    // the port it is connected to.  One at a time, since a block's callback may set others.
    auto settleOneShape = [&] {
        while (!revisit.shapes.empty()) {
            const SizingEdge& e = edges_[*revisit.shapes.begin()];
            revisit.shapes.erase(revisit.shapes.begin());
            const PortRef out{false, e.output};
            const PortRef in{true, e.input};
            const PortRecord& from = port(e.from, out);
            const PortRecord& to = port(e.to, in);
            if (from.width != to.width) continue;  // reported as a mismatch once all is settled
            if (shapeOpen(from) && !shapeOpen(to)) {
                proposeDimensions(e.from, out, to, e.mark, "from " + nodes_[e.to].name + "." + in.text());
                return true;
            }
            if (shapeOpen(to) && !shapeOpen(from)) {
                proposeDimensions(e.to, in, from, e.mark, "from " + nodes_[e.from].name + "." + out.text());
                return true;
            }
        }
        return false;
    };
    bool widthsSettled = false;
    fixpoint(
        [&] {
            // Widths until they rest, then one shape; a shape may open the way for more widths.
            if (!widthsSettled) {
                if (settleWidths()) return true;
                widthsSettled = true;
            }
            if (settleOneShape()) {
                widthsSettled = false;
                return true;
            }
            return false;
        },
        dimensionsOpen, Callback::kSetDefaultPortDimensionInfo, "port widths");
    revisit_.reset();
}

void SizingGraph::propagateTypes() {
    revisit_ = std::make_unique<Revisit>(nullptr, edges_, nodes_.size());
    Revisit& revisit = *revisit_;
    fixpoint(
        [&] {
            bool changed = false;
            size_t item = 0;
            while (revisit.pass.next(item)) {
                const SizingEdge& e = edges_[item];
                const PortRef out{false, e.output};
                const PortRef in{true, e.input};
                const PortRecord& from = port(e.from, out);
                const PortRecord& to = port(e.to, in);
                if (!typeOpen(from) && typeOpen(to)) {
                    proposeType(e.to, in, from.type, e);
                    changed = true;
                } else if (typeOpen(from) && !typeOpen(to)) {
                    proposeType(e.from, out, to.type, e);
                    changed = true;
                }
            }
            revisit.pass.endPass();
            return changed;
        },
        typeOpen, Callback::kSetDefaultPortDataTypes, "data types");
    revisit_.reset();
}

void SizingGraph::checkSettled() const {
    // The first edge feeding each input and the first stimulus width of each input, looked up per port.
    std::map<std::pair<size_t, int32_t>, const SizingEdge*> feeders;
    for (const SizingEdge& e : edges_) feeders.emplace(std::make_pair(e.to, e.input), &e);
    std::map<std::pair<size_t, int32_t>, const GivenWidth*> stimuli;
    for (const GivenWidth& w : widths_) {
        if (w.port.input && !w.binding) stimuli.emplace(std::make_pair(w.node, w.port.port), &w);
    }
    auto feeder = [&](size_t node, int32_t input) -> const SizingEdge* {
        const auto it = feeders.find({node, input});
        return it == feeders.end() ? nullptr : it->second;
    };
    auto stimulusOf = [&](size_t node, PortRef ref) -> const GivenWidth* {
        const auto it = stimuli.find({node, ref.port});
        return ref.input && it != stimuli.end() ? it->second : nullptr;
    };
    const char* widthFix = fromModel() ? "widths" : "--propose";
    for (size_t i = 0; i < nodes_.size(); ++i) {
        const SizingNode& node = nodes_[i];
        const BlockRecord& r = node.instance->record();
        for (size_t k = 0; k < r.inputs().size(); ++k) {
            const PortRecord& p = r.inputs()[k];
            const PortRef ref{true, static_cast<int32_t>(k)};
            if (const SizingEdge* e = feeder(i, ref.port)) {
                if (widthOpen(p)) {
                    fail(e->mark, fmt::format("'{}': the width is open at both ends: give one end a width, e.g. "
                                              "widths: {{out{}: N}} under '{}'",
                                              e->text, e->output, nodes_[e->from].name));
                }
                if (typeOpen(p)) {
                    fail(e->mark, fmt::format("'{}': the data type is open at both ends: connect one end to a typed "
                                              "port",
                                              e->text));
                }
                continue;
            }
            if (widthOpen(p)) {
                const GivenWidth* stimulus = stimulusOf(i, ref);
                if (!fromModel()) {
                    fail(node.mark, fmt::format("the width of {} of {} is still open: propose one ({} {}=N)",
                                                ref.text(), node.label, widthFix, ref.text()));
                }
                fail(stimulus != nullptr ? stimulus->mark : node.mark,
                     stimulus != nullptr ? fmt::format("the width of {}.{} is still open and its stimulus gives none: "
                                                       "give a list or a text, or widths: {{{}: N}}",
                                                       node.name, ref.text(), ref.text())
                                         : fmt::format("the width of {}.{} is still open: connect it, give it a "
                                                       "stimulus under 'inputs', or widths: {{{}: N}}",
                                                       node.name, ref.text(), ref.text()));
            }
            if (typeOpen(p)) {
                fail(node.mark, fromModel() ? fmt::format("the data type of {}.{} is still open: connect it to a "
                                                          "typed output",
                                                          node.name, ref.text())
                                            : fmt::format("the data type of {} of {} is still open", ref.text(),
                                                          node.label));
            }
        }
        for (size_t k = 0; k < r.outputs().size(); ++k) {
            const PortRecord& p = r.outputs()[k];
            const PortRef ref{false, static_cast<int32_t>(k)};
            if (widthOpen(p)) {
                fail(node.mark, fromModel() ? fmt::format("the width of {}.{} is still open: give widths: {{{}: N}} "
                                                          "under '{}' or connect it to an input of known width",
                                                          node.name, ref.text(), ref.text(), node.name)
                                            : fmt::format("the width of {} of {} is still open: propose one ({} "
                                                          "{}=N)",
                                                          ref.text(), node.label, widthFix, ref.text()));
            }
            if (typeOpen(p)) {
                fail(node.mark, fromModel() ? fmt::format("the data type of {}.{} is still open: connect it to a "
                                                          "typed input",
                                                          node.name, ref.text())
                                            : fmt::format("the data type of {} of {} is still open", ref.text(),
                                                          node.label));
            }
        }
    }
    // Both ends of a connection agree.
    for (const SizingEdge& e : edges_) {
        const PortRef outRef{false, e.output};
        const PortRef inRef{true, e.input};
        const PortRecord& out = port(e.from, outRef);
        const PortRecord& in = port(e.to, inRef);
        const BusRegistry& buses = nodes_[e.from].instance->record().buses();
        const std::string fromText = nodes_[e.from].name + "." + outRef.text();
        const std::string toText = nodes_[e.to].name + "." + inRef.text();
        if (out.type != in.type) {
            const bool bus = buses.byId(out.type) != nullptr || buses.byId(in.type) != nullptr;
            fail(e.mark, fmt::format("'{}': {} carries {} but {} takes {}: connect ports of the same {}", e.text,
                                     fromText, typeName(buses, out.type), toText, typeName(buses, in.type),
                                     bus ? "bus type" : "data type"));
        }
        if (out.width != in.width) {
            fail(e.mark, fmt::format("'{}': {} is {} wide but {} is {} wide: make the widths agree or connect other "
                                     "ports",
                                     e.text, fromText, out.width, toText, in.width));
        }
    }
    checkGivenSettled();
}

// Every width the user gave is the one that settled (one still open is not yet refused).
void SizingGraph::checkGivenSettled() const {
    for (const GivenWidth& w : widths_) {
        const int32_t settled = port(w.node, w.port).width;
        if (!w.binding || settled == w.width || settled == halblocks::kDynamicWidth) continue;
        fail(w.mark, fromModel() ? fmt::format("{}.{} settled at width {}, not the {} given here: remove one of the two",
                                               nodes_[w.node].name, w.port.text(), settled, w.width)
                                 : fmt::format("{} of {} settled at width {}, not the {} proposed: propose widths that "
                                               "agree",
                                               w.port.text(), nodes_[w.node].label, settled, w.width));
    }
}

// ---- Run order ----

void SizingGraph::order() {
    const size_t n = nodes_.size();
    order_.clear();
    // An edge from a source to every node whose input it feeds with direct feedthrough.
    std::vector<std::vector<const SizingEdge*>> incoming(n);
    std::vector<std::vector<size_t>> feeds(n);
    std::vector<size_t> pending(n, 0);
    auto direct = [&](const SizingEdge& e) { return port(e.to, PortRef{true, e.input}).directFeedthrough; };
    for (const SizingEdge& e : edges_) {
        if (!direct(e)) continue;
        incoming[e.to].push_back(&e);
        feeds[e.from].push_back(e.to);
        ++pending[e.to];
    }
    std::vector<bool> placed(n, false);
    // Always the first node in model order whose sources have all run: a min-heap of the ready ones.
    std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
    for (size_t i = 0; i < n; ++i) {
        if (pending[i] == 0) ready.push(i);
    }
    while (!ready.empty()) {
        const size_t next = ready.top();
        ready.pop();
        placed[next] = true;
        order_.push_back(next);
        for (const size_t to : feeds[next]) {
            if (--pending[to] == 0) ready.push(to);
        }
    }
    if (order_.size() == n) {
        if (options_.trace) {
            std::string names;
            for (const size_t i : order_) names += (names.empty() ? "" : ", ") + nodes_[i].name;
            options_.trace("host: run order " + names);
        }
        return;
    }
    // Every node left waits on another one left: walk back along its sources until one repeats.
    size_t at = 0;
    while (placed[at]) ++at;
    std::vector<size_t> path;
    std::vector<const SizingEdge*> via;
    std::vector<bool> onPath(n, false);
    while (!onPath[at]) {
        onPath[at] = true;
        path.push_back(at);
        const SizingEdge* back = nullptr;
        for (const SizingEdge* e : incoming[at]) {
            if (!placed[e->from]) {
                back = e;
                break;
            }
        }
        via.push_back(back);
        at = back->from;
    }
    // path[k] is fed by path[k + 1] (the last by `at`), so the loop runs backwards along path.
    const auto start = static_cast<size_t>(std::find(path.begin(), path.end(), at) - path.begin());
    std::string forward;
    const SizingEdge* first = nullptr;
    for (size_t k = path.size(); k-- > start;) {
        forward += nodes_[path[k]].name + " -> ";
        if (first == nullptr || via[k]->mark.line < first->mark.line) first = via[k];
    }
    forward += nodes_[path.back()].name;
    fail(first->mark, fmt::format("algebraic loop {}: every input on it has direct feedthrough, so no block can run "
                                  "first: break the loop",
                                  forward));
}

// ---- Sample times and work widths ----

void SizingGraph::finish() {
    for (const size_t i : order_) {
        if (!nodes_[i].instance->initializeSampleTimes()) blockFailed(i, "mdlInitializeSampleTimes");
    }
    for (const size_t i : order_) {
        if (!nodes_[i].instance->setWorkWidths()) blockFailed(i, "mdlSetWorkWidths");
    }
}

// ---- A lone instance ----

bool settleAlone(Instance& instance, const std::vector<std::pair<PortRef, int32_t>>& widths) {
    SizingOptions options;
    options.source = SizingSource::kCommandLine;
    SizingGraph graph(std::move(options));
    const BlockRecord& r = instance.record();
    graph.addNode(SizingNode{&instance, r.blockName(), r.blockName(), {}, {}, {}});
    try {
        graph.initializeSizes();
        for (const auto& [ref, width] : widths) {
            const size_t count = ref.input ? r.inputs().size() : r.outputs().size();
            if (ref.port < 0 || ref.port >= static_cast<int32_t>(count)) {
                throw InputError(fmt::format("{} has no port {}", r.blockName(), ref.text()));
            }
            graph.addWidth(GivenWidth{0, ref, width, true, {}});
        }
        if (graph.sizesOnly()) return true;
        graph.propagate();
        graph.order();
        graph.finish();
    } catch (const BlockError&) {
        if (r.hasError()) return false;
        throw;
    }
    return true;
}

}  // namespace halhost
