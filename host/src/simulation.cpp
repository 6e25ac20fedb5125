/*
 * Turns a model description into connected block instances and runs them step by step.
 * Construction creates the instances, settles port sizes and run order, lets connected ports share
 * buffers, and lays out the stimuli and the list of logged signals. start() has to come before the
 * steps, because it calls mdlStart and then builds the call tables that the steps work from. A
 * step feeds the stimuli, calls mdlOutputs in run order, then mdlUpdate for the blocks that have
 * one. One watch shared by the records tells the steps whether an error was raised or a call phase
 * moved. terminate() ends the started instances and throws the first failure it found.
 */
#include "halhost/simulation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "halhost/host_error.hpp"
#include "halhost/input_file.hpp"
#include "halhost/limits.hpp"
#include "halhost/param_parser.hpp"
#include "halhost/propagation.hpp"
#include "halhost/recorded_input.hpp"
#include "halhost/stimulus.hpp"

namespace halhost {

// One block instance of the model and what the model says about its ports.
struct Simulation::Node {
    // Points into the model's block list, so the model must outlive the node and its list must not
    // be reallocated.
    const BlockSpec* declared = nullptr;
    std::unique_ptr<Instance> instance;
    std::vector<const Connection*> source;   // per input: the connection feeding it, or none
    std::vector<const InputSpec*> stimulus;  // per input: its stimulus, or none

    BlockRecord& record() { return instance->record(); }
    const BlockRecord& record() const { return instance->record(); }
    // The port number is not checked here; checkReferences has to accept the reference first.
    const PortRecord& port(PortRef ref) const {
        return ref.input ? record().inputs()[static_cast<size_t>(ref.port)]
                         : record().outputs()[static_cast<size_t>(ref.port)];
    }
    std::string label() const { return fmt::format("{} ({})", declared->name, declared->block); }
};

// The order is fixed: sizing needs the instances, connect allocates buffers from the settled
// sizes, and the last two steps take addresses inside those buffers. A model that is only sized
// stops before any buffer exists.
Simulation::Simulation(const Model& model, ModuleLoader& loader, const BusRegistry& buses, SimulationOptions options)
    : model_(model), options_(std::move(options)) {
    options_.settings.modelName = model.name;
    options_.settings.strict = true;
    tracing_ = static_cast<bool>(options_.trace);
    // Two flags, because tracing of steps may stop partway through the run while tracing_ stays
    // set for the calls in terminate().
    tracingSteps_ = tracing_;
    create(loader, buses);
    size();
    if (!simulates()) return;
    connect();
    layOutStimuli();
    chooseLogged();
}

// Ends whatever is still started, for instance after a step threw and terminate() was not reached.
// The result of each call is dropped, since a destructor has nobody to report it to.
Simulation::~Simulation() {
    for (Node* node : order_) {
        if (node->instance->started()) node->instance->terminate();
    }
}

void Simulation::blockFailed(const Node& node, const std::string& during) const {
    throw BlockError(node.record().failureLine(node.label(), during));
}

// Keeps instances_ parallel to the model's block list: block 2 of the model is instances_[2].
// nodeOf, instance and the sizing graph's indices all turn a block's position into an instance's,
// so no block may be skipped or reordered here.
void Simulation::create(ModuleLoader& loader, const BusRegistry& buses) {
    for (const BlockSpec& declared : model_.blocks) {
        Module* module = nullptr;
        try {
            module = &loader.load(declared.block);
        } catch (const InputError& e) {
            // The code below dereferences module, which is still null here, so this call must not
            // return.
            model_.fail(declared.blockMark, fmt::format("instance '{}': {}", declared.name, e.what()));
        }
        std::vector<MxPtr> params;
        for (const auto& text : declared.params) params.push_back(parseParam(text));
        auto node = std::make_unique<Node>();
        node->declared = &declared;
        node->instance = std::make_unique<Instance>(*module, declared.name, buses, options_.settings, std::move(params));
        // An empty set of names traces every instance; otherwise only those it names get the sink.
        if (tracing_ && (options_.traceInstances.empty() || options_.traceInstances.count(declared.name) != 0)) {
            node->record().setTraceSink(options_.trace);
        }
        instances_.push_back(std::move(node));
    }
}

// Finds the instance by the distance of its block from the start of the model's list. The name
// must be one of the model's blocks, as a failed search would give no usable index; instance() is
// the lookup for names from outside.
Simulation::Node& Simulation::nodeOf(const std::string& name) const {
    return *instances_[static_cast<size_t>(model_.find(name) - model_.blocks.data())];
}

// Feeds the sizing graph with nodes, then known widths, then connections, and takes the run order
// from it. Propagation can only use what was added before it, so all three kinds go in first.
void Simulation::size() {
    SizingOptions sizing;
    sizing.source = SizingSource::kModel;
    sizing.model = &model_;
    sizing.trace = options_.trace;
    SizingGraph graph(std::move(sizing));
    for (auto& node : instances_) {
        const BlockSpec& d = *node->declared;
        graph.addNode(SizingNode{node->instance.get(), d.name, node->label(), d.mark, d.blockMark, d.paramsMark});
    }
    graph.initializeSizes();
    // With sizes only, references and connections are left alone and order_ is simply the model's
    // order.
    if (graph.sizesOnly()) {
        for (auto& node : instances_) order_.push_back(node.get());
        return;
    }
    // Has to precede the loop below, which reads the stimulus lists this call fills.
    checkReferences();
    auto indexOf = [&](const std::string& name) { return static_cast<size_t>(model_.find(name) - model_.blocks.data()); };
    for (size_t i = 0; i < instances_.size(); ++i) {
        const Node& node = *instances_[i];
        // The fourth field tells the two kinds of width apart: true for one the model declares,
        // false for one read off a stimulus further down.
        for (const WidthSpec& w : node.declared->widths) graph.addWidth(GivenWidth{i, w.port, w.width, true, w.mark});
        for (size_t k = 0; k < node.stimulus.size(); ++k) {
            const InputSpec* in = node.stimulus[k];
            // An input that takes its bus as a structure gets no width from its stimulus.
            if (in == nullptr || node.record().inputs()[k].busAsStruct) continue;
            int32_t width = 0;
            try {
                width = stimulusWidth(in->stimulus, fmt::format("{}.in{}", node.declared->name, k));
            } catch (const InputError& e) {
                if (in->stimulus.recorded) throw;  // it names the file, line and column itself
                model_.fail(in->mark, e.what());
            }
            // A stimulus that yields 0 says nothing about the width, which is then left to the
            // declared widths and the connections.
            if (width > 0) graph.addWidth(GivenWidth{i, PortRef{true, static_cast<int32_t>(k)}, width, false, in->mark});
        }
    }
    for (const Connection& c : model_.connections) {
        graph.addEdge(SizingEdge{indexOf(c.from.instance), c.from.port.port, indexOf(c.to.instance), c.to.port.port,
                                 c.mark, c.text});
    }
    graph.propagate();
    graph.order();
    for (const size_t i : graph.runOrder()) order_.push_back(instances_[i].get());
    // Picked from order_ rather than instances_, so that updates follow the run order too.
    for (Node* node : order_) {
        if (node->instance->updates()) updaters_.push_back(node);
    }
    graph.finish();
}

Instance& Simulation::instance(std::string_view name) {
    // One instance per block of the model, in its order.
    if (const BlockSpec* declared = model_.find(name); declared != nullptr) {
        const auto index = static_cast<size_t>(declared - model_.blocks.data());
        if (index < instances_.size()) return *instances_[index]->instance;
    }
    throw InputError(fmt::format("no instance '{}' in model '{}'", name, model_.name));
}

std::vector<std::string> Simulation::runOrder() const {
    std::vector<std::string> names;
    for (const Node* node : order_) names.push_back(node->declared->name);
    return names;
}

// Checks port numbers against the sized ports and records what feeds each input. Later code
// indexes ports, source and stimulus without a check of its own, so it relies on this having run.
void Simulation::checkReferences() {
    auto checkPort = [&](const Node& node, PortRef ref, const SourceMark& mark) {
        const size_t count = ref.input ? node.record().inputs().size() : node.record().outputs().size();
        // Ports count from 0: with 3 outputs, out3 fails and the message offers out0 to out2.
        // Without any port there is no range to offer, so the text asks for removal instead.
        if (ref.port >= static_cast<int32_t>(count)) {
            const char* kind = ref.input ? "input" : "output";
            model_.fail(mark, count == 0 ? fmt::format("{} has no {} ports: remove {}.{}", node.label(), kind,
                                                       node.declared->name, ref.text())
                                         : fmt::format("{} has no port {} ({} {} port(s)): use {}0 to {}{}",
                                                       node.label(), ref.text(), count, kind, ref.input ? "in" : "out",
                                                       ref.input ? "in" : "out", count - 1));
        }
    };

    // Every node's lists are filled before the connections are looked at, because a connection may
    // lead to a block declared later and the test for a second feed needs that block's stimuli.
    for (auto& node : instances_) {
        const size_t inputs = node->record().inputs().size();
        node->source.assign(inputs, nullptr);
        node->stimulus.assign(inputs, nullptr);
        for (const WidthSpec& w : node->declared->widths) checkPort(*node, w.port, w.mark);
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
    // Log entries are checked here as well, so chooseLogged can look up their ports directly.
    if (model_.log) {
        for (const LogEntry& entry : *model_.log) checkPort(nodeOf(entry.signal.instance), entry.signal.port, entry.mark);
    }
}

void Simulation::connect() {
    // All port buffers together, before any is allocated.
    size_t total = 0;
    for (auto& node : instances_) {
        const size_t bytes = node->record().bufferBytes();
        // Compares with what is left instead of adding first, so the sum cannot overflow; total
        // never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and a total
        // of 70, a node of 30 bytes fits and one of 31 fails.
        if (bytes > kMaxModelBufferBytes - total) {
            model_.fail(node->declared->mark, fmt::format("the ports of the model's instances take more than {} up to "
                                                          "{}, the most a model's ports may take: make ports narrower "
                                                          "or use fewer instances",
                                                          byteSizeText(kMaxModelBufferBytes), node->label()));
        }
        total += bytes;
    }
    // All records get their buffers before any connection is made, since the source of a
    // connection may come later in the model than its reader.
    for (auto& node : instances_) node->record().allocateBuffers();
    for (const Connection& c : model_.connections) {
        Node& from = nodeOf(c.from.instance);
        Node& to = nodeOf(c.to.instance);
        // The input reads the source's output buffer itself: no copy per step.
        to.record().connectInput(c.to.port.port, from.record().outputBuffer(c.from.port.port), true);
        if (tracing_) to.record().trace(fmt::format("host: input {} reads {}", c.to.port.port, c.from.text()));
    }
}

// Gives each unconnected input its first value and, where the value changes during the run, a Feed
// that feedStimuli follows. It also gathers the horizons for horizonWarnings. The buffers must
// already be allocated, as their addresses are stored.
void Simulation::layOutStimuli() {
    size_t stimulusBytes = 0;
    // Per recording: the columns some port reads; a file given whole must drive a port with each.
    std::vector<std::pair<const CsvTable*, std::vector<bool>>> used;
    for (auto& node : instances_) {
        BlockRecord& r = node->record();
        for (size_t i = 0; i < r.inputs().size(); ++i) {
            // A connected input reads its source's output buffer, so there is nothing to lay out.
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
            const Stimulus& stimulus = in->stimulus;
            const size_t bytes = static_cast<size_t>(port.width) * static_cast<size_t>(r.elementBytes(port.type));
            // Values per step times the port's bytes, for all stimuli together, before any is laid out.
            const size_t steps = stimulus.recorded ? (stimulus.recorded->table ? stimulus.recorded->table->rows() : 0)
                                                   : stimulus.steps.size();
            // Dividing the remaining room keeps steps times bytes from overflowing, and a port of
            // no bytes is kept out of the division. With 1000 bytes left and 8 per step, 125 steps
            // pass and 126 fail.
            if (bytes > 0 && steps > (kMaxStimulusBytes - stimulusBytes) / bytes) {
                model_.fail(in->mark, fmt::format("the stimuli take {} step value(s) of {} bytes for {} besides {} bytes "
                                                  "before it, more than the {} stimuli may take: give fewer steps or a "
                                                  "narrower port",
                                                  steps, bytes, what, stimulusBytes, byteSizeText(kMaxStimulusBytes)));
            }
            stimulusBytes += steps * bytes;
            std::vector<std::byte> values;
            bool inPlace = false;  // one value for the whole run, encoded straight into the buffer
            std::vector<int64_t> starts;
            Horizon horizon;
            horizon.what = what;
            if (stimulus.recorded) {
                const CsvTable* table = stimulus.recorded->table.get();
                // Ports that read the same table share one entry, so the columns they use add up
                // in a single list for the check at the end.
                auto entry = std::find_if(used.begin(), used.end(), [&](const auto& u) { return u.first == table; });
                if (entry == used.end()) {
                    used.emplace_back(table, std::vector<bool>(table != nullptr ? table->columns() : 0, false));
                    // Fetched again because emplace_back may have moved the elements and left the
                    // earlier iterator invalid.
                    entry = used.end() - 1;
                }
                RecordedValues recorded = encodeRecorded(*stimulus.recorded, r.buses(), port.type, port.width, bytes,
                                                         model_.stepSize, what, entry->second);
                values = std::move(recorded.bytes);
                starts = std::move(recorded.starts);
                horizon.what = table->path();
                // A line above 0 marks this horizon as a recording for horizonWarnings.
                horizon.line = table->line(table->rows() - 1);
            } else {
                // The conversion of times to steps below dereferences stepSize, so it depends on
                // this check.
                if (!stimulus.times.empty() && !model_.stepSize) {
                    model_.fail(stimulus.mark, fmt::format("{} is given by time but the model has no step_size: add "
                                                           "step_size: SECONDS to the model",
                                                           what));
                }
                if (stimulus.steps.size() == 1 && bytes > 0) {
                    // The buffer of an unconnected input reads zeros until its stimulus is laid out.
                    encodeStimulusInto(model_, r.buses(), stimulus, port.type, port.width, bytes, what, buffer);
                    inPlace = true;
                } else {
                    values = encodeStimulus(model_, r.buses(), stimulus, port.type, port.width, bytes, what);
                }
                // starts runs parallel to the values: starts[i] is the step from which value i
                // applies.
                for (const double t : stimulus.times) starts.push_back(stepAtTime(t, *model_.stepSize));
                if (!stimulus.times.empty()) horizon.lastTime = stimulus.times.back();
            }
            // The divisor is at least 1, so a port of no bytes does not divide by zero.
            const size_t count = inPlace ? 1 : values.size() / std::max<size_t>(bytes, 1);
            // Left at 0 for a stimulus that is neither per step nor recorded, which keeps
            // horizonWarnings from counting its values against the steps.
            horizon.values = stimulus.perStep || stimulus.recorded ? count : 0;
            // Without start steps, value i belongs to step i, so the last of count values starts
            // at count - 1.
            horizon.lastStart = starts.empty() ? static_cast<int64_t>(count) - 1 : starts.back();
            horizons_.push_back(std::move(horizon));
            // The first step's value, also seen by mdlStart.
            size_t first = 0;
            while (!starts.empty() && first + 1 < count && starts[first + 1] <= 0) ++first;
            // first is the last value that starts at step 0 or earlier. With starts of -2, 0 and 5
            // the loop stops at index 1, so value 1 is copied and the feed goes on with index 2.
            if (bytes > 0 && !inPlace) std::memcpy(buffer, values.data() + first * bytes, bytes);
            // A single value stays in the buffer for the whole run and needs no feed.
            if (count > 1) {
                // The vectors' storage moves with them.
                feeds_.push_back(Feed{buffer, bytes, count, values.data(), starts.empty() ? nullptr : starts.data(), first + 1});
                // Moved only after the Feed is built, because the Feed asks whether starts is
                // empty and a moved-from vector could no longer answer that.
                stimulusStore_.push_back(std::move(values));
                startStore_.push_back(std::move(starts));
            }
        }
    }
    // An unread signal column is an error only if at least one input takes the table as a whole
    // file; otherwise unread columns are passed over.
    for (const auto& [table, columns] : used) {
        bool whole = false;
        for (const auto& node : instances_) {
            for (const InputSpec& in : node->declared->inputs) {
                whole = whole || (in.stimulus.recorded && in.stimulus.recorded->table.get() == table &&
                                  in.stimulus.recorded->wholeFile);
            }
        }
        for (size_t c = 0; whole && c < columns.size(); ++c) {
            if (!columns[c] && table->isSignal(c)) {
                throw InputError(printableText(fmt::format("{}: column {} names no input port of the model: drop the column, "
                                                           "or mind the port's width",
                                                           table->place(1, table->name(c)), table->name(c))));
            }
        }
    }
}

// Compares each stimulus with the length of the run. A recording is noted when it ends too early,
// a stimulus given by time when its last value starts too late, and per-step values when there are
// more than steps.
std::vector<std::string> Simulation::horizonWarnings(int64_t steps) const {
    std::vector<std::string> notes;
    if (steps <= 0) return notes;  // a run of no steps uses no stimulus at all
    for (const Horizon& h : horizons_) {
        if (h.line > 0) {
            // Steps count from 0, so a last row at step 99 covers a run of 100 steps, while one at
            // step 98 is reported.
            if (h.lastStart >= steps - 1) continue;
            const std::string note = fmt::format("{}: its last row (line {}) is step {} of a run of {} steps: it holds "
                                                 "to the end",
                                                 h.what, h.line, h.lastStart, steps);
            // Ports driven from one file produce the same text, which is given once.
            if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
        } else if (h.lastTime >= 0) {
            // A run of 50 steps ends at step 49, so a value that starts at step 50 is never
            // reached.
            if (h.lastStart < steps) continue;
            notes.push_back(fmt::format("{} gives a value from time {} (step {}) but the run ends at step {}: it is not "
                                        "used",
                                        h.what, h.lastTime, h.lastStart, steps - 1));
        } else if (h.values > static_cast<size_t>(std::max<int64_t>(steps, 0)) && h.values > 1) {
            // For 10 values and 4 steps, the last 6 are reported as not used.
            notes.push_back(fmt::format("{} gives {} per-step values but the run has {} step(s): the last {} are not used",
                                        h.what, h.values, steps, h.values - static_cast<size_t>(steps)));
        }
    }
    return notes;
}

// Bounds steps times runs times logged values before a run. A negative step count is taken as 0,
// and fewer than one run as 1.
void Simulation::checkRunSize(int64_t steps, int64_t runs) const {
    uint64_t perStep = 0;  // logged elements, bus elements counted one by one
    for (const LoggedSignal& s : logged_) {
        uint64_t elements = 1;
        // A bus signal's width counts structures, so each is multiplied by its elements: a width
        // of 2 with elements of 3 and 1 values makes 8.
        if (s.bus != nullptr) {
            elements = 0;
            for (const BusElement& e : s.bus->elements) elements += static_cast<uint64_t>(e.count);
        }
        perStep += static_cast<uint64_t>(s.width) * elements;
    }
    const auto totalSteps = static_cast<uint64_t>(std::max<int64_t>(steps, 0));
    const auto totalRuns = static_cast<uint64_t>(std::max<int64_t>(runs, 1));
    // With nothing logged, a step still counts as one value, which avoids a division by zero and
    // keeps the number of steps bounded.
    const uint64_t values = std::max<uint64_t>(perStep, 1);
    // Divides the limit rather than multiplying the counts, which could overflow. With a limit of
    // 1000, 3 runs and 7 values, 1000 / 3 / 7 is 47: 47 steps make 987 values and pass, 48 would
    // make 1008 and fail.
    if (totalSteps > kMaxLoggedValues / totalRuns / values) {
        model_.fail({}, fmt::format("{} step(s) x {} run(s) x {} logged value(s) per step is more than the {} values a "
                                    "run may log: run fewer steps or log fewer signals (--log)",
                                    steps, totalRuns, perStep, kMaxLoggedValues));
    }
}

// Stores the address of each port's buffer, not its value, so a logged signal shows whatever the
// buffer holds when it is read. The buffers must therefore be allocated and connected already.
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
    // A log list in the model replaces the default even when it is empty; only without one are all
    // outputs logged.
    if (model_.log) {
        for (const LogEntry& entry : *model_.log) {
            add(nodeOf(entry.signal.instance), entry.signal.port);
        }
        return;
    }
    for (auto& node : instances_) {
        for (size_t i = 0; i < node->record().outputs().size(); ++i) add(*node, PortRef{false, static_cast<int32_t>(i)});
    }
}

void Simulation::start() {
    if (!simulates()) {
        throw InputError(fmt::format("model '{}' is sized only in this mode: run it in normal mode to simulate",
                                     model_.name));
    }
    for (Node* node : order_) {
        if (!node->instance->start()) {
            // A refused parameter is reported at its place in the model; any other failure goes
            // out as the record's own failure line.
            if (const auto refusal = node->instance->parameterRefusal()) {
                model_.fail(node->declared->paramsMark,
                            fmt::format("{} refuses its dialog parameter: {}", node->label(), *refusal));
            }
            blockFailed(*node, "mdlStart");
        }
    }
    // The two tables serve uniform models: uncheckedCalls_ when no block is checked, checkedCalls_
    // when all are. A mixed model fills neither, and stepInFull then calls its blocks one by one.
    const bool unchecked =
        std::none_of(order_.begin(), order_.end(), [](const Node* node) { return node->instance->checked(); });
    for (Node* node : order_) {
        node->record().watchWith(stepWatch_);
        if (unchecked) {
            uncheckedCalls_.push_back(
                {node->instance->outputsCallback(), &node->record().engine(), &node->record(), node});
        }
    }
    // Planned after the mdlStart calls, because the plan copies the words that held inputs contain
    // at that moment.
    if (std::all_of(order_.begin(), order_.end(), [](const Node* node) { return node->instance->checked(); })) {
        planCheckedSteps();
    }
    notePlainSteps();
}

// Lays the words to compare around each call into one flat table, in run order. A call owns four
// consecutive bounds: live inputs from first, held inputs from held, guard words from guards, and
// the end at last. Returning early leaves checkedCalls_ empty, so the steps go through each
// instance instead.
void Simulation::planCheckedSteps() {
    // A connected input's guard is its source's: pattern only when the two buffers are the same size.
    for (const Connection& c : model_.connections) {
        const Node& from = nodeOf(c.from.instance);
        const Node& to = nodeOf(c.to.instance);
        const PortRecord& out = from.port(c.from.port);
        const PortRecord& in = to.port(c.to.port);
        if (static_cast<int64_t>(out.width) * from.record().elementBytes(out.type) !=
            static_cast<int64_t>(in.width) * to.record().elementBytes(in.type)) {
            return;  // the checks stay each record's own
        }
    }
    // An input neither connected nor fed per step holds its value for the whole run (zeros or
    // its one stimulus value): copied here once, as a guard's pattern is known.
    auto holds = [&](const Node& node, const std::byte* at) {
        // Finds the input whose buffer contains the word, then tells whether that input stays the
        // same for the run.
        const BlockRecord& r = node.record();
        for (size_t i = 0; i < r.inputs().size(); ++i) {
            const auto* buffer = static_cast<const std::byte*>(r.inputBuffer(static_cast<int32_t>(i)));
            const size_t bytes =
                static_cast<size_t>(r.inputs()[i].width) * static_cast<size_t>(r.elementBytes(r.inputs()[i].type));
            // The words are 8 bytes wide, so the buffer's end is rounded up: a port of 12 bytes
            // spans 16, and the word at offset 8 still belongs to it.
            if (at < buffer || at >= buffer + (bytes + 7) / 8 * 8) continue;
            // An input with several stimulus values has a feed that rewrites its buffer, so it
            // counts as live although nothing is connected to it.
            return node.source[i] == nullptr &&
                   std::none_of(feeds_.begin(), feeds_.end(), [&](const Feed& f) { return f.destination == buffer; });
        }
        return false;
    };
    for (Node* node : order_) {
        BlockRecord& r = node->record();
        CheckedCall call{node->instance->outputsCallback(), &r.engine(), &r};
        // The three lists grow together, so one index serves a word's address, its expected value
        // and the place of the record's own copy.
        auto add = [&](const BlockRecord::CheckWord& w, uint64_t copy) {
            checkedAt_.push_back(w.at);
            checkedCopy_.push_back(copy);
            checkedCopyAt_.push_back(w.copyAt);
        };
        call.first = static_cast<uint32_t>(checkedAt_.size());
        for (const BlockRecord::CheckWord& w : r.inputWords()) {
            // The 0 only fills the slot: a live input's value changes between steps, so its copy
            // has to be taken anew before each call is compared.
            if (!holds(*node, w.at)) add(w, 0);
        }
        call.held = static_cast<uint32_t>(checkedAt_.size());
        for (const BlockRecord::CheckWord& w : r.inputWords()) {
            if (holds(*node, w.at)) add(w, BlockRecord::loadWord(w.at));
        }
        call.guards = static_cast<uint32_t>(checkedAt_.size());
        for (const BlockRecord::CheckWord& w : r.guardWords()) add(w, BlockRecord::kGuardWord);
        call.last = static_cast<uint32_t>(checkedAt_.size());
        call.bulk = r.hasBulkRuns();
        call.instance = node->instance.get();
        call.node = node;
        checkedCalls_.push_back(call);
    }
}

// Turns off tracing of calls in the records and lets notePlainSteps decide again how steps run.
// tracing_ is left set, so terminate() can switch the calls' tracing back on.
void Simulation::stopTracingSteps() {
    tracingSteps_ = false;
    notePlainSteps();
    for (Node* node : order_) node->record().traceCalls(false);
    options_.trace(fmt::format("host: steps {} and later are not traced (--trace-steps N traces more)", step_));
}

namespace {

// One stimulus value into its input.  Values of up to 16 bytes (nearly all of them) are
// copied as two fixed-size pieces that overlap where the size is not a power of two, so the
// copy is a few loads and stores; a call to memcpy of run-time size costs several times that.
inline void copyStimulusValue(std::byte* to, const std::byte* from, size_t bytes) {
    // Copies the first and the last Piece bytes, which together cover any size from Piece to twice
    // Piece. For 12 bytes and pieces of 8, these are bytes 0 to 7 and 4 to 11; bytes 4 to 7 are
    // written twice with the same values.
    auto twoPieces = [&]<size_t Piece>(std::integral_constant<size_t, Piece>) {
        unsigned char head[Piece];
        unsigned char tail[Piece];
        std::memcpy(head, from, Piece);
        std::memcpy(tail, from + bytes - Piece, Piece);
        std::memcpy(to, head, Piece);
        std::memcpy(to + bytes - Piece, tail, Piece);
    };
    if (bytes >= 8 && bytes <= 16) {
        twoPieces(std::integral_constant<size_t, 8>{});
    } else if (bytes >= 4 && bytes < 8) {
        twoPieces(std::integral_constant<size_t, 4>{});
    } else if (bytes >= 2 && bytes < 4) {
        twoPieces(std::integral_constant<size_t, 2>{});
    } else if (bytes == 1) {
        *to = *from;
    } else {
        std::memcpy(to, from, bytes);
    }
}

}  // namespace

// Every step but the plain one; each of its parts beside the calls is a function of its own.
void Simulation::stepInFull() {
    if (tracingSteps_) {
        if (options_.traceCheck) options_.traceCheck();
        // Tested before anything of the step runs, so with traceSteps at 3 the step numbered 3 is
        // already untraced.
        if (step_ == options_.traceSteps) stopTracingSteps();
    }
    // Comes before the calls, so that the blocks see this step's values.
    if (!feeds_.empty()) feedStimuli();
    if (!uncheckedCalls_.empty() && !tracingSteps_) [[likely]] {
        // Unchecked: the call in its phase and the error text only; the stack-text check is one
        // of those left out.  Every record rests in mdlOutputs from one step to the next; it is
        // entered again only after some other call moved a phase (an update, a traced step).
        if (stepWatch_.phaseMoved) [[unlikely]] restInOutputs();
        callUnchecked();
    } else if (!checkedCalls_.empty() && !tracingSteps_) {
        stepChecked();
    } else {
        stepOutputsOneByOne();
    }
    // Updates wait until every block has computed its outputs. Connected inputs read the source's
    // buffer directly, so the two phases must not be interleaved.
    if (!updaters_.empty()) updateBlocks();
    // Reached only when no call threw, so the error texts built during a step carry that step's
    // number.
    ++step_;
}

void Simulation::feedStimuli() {
    for (Feed& feed : feeds_) {
        size_t at = 0;
        if (feed.starts == nullptr) {
            // The last value holds once the values run out: with 3 values, step 5 uses index 2.
            at = std::min(static_cast<size_t>(step_), feed.count - 1);
        } else {
            while (feed.next < feed.count && feed.starts[feed.next] <= step_) ++feed.next;
            at = feed.next - 1;
        }
        copyStimulusValue(feed.destination, feed.values + at * feed.bytes, feed.bytes);
    }
}

void Simulation::restInOutputs() {
    // The step's calls make no mark of their own: the phase rests in mdlOutputs.
    for (const StepCall& call : uncheckedCalls_) call.record->restInOutputs();
    stepWatch_.phaseMoved = false;
}

void Simulation::exceptionEscaped(const Node* node) { node->instance->exceptionEscaped("mdlOutputs"); }

void Simulation::uncheckedCallEnded(const StepCall& call) {
    if (!call.record->hasError()) return;  // the flag is another record's
    call.record->endCall("mdlOutputs");
    blockFailed(*call.node, fmt::format("mdlOutputs at step {}", step_));
}

// Each call through its instance and its own checks: a traced step, a model that mixes checked
// and unchecked blocks, or one whose checks could not be laid out as one table.
void Simulation::stepOutputsOneByOne() {
    for (Node* node : order_) {
        Instance& inst = *node->instance;
        if (tracingSteps_) inst.record().trace(fmt::format("-> mdlOutputs (step {})", step_));
        inst.outputs();
        // The flag is shared by the records and cheap to test; hasError then confirms that the
        // error belongs to this block.
        if (stepWatch_.errorRaised && inst.record().hasError()) [[unlikely]] {
            blockFailed(*node, fmt::format("mdlOutputs at step {}", step_));
        }
    }
}

void Simulation::updateBlocks() {
    for (Node* node : updaters_) {
        if (tracingSteps_) node->record().trace(fmt::format("-> mdlUpdate (step {})", step_));
        node->instance->update();
        if (stepWatch_.errorRaised && node->record().hasError()) [[unlikely]] {
            blockFailed(*node, fmt::format("mdlUpdate at step {}", step_));
        }
    }
}


void Simulation::restCheckedInOutputs(const void* frame) {
    for (const CheckedCall& call : checkedCalls_) call.record->restInOutputs(frame);
    stepWatch_.phaseMoved = false;
    checkedFrame_ = frame;
}

// Sorts out a checked call that did not end cleanly: first the error text, then the call counts,
// then the compared words. It returns if no error remains on the record, and the step can go on.
void Simulation::checkedCallFailed(const CheckedCall& call, Instance::CallCounts before, Instance::CallCounts after) {
    BlockRecord& record = *call.record;
    // The call has returned: the module's error text is read now (leaving the rest).
    if (record.errorTextPending()) record.endCall("mdlOutputs");
    // The exclusive or is nonzero as soon as the array counts differ, and othersMoved covers the
    // remaining counts, so an unchanged set skips the accounting.
    if (((after.arrays ^ before.arrays) | othersMoved(after, before)) != 0) {
        call.instance->accountCall("mdlOutputs", before, after, 0);
    }
    uint64_t changed = 0;
    for (uint32_t i = call.first; i < call.last; ++i) {
        // Collects every differing bit over the call's words, so changed stays 0 only if each word
        // still equals its copy.
        changed |= BlockRecord::loadWord(checkedAt_[i]) ^ checkedCopy_[i];
        // The expected values live in the shared table during steps; they are put into the
        // record's own copies first, so that the report below has them to compare with.
        record.putCheckCopy(checkedCopyAt_[i], checkedCopy_[i]);
    }
    if (changed != 0 || (call.bulk && record.bulkChanged())) {
        record.reportCheckedBreaches("mdlOutputs");
        // The next call is checked against what the held inputs hold now (the guards are restored).
        for (uint32_t i = call.held; i < call.guards; ++i) checkedCopy_[i] = BlockRecord::loadWord(checkedAt_[i]);
    }
    // Tested last, so that an error from the module's text, the counts or the report ends the run
    // alike.
    if (record.hasError()) blockFailed(*call.node, fmt::format("mdlOutputs at step {}", step_));
}

void Simulation::terminate() {
    BlockRecord::steppingRecord = nullptr;  // a step a failure left is over
    // Holds the first failure while the remaining instances are still terminated; later ones are
    // dropped.
    std::optional<std::string> first;
    // The checked step leaves the dialog parameters (cold memory, read by few blocks in a step)
    // to one look after the last step.
    for (Node* node : order_) {
        BlockRecord& r = node->record();
        // Stops looking once a failure is known, and passes over instances that never started, are
        // not checked or have already failed.
        if (first || !node->instance->started() || !node->instance->checked() || r.hasError()) continue;
        // Asked before any mdlTerminate runs, so that a change made there is not blamed on
        // mdlOutputs.
        if (r.paramChangedInSteps()) first = r.failureLine(node->label(), "mdlOutputs");
    }
    for (Node* node : order_) {
        Instance& inst = *node->instance;
        if (!inst.started()) continue;
        if (tracing_) inst.record().traceCalls(true);
        // Read before the call, so that an error left by an earlier step is not reported again as
        // a failure of mdlTerminate.
        const bool hadError = inst.record().hasError();
        if (!inst.terminate() && !hadError && !first) {
            first = inst.record().failureLine(node->label(), "mdlTerminate");
        }
    }
    // Thrown only after the loop, so one failing block does not keep the others from being
    // terminated.
    if (first) throw BlockError(*first);
}

}  // namespace halhost
