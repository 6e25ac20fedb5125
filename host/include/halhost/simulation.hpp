// Simulating a model: one Instance per block instance, from a shared ModuleLoader (so the
// modules' process-wide state is shared by every instance and kept across runs), driven
// through the whole lifecycle the way the engine drives it.
//
// Building a Simulation sizes the model through the sizing engine (propagation.hpp: size
// initialisation, propagation, run order, sample times and set work widths), lays out the
// buffers, connects inputs to their source outputs (shared buffers) and precomputes the
// stimuli.  start(), step() and terminate() then run it.  step() allocates nothing and does
// no I/O.
//
// The host's simulation mode decides how far building goes, as the engine's modes do:
// sizes-only stops after mdlInitializeSizes of every instance; code generation and external
// mode stop after set work widths.  Neither simulates: simulates() is false and start()
// refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "halhost/block_record.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"

namespace halhost {

struct SimulationOptions {
    HostSettings settings;  // the model's name replaces settings.modelName
    // Receives every host call the blocks make, in order; none: no trace.
    std::function<void(const std::string&)> trace;
    // The instances traced; empty: every instance.
    std::set<std::string> traceInstances;
    // The steps whose calls are traced (from the first); the later ones run untraced, at full
    // speed, until terminate, which is traced again.
    int64_t traceSteps = 3;
    // Called from the host's own code before each traced step (never inside a call into a
    // module): throws to end the run, for a trace that can no longer be written.
    std::function<void()> traceCheck;
};

// A signal the run logs: a port's buffer as the blocks see it.
struct LoggedSignal {
    std::string name;         // "fs.out0"
    int32_t type = 0;         // data type id (a bus id for bus ports)
    int32_t width = 0;
    const BusType* bus = nullptr;
    const std::byte* data = nullptr;
};

class Simulation {
public:
    // Throws InputError for a fault of the model (exit 2) and BlockError when a block reports
    // an error while the model is built (exit 1).  Whatever was built is released.
    Simulation(const Model& model, ModuleLoader& loader, const BusRegistry& buses, SimulationOptions options);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Whether the model runs (normal mode); otherwise it was sized only.
    bool simulates() const { return options_.settings.simulationMode == 0; }
    // Starts every instance in run order; throws InputError when the model does not simulate,
    // BlockError (the instances started so far stay
    // started until terminate()).
    void start();
    // One sample hit of every instance in run order; throws BlockError naming the instance.
    // A plain step (nothing fed, updated or traced) is the calls alone, every record resting in
    // mdlOutputs, inlined into the caller's loop: unchecked, or checked with the checks of each
    // call (stepChecked()).  Any other is stepInFull().
    [[gnu::always_inline]] void step() {
        if (plainSteps_ && !stepWatch_.phaseMoved) [[likely]] {
            callUnchecked();
            ++step_;
            return;
        }
        if (plainChecked_) [[likely]] {
            stepChecked();
            ++step_;
            return;
        }
        stepInFull();
    }
    // Terminates every started instance, also after a failure; throws BlockError for the first
    // error a block reports while terminating.
    void terminate();

    int64_t stepIndex() const { return step_; }
    const std::vector<LoggedSignal>& logged() const { return logged_; }
    // Host notes the user should see (grounded inputs).
    const std::vector<std::string>& warnings() const { return warnings_; }
    // Notes on stimuli that do not fit a run of `steps` steps: per-step values or times past
    // its end (not used), a recording that ends before it (its last row holds).
    std::vector<std::string> horizonWarnings(int64_t steps) const;
    // Refuses (InputError naming the model file and the limit) a run of `runs` x `steps` steps
    // that would log more than kMaxLoggedValues values; checked before anything is written.
    void checkRunSize(int64_t steps, int64_t runs) const;
    // Instance names in the order their outputs run (model order in sizes-only mode).
    std::vector<std::string> runOrder() const;
    size_t instanceCount() const { return instances_.size(); }
    Instance& instance(std::string_view name);
    const Model& model() const { return model_; }

private:
    struct Node;
    // One instance's mdlOutputs in the unchecked step: what the call needs, in one place.
    struct StepCall {
        halblocks::abi::PlainCallback outputs = nullptr;
        halblocks::HostEngine* engine = nullptr;
        BlockRecord* record = nullptr;
        const Node* node = nullptr;
    };
    // One instance's mdlOutputs in the checked step, with its checks, as ranges of the flat word
    // tables: [first, held) are its inputs' words (captured before the call), [held, guards) an
    // input's words nothing writes during the run (copied once), [guards, last) guard words
    // (the pattern).  The step walks the calls and the words in order, not the records.
    struct CheckedCall {
        halblocks::abi::PlainCallback outputs = nullptr;
        halblocks::HostEngine* engine = nullptr;
        BlockRecord* record = nullptr;
        uint32_t first = 0;
        uint32_t held = 0;
        uint32_t guards = 0;
        uint32_t last = 0;
        bool bulk = false;  // wide or unguarded inputs the record copies and compares itself
        Instance* instance = nullptr;
        const Node* node = nullptr;
    };
    struct Feed {
        std::byte* destination = nullptr;
        size_t bytes = 0;
        size_t count = 0;          // values held; the last one holds from then on
        const std::byte* values = nullptr;
        const int64_t* starts = nullptr;  // the step each value starts at; none: value k at step k
        size_t next = 0;                  // with starts: the first value not started yet
    };
    // Where a stimulus ends, for horizonWarnings().
    struct Horizon {
        std::string what;      // "fs.in3" or the CSV file
        int64_t lastStart = 0; // the step its last value starts at
        size_t values = 0;
        double lastTime = -1;  // a stimulus by time: its last time
        int line = 0;          // a recording: its last row's line
    };

    void create(ModuleLoader& loader, const BusRegistry& buses);
    void size();
    void checkReferences();
    void connect();
    Node& nodeOf(const std::string& name) const;
    void layOutStimuli();
    void chooseLogged();
    [[noreturn]] void blockFailed(const Node& node, const std::string& during) const;
    void stopTracingSteps();
    void planCheckedSteps();
    // The unchecked calls from their table; the records raise one shared flag with every
    // error, so a step without one reads no record's error.  Always inlined: as a call of its
    // own it leaves step() too large for the compiler to inline into the caller's loop.
    [[gnu::always_inline]] void callUnchecked() {
        for (const StepCall& call : uncheckedCalls_) {
            BlockRecord::steppingRecord = call.record;
            try {
                call.outputs(*call.engine);
            } catch (...) {
                exceptionEscaped(call.node);
            }
            if (stepWatch_.errorRaised) [[unlikely]] uncheckedCallEnded(call);
        }
        BlockRecord::steppingRecord = nullptr;
    }
    // Whether step() may take a plain path, from what the run feeds, updates and traces.
    void notePlainSteps() {
        const bool plain = feeds_.empty() && updaters_.empty() && !tracingSteps_;
        plainSteps_ = plain && !uncheckedCalls_.empty();
        plainChecked_ = plain && !checkedCalls_.empty();
    }
    // The parts of step() beside its common path.
    void stepInFull();
    [[gnu::noinline]] void feedStimuli();
    [[gnu::noinline]] void restInOutputs();
    [[gnu::noinline]] void uncheckedCallEnded(const StepCall& call);
    // From the catch block of a step's call that let an exception out of the module.
    [[gnu::cold, gnu::noinline]] static void exceptionEscaped(const Node* node);
    [[gnu::noinline]] void stepOutputsOneByOne();
    [[gnu::noinline]] void updateBlocks();
    // The checked calls with their checks (Instance::outputs() does the same for one call),
    // from the flat tables: one pass over the calls and their words in run order instead of a
    // visit to every record and its lists.  Inlined into the caller's loop, as the unchecked
    // step is: as a call of its own, its frame and saved registers were a fifth of a one-block step.
    [[gnu::always_inline]] void stepChecked() {
        const std::byte* const* const at = checkedAt_.data();
        uint64_t* const copy = checkedCopy_.data();
        const void* const frame = __builtin_frame_address(0);
        // Every record rests in mdlOutputs, with this frame as the one making its calls, until
        // some other call moved a phase or the step is made from another frame.
        if (stepWatch_.phaseMoved || frame != checkedFrame_) [[unlikely]] restCheckedInOutputs(frame);
        // Nothing between two calls allocates: one call's counts after are the next one's before.
        Instance::CallCounts before = Instance::callCounts();
        for (const CheckedCall& call : checkedCalls_) {
            BlockRecord& record = *call.record;
            for (uint32_t i = call.first; i < call.held; ++i) copy[i] = BlockRecord::loadWord(at[i]);
            if (call.bulk) record.captureBulk();
            BlockRecord::steppingRecord = call.record;
            try {
                call.outputs(*call.engine);
            } catch (...) {
                exceptionEscaped(call.node);
            }
            const Instance::CallCounts after = Instance::callCounts();
            auto changed = static_cast<uint64_t>((after.arrays ^ before.arrays) | othersMoved(after, before));
            for (uint32_t i = call.first; i < call.guards; ++i) {
                changed |= BlockRecord::loadWord(at[i]) ^ copy[i];
                // Word by word: the copies were stored a word at a time just before the call, and
                // a vector load across two such stores waits for both to reach the cache.
                asm("" : "+r"(changed));
            }
            for (uint32_t i = call.guards; i < call.last; ++i) {
                changed |= BlockRecord::loadWord(at[i]) ^ BlockRecord::kGuardWord;
            }
            if (call.bulk) changed |= record.bulkChanged() ? 1 : 0;
            if (changed != 0 || (stepWatch_.errorRaised && record.hasError())) [[unlikely]] {
                checkedCallFailed(call, before, after);
                before = Instance::callCounts();
            }
        }
        BlockRecord::steppingRecord = nullptr;
    }
    [[gnu::noinline]] void restCheckedInOutputs(const void* frame);
    [[gnu::noinline]] void checkedCallFailed(const CheckedCall& call, Instance::CallCounts before,
                                             Instance::CallCounts after);

    const Model& model_;
    SimulationOptions options_;
    std::vector<std::unique_ptr<Node>> instances_;  // model order
    std::vector<Node*> order_;                      // run order
    std::vector<Node*> updaters_;                   // run order, blocks with an update
    std::vector<StepCall> uncheckedCalls_;          // run order; empty when the steps are checked
    RecordWatch stepWatch_;                         // over their records (BlockRecord::watchWith)
    std::vector<CheckedCall> checkedCalls_;         // run order; empty unless every step is checked
    // Their words, in order: where each is, the value it must hold after the call and where
    // the record keeps its copy.
    std::vector<const std::byte*> checkedAt_;
    std::vector<uint64_t> checkedCopy_;
    std::vector<size_t> checkedCopyAt_;
    const void* checkedFrame_ = nullptr;  // the frame the checked records rest with
    std::vector<Feed> feeds_;                       // per-step stimuli
    std::vector<std::vector<std::byte>> stimulusStore_;
    std::vector<std::vector<int64_t>> startStore_;
    std::vector<Horizon> horizons_;
    std::vector<LoggedSignal> logged_;
    std::vector<std::string> warnings_;
    int64_t step_ = 0;
    bool tracing_ = false;
    bool tracingSteps_ = false;  // tracing_, until the traced steps are done
    bool plainSteps_ = false;    // see step()
    bool plainChecked_ = false;  // ... and its checked one
};

}  // namespace halhost
