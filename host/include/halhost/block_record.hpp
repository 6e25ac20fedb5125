// BlockRecord: the host's side of one block instance.  It records every declaration in
// order, answers every query, owns port buffers, work data and the error text, and in
// strict mode refuses and reports a module's breach of the host contract.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "halblocks/data_types.hpp"
#include "halblocks/host_engine.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/mx_handle.hpp"
#include "halhost/phase_rules.hpp"

namespace halhost {

// What the host function "rtwenvironmentmode" answers.
enum class EnvironmentAnswer { kZero, kOne, kTrappedError, kNoOutput };

struct HostSettings {
    int32_t simulationMode = 0;  // 0 normal, 1 sizes-only, 2 code generation, 3 external
    int32_t codeGenerationKind = 0;
    bool enclosingSimulation = false;
    std::string modelName = "untitled";
    EnvironmentAnswer environment = EnvironmentAnswer::kZero;
    std::set<std::string> unresolvedBuses;  // bus types this host pretends not to know
    bool strict = true;
    // Checks around every mdlOutputs call (guards, inputs, allocations); off for long runs.
    bool checkedSteps = true;
    // Every declaration kept as its text (declarationLog: describe, check and the tests read
    // it); a run reads none, and on a model of many thousand instances the texts cost more
    // than the declarations.
    bool keepDeclarations = true;
};



// The table of host operations every record hands its module (module_abi.h).
const HalHostApi& hostApi();

struct PortRecord {
    int32_t width = -1;
    int32_t numDims = -1;
    std::vector<int32_t> dims;
    // The width is known but the dimensions were declared open (a DimensionInfo with -1
    // dimensions): propagation still settles the shape through the block's callbacks.
    bool shapeOpen = false;
    int32_t type = halblocks::kDynamicType;
    halblocks::Complexity complexity = halblocks::Complexity::kReal;
    halblocks::FrameData frame = halblocks::FrameData::kInherited;
    bool directFeedthrough = false;
    bool contiguous = false;
    std::string busObject;  // declared bus object name (outputs)
    bool busAsStruct = false;
};

struct DWorkRecord {
    std::string name;
    int32_t type = halblocks::kDynamicType;
    int32_t width = -1;
    int32_t usage = 0;
    halblocks::Complexity complexity = halblocks::Complexity::kReal;
};

struct SampleTime {
    double period = 0.0;
    double offset = 0.0;
    bool periodSet = false;  // setSampleTime named it
};

// What a caller stepping many records watches of them all at once, one flag each instead of a
// look at every record (Simulation's unchecked steps).
struct RecordWatch {
    bool errorRaised = false;  // a record took an error (never cleared)
    bool phaseMoved = false;   // a record's phase was set (cleared by the watcher)
};

class BlockRecord final {
public:
    static constexpr int32_t kPortGuardBytes = 8;

    using TraceSink = std::function<void(const std::string&)>;

    BlockRecord(std::string instanceName, std::string blockName, const BusRegistry& buses, HostSettings settings,
                std::vector<MxPtr> dialogParams);
    ~BlockRecord();
    BlockRecord(const BlockRecord&) = delete;
    BlockRecord& operator=(const BlockRecord&) = delete;

    // ---- Host side ----
    const std::string& instanceName() const { return instanceName_; }
    const std::string& blockName() const { return blockName_; }
    const HostSettings& settings() const { return settings_; }
    void setPhase(Phase phase) {
        phase_ = phase;
        resting_ = false;
        watch_->phaseMoved = true;
    }
    Phase phase() const { return phase_; }
    // The callback it is in (resting in mdlOutputs counts), null when idle.  Async-signal-safe.
    const char* callInProgress() const noexcept {
        if (phase_ == Phase::kIdle) return nullptr;
        return callback_ != nullptr ? callback_ : phaseName(phase_);
    }
    // The record alive in the process whose module is being called, for a handler that names
    // the module ending the process (exit(), a crash): the one in a call of its own, else, in a
    // step (every record resting in mdlOutputs), the one the step is calling.  Null: no module's
    // call is in progress (between two steps, the program's own code).  Reads without locking
    // or allocating.
    static const BlockRecord* recordInCall() noexcept;
    // Noted by a step of resting records before each call, cleared after the last.
    static inline const BlockRecord* volatile steppingRecord = nullptr;
    // With a sink, the module is handed the traced host table (every call it makes, with its
    // arguments and result, goes to the sink); without one, the plain table.
    void setTraceSink(TraceSink sink);
    bool traceEnabled() const { return static_cast<bool>(trace_); }
    // Hands the module the plain table while the sink stays (steps past the traced ones run
    // at full speed); true hands it the traced table again.
    void traceCalls(bool on);
    // A line of the host's own ("-> mdlStart", "host: ..."), after the instance's name.
    void trace(const std::string& line) const;
    // A call the module made, after the instance's name and the callback it came in.
    void traceCall(const std::string& call) const;

    bool hasError() const { return error_.has_value() || errorPointer_ != nullptr; }
    std::string errorText() const { return error_ ? *error_ : errorPointer_ != nullptr ? errorPointer_ : std::string(); }
    // The breach of the host contract that is this record's error, or "" when the error is the
    // block's own text.
    const std::string& breachError() const { return breachError_; }
    // The line that stops a run at this record's error, `during` a call ("mdlOutputs at step 3"):
    // the block's own text, or the breach it made.
    std::string failureLine(const std::string& label, const std::string& during) const;
    void clearError() {
        error_.reset();
        errorPointer_ = nullptr;
        breachError_.clear();
    }
    // Puts back an error text the host copied earlier (and the breach it was, if one): held by
    // the host, since the module's pointer may since have been overwritten.
    void restoreErrorText(std::string text, std::string breach = {}) {
        errorPointer_ = nullptr;
        error_ = std::move(text);
        breachError_ = std::move(breach);
        watch_->errorRaised = true;
    }
    // From now on every error this record takes, and every phase it enters,
    // is also noted in `watch` (shared by the records a caller steps).
    void watchWith(RecordWatch& watch) {
        watch_ = &watch;
        if (hasError()) watch.errorRaised = true;
        watch.phaseMoved = true;
    }
    const std::vector<std::string>& breaches() const { return breaches_; }
    // Reports a breach found by the host itself (a leak after terminate, a bad dispatch).
    void reportBreach(const std::string& what);

    // ---- Around each call into the module ----
    // Enters the callback's phase.  `callerFrame` is the host's frame that makes the call: the
    // module's frames of this call lie below it until it returns.
    void beginCall(Phase phase, const char* callback, const void* callerFrame) {
        phase_ = phase;
        callback_ = callback;
        callerFrame_ = callerFrame;
        resting_ = false;
        watch_->phaseMoved = true;
    }
    // Steps: the record rests in mdlOutputs from one step's call to the next, so a step makes
    // no marks of its own.  Any other call into the module (or a phase set) ends the rest.
    // `callerFrame` as for beginCall: the frame that makes the step's calls (none: the
    // stack-text check is left out, as in unchecked steps).
    bool restsInOutputs() const { return resting_; }
    void restInOutputs(const void* callerFrame = nullptr) {
        beginCall(Phase::kOutputs, "mdlOutputs", callerFrame);
        resting_ = true;
    }
    // After a call made while resting: whether the module set an error text, which endCall
    // reads (ending the rest).
    bool errorTextPending() const { return errorPointer_ != nullptr; }
    // Leaves it and reads the error text the module set, through its pointer, now that the
    // call has returned (as the engine does).
    void endCall(const char* callback) {
        phase_ = Phase::kIdle;
        resting_ = false;
        watch_->phaseMoved = true;
        callback_ = nullptr;
        nested_ = nullptr;
        if (errorPointer_ != nullptr) takeErrorText(callback);
    }
    // Copies every input's data and the guard bytes after every buffer of this record; after
    // the call, checkBuffers reports each input changed and each guard written as a breach.
    void captureBuffers() {
        std::byte* copy = checkBytes();
        for (const CheckedPair& pair : checkedPairs_) std::memcpy(copy + pair.copyAt, pair.at, sizeof(WordPair));
        for (const CheckedWord& word : checkedSingles_) storeWord(copy + word.copyAt, loadWord(word.at));
        if (!bulkRuns_.empty()) captureBulkRuns();
    }
    void checkBuffers(const char* callback) {
        // One pass that only learns whether anything changed; the breaches are then found byte by byte.
        const std::byte* copy = checkCopy();
        WordPair changedPairs = {0, 0};
        for (const CheckedPair& pair : checkedPairs_) {
            WordPair now;
            WordPair before;
            std::memcpy(&now, pair.at, sizeof now);
            std::memcpy(&before, copy + pair.copyAt, sizeof before);
            changedPairs |= now ^ before;
        }
        uint64_t changed = changedPairs[0] | changedPairs[1];
        for (const CheckedWord& word : checkedSingles_) changed |= loadWord(word.at) ^ loadWord(copy + word.copyAt);
        if (!bulkRuns_.empty()) changed |= bulkRunsChanged() ? 1 : 0;
        if (changed != 0) [[unlikely]] reportBufferBreaches(callback);
    }
    // The same checks for a caller that keeps the copies itself (Simulation's checked steps):
    // the input words a call may not change, captured before it, and the words that hold
    // nothing but the guard pattern, compared with kGuardWord after it.  Each with where its
    // copy lies in this record's own, for reportCheckedBreaches.  Wide and unguarded inputs
    // stay the record's (captureBulk, bulkChanged).
    static constexpr std::byte kGuardByte{0xA5};
    static constexpr uint64_t kGuardWord = 0xA5A5A5A5A5A5A5A5u;
    // An 8-byte word at any alignment.
    static uint64_t loadWord(const std::byte* at) {
        uint64_t word;
        std::memcpy(&word, at, sizeof word);
        return word;
    }
    struct CheckWord {
        const std::byte* at;
        size_t copyAt;  // in bytes
    };
    const std::vector<CheckWord>& inputWords() const { return inputWords_; }
    const std::vector<CheckWord>& guardWords() const { return guardWords_; }
    // After the checked steps, which leave the dialog parameters out: whether one differs from
    // what the last call checked here found, reported as a breach of mdlOutputs.
    bool paramChangedInSteps();
    bool hasBulkRuns() const { return !bulkRuns_.empty(); }
    void captureBulk() { captureBulkRuns(); }
    bool bulkChanged() const { return bulkRunsChanged(); }
    // After such a caller found a change: its copies put where this record's lie, then the
    // breaches reported as checkBuffers reports them.
    void putCheckCopy(size_t copyAt, uint64_t word) { storeWord(checkBytes() + copyAt, word); }
    void reportCheckedBreaches(const char* callback) { reportBufferBreaches(callback); }
    // How many regions (input data, guards) each checked call compares.
    size_t checkedRegionCount() const { return checkedRegions_.size() - paddingRegions_; }
    // How many 8-byte words they take, copied and compared around each checked call.
    size_t checkedWordCount() const { return checkWordCount_; }

    // Replaces a dialog parameter while the model runs (as the host does on a tunable change).
    void replaceDialogParam(int32_t index, MxPtr value);
    const std::vector<MxPtr>& dialogParams() const { return dialogParams_; }

    // Declared state.
    int32_t declaredDialogParams() const { return declaredDialogParams_; }
    const std::vector<PortRecord>& inputs() const { return inputs_; }
    const std::vector<PortRecord>& outputs() const { return outputs_; }
    const std::vector<DWorkRecord>& dwork() const { return dwork_; }
    const std::vector<SampleTime>& sampleTimes() const { return sampleTimes_; }
    const std::vector<std::string>& runTimeParams() const { return runTimeParams_; }
    int32_t numPWork() const { return numPWork_; }
    int32_t numRWork() const { return numRWork_; }
    int32_t numIWork() const { return numIWork_; }
    int32_t numModes() const { return numModes_; }
    int32_t numNonsampledZCs() const { return numNonsampledZCs_; }
    int32_t numContStates() const { return numContStates_; }
    int32_t numDiscStates() const { return numDiscStates_; }
    int32_t numSampleTimes() const { return numSampleTimes_; }
    uint32_t options() const { return options_; }
    const std::optional<std::string>& version() const { return version_; }
    int32_t arrayLayout() const { return arrayLayout_; }
    int32_t operatingPointCompliance() const { return operatingPointCompliance_; }
    bool usesDefaultSampleTimeInheritance() const { return defaultInheritance_; }
    const std::vector<std::string>& unresolvedBusRequests() const { return unresolvedBusRequests_; }
    const std::vector<std::string>& declarationLog() const { return log_; }

    // Host-made settings during propagation (not calls of the module).
    void hostSetInputFrame(int32_t port, halblocks::FrameData frame);
    void hostSetOutputFrame(int32_t port, halblocks::FrameData frame);
    void hostSetInputDimensions(int32_t port, const halblocks::DimensionInfo& info);
    void hostSetOutputDimensions(int32_t port, const halblocks::DimensionInfo& info);
    void hostSetInputType(int32_t port, int32_t type);
    void hostSetOutputType(int32_t port, int32_t type);
    // Turns a width without dimensions into a vector; call once propagation is over.
    void finishDimensions();
    // The first port whose settled width (or width and type) is more than a port may hold, as
    // one line naming it; nothing when every port fits.  Ports still open are not looked at.
    std::optional<std::string> portLimitBreach() const;

    // Bytes of one element of a port's type (a bus's whole size), 0 when unknown.
    int32_t elementBytes(int32_t type) const;
    const BusRegistry& buses() const { return buses_; }

    // Lays out the port buffers and work data from the settled widths; throws BlockError when
    // a width or type is still open, InputError when a port is larger than a port may be.
    // Inputs not connected elsewhere get their own zeroed buffer.
    void allocateBuffers();
    // The bytes allocateBuffers() takes (guards included), with the same checks.
    size_t bufferBytes() const;
    void* inputBuffer(int32_t port) const { return inputSignals_.at(static_cast<size_t>(port)); }
    void* outputBuffer(int32_t port) const { return outputSignals_.at(static_cast<size_t>(port)); }
    // Makes an input read the buffer of another block's output (a connection).  `guarded`: the
    // buffer is followed by a guard as a record's own are, so a write past it is caught.
    void connectInput(int32_t port, void* sourceBuffer, bool guarded);

    // What the module is handed: the host's C table over this record.
    halblocks::HostEngine& engine() { return engine_; }
    // Hands the module another table over this record (a test's scripted host; halsim never does).
    void useHostApi(const HalHostApi& api) { engine_.abiHandle().api = &api; }
    const halblocks::StepView& stepView() const { return engine_.stepView(); }

    // ---- The host operations (the C table calls these) ----
    void setNumDialogParams(int32_t count);
    void setNumContStates(int32_t count);
    void setNumDiscStates(int32_t count);
    void setNumSampleTimes(int32_t count);
    void setNumRWork(int32_t count);
    void setNumIWork(int32_t count);
    void setNumPWork(int32_t count);
    void setNumModes(int32_t count);
    void setNumNonsampledZCs(int32_t count);
    void setInputPortWidth(int32_t port, int32_t width);
    void setInputPortDataType(int32_t port, int32_t typeId);
    void setInputPortComplexity(int32_t port, halblocks::Complexity complexity);
    void setInputPortDirectFeedthrough(int32_t port, bool direct);
    void setInputPortRequiredContiguous(int32_t port, bool contiguous);
    void setInputPortFrameData(int32_t port, halblocks::FrameData frame);
    void setOutputPortWidth(int32_t port, int32_t width);
    void setOutputPortDataType(int32_t port, int32_t typeId);
    void setOutputPortComplexity(int32_t port, halblocks::Complexity complexity);
    void setOutputPortFrameData(int32_t port, halblocks::FrameData frame);
    void setSampleTime(int32_t index, double period);
    void setOffsetTime(int32_t index, double offset);
    void useDefaultSampleTimeInheritance();
    void setOptions(uint32_t options);
    void setGeneratedInVersion(const char* version);
    void setArrayLayoutForCodeGen(int32_t layout);
    void setOperatingPointCompliance(int32_t compliance);
    void setDWorkWidth(int32_t index, int32_t width);
    void setDWorkDataType(int32_t index, int32_t typeId);
    void setDWorkComplexity(int32_t index, halblocks::Complexity complexity);
    void setDWorkName(int32_t index, const char* name);
    void setDWorkUsage(int32_t index, int32_t usage);
    void setBusOutputObjectName(int32_t port, const char* busName);
    void setBusOutputAsStruct(int32_t port, bool asStruct);
    void setBusInputAsStruct(int32_t port, bool asStruct);
    void registerTunableParamsAsRunTimeParams(std::span<const char* const> names);
    void setUserData(void* data);
    bool setNumInputPorts(int32_t count);
    bool setNumOutputPorts(int32_t count);
    bool setNumDWork(int32_t count);
    int32_t numDWork() const { return static_cast<int32_t>(dwork_.size()); }
    int32_t dialogParamCount() const;
    const mxArray* dialogParam(int32_t index) const;
    int32_t registerTypeFromNamedObject(const char* name);
    int32_t dataTypeId(const char* name) const;
    int32_t dataTypeSize(int32_t typeId) const;
    int32_t busElementOffset(int32_t busTypeId, int32_t elementIndex) const;
    int32_t inputPortWidth(int32_t port) const;
    int32_t outputPortWidth(int32_t port) const;
    int32_t inputPortDataType(int32_t port) const;
    int32_t outputPortDataType(int32_t port) const;
    int32_t inputPortNumDimensions(int32_t port) const;
    int32_t outputPortNumDimensions(int32_t port) const;
    halblocks::FrameData inputPortFrameData(int32_t port) const;
    halblocks::FrameData outputPortFrameData(int32_t port) const;
    bool setInputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info);
    bool setOutputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info);
    const void* inputPortSignal(int32_t port) const;
    void* outputPortSignal(int32_t port) const;
    void** pwork() const;
    void* userData() const;
    void setErrorStatus(const char* text);
    const char* errorStatus() const;
    int32_t simulationMode() const { return settings_.simulationMode; }
    int32_t codeGenerationKind() const { return settings_.codeGenerationKind; }
    bool enclosingSimulationFlag() const { return settings_.enclosingSimulation; }
    const char* modelName() const { return settings_.modelName.c_str(); }
    bool callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                  mxArray* plhs[]);
    void nestedCallback(int32_t callback, bool begins);

private:
    size_t portBytes(const PortRecord& port, bool input, size_t index) const;
    std::optional<std::string> portLimitBreach(const PortRecord& port, bool input, size_t index) const;
    // Strict checks: true when the call may go ahead.  A breach is reported and, in strict
    // mode, refused.
    bool allowed(HostOperation operation) const;
    bool portInRange(const char* operation, bool input, int32_t port) const;
    bool dworkInRange(const char* operation, int32_t index) const;
    // A declared width is a count of 0 or more or -1 (dynamically sized); a data type a built-in
    // type's id, a known bus type's or -1 (inherited).  Anything else is a breach, not applied.
    bool widthAllowed(const char* operation, int32_t index, int32_t width);
    bool countAllowed(const char* operation, int32_t count);
    bool codeAllowed(const char* operation, int32_t index, int32_t code, const char* what);
    bool typeAllowed(const char* operation, int32_t index, int32_t typeId);
    void breach(const std::string& what) const;
    bool setDimensions(PortRecord& port, const halblocks::DimensionInfo& info, const char* operation);
    // Every declaration is kept, in order, as its text (unless the settings say not); the traced
    // table writes the call to the trace.
    template <class... Args>
    void record(fmt::format_string<Args...> format, Args&&... args) {
        if (settings_.keepDeclarations) log_.push_back(fmt::format(format, std::forward<Args>(args)...));
    }
    void refreshView();
    void layoutChecks();
    void takeErrorText(const char* callback);
    halblocks::StepView& view() { return engine_.abiHandle().view; }

    std::string instanceName_;
    std::string blockName_;
    BlockRecord* liveNext_ = nullptr;  // every live record, for recordInCall()
    BlockRecord* livePrevious_ = nullptr;
    const BusRegistry& buses_;
    HostSettings settings_;
    std::vector<MxPtr> dialogParams_;
    std::vector<const mxArray*> dialogParamView_;
    std::vector<void*> dialogParamData_;
    std::vector<int32_t> dialogParamCounts_;
    Phase phase_ = Phase::kIdle;
    const char* callback_ = nullptr;  // the callback in progress, for the trace
    const void* callerFrame_ = nullptr;  // beside the phase: the three are set at every call
    bool resting_ = false;
    const char* nested_ = nullptr;    // ... and the one the module runs inside it
    TraceSink trace_;

    std::optional<std::string> error_;
    std::string breachError_;  // see breachError()
    const char* errorPointer_ = nullptr;  // the module's text, read when its call returns
    bool errorOnStack_ = false;           // ... but it lay in the call's own stack frames
    std::string errorSeen_;               // what it said while the call ran
    RecordWatch ownWatch_;
    RecordWatch* watch_ = &ownWatch_;  // see watchWith
    mutable std::vector<std::string> breaches_;
    std::vector<std::string> log_;
    std::vector<std::string> unresolvedBusRequests_;

    int32_t declaredDialogParams_ = -1;
    int32_t numContStates_ = 0;
    int32_t numDiscStates_ = 0;
    int32_t numSampleTimes_ = 0;
    int32_t numRWork_ = 0;
    int32_t numIWork_ = 0;
    int32_t numPWork_ = 0;
    int32_t numModes_ = 0;
    int32_t numNonsampledZCs_ = 0;
    uint32_t options_ = 0;
    std::optional<std::string> version_;
    int32_t arrayLayout_ = 0;
    int32_t operatingPointCompliance_ = 0;
    bool defaultInheritance_ = false;
    std::vector<PortRecord> inputs_;
    std::vector<PortRecord> outputs_;
    std::vector<DWorkRecord> dwork_;
    std::vector<SampleTime> sampleTimes_;
    std::vector<std::string> runTimeParams_;
    void* userData_ = nullptr;

    halblocks::HostEngine engine_;

    // Buffers and the per-step table handed to the module.
    // The port buffers in pages of their own, fresh zero pages touched only where a port is used,
    // between two pages no access may touch, and ending where the second begins: a write past
    // the last port that gets past its guard faults at once, in the module, where in the heap it
    // would have overwritten the allocator's own records and brought the host down later.
    class GuardedArena {
    public:
        GuardedArena() = default;
        explicit GuardedArena(size_t bytes);  // throws std::bad_alloc
        GuardedArena(GuardedArena&& other) noexcept { *this = std::move(other); }
        GuardedArena& operator=(GuardedArena&& other) noexcept;
        ~GuardedArena();
        std::byte* data() const { return data_; }
        size_t size() const { return bytes_; }

    private:
        void* mapping_ = nullptr;
        size_t mapped_ = 0;
        std::byte* data_ = nullptr;
        size_t bytes_ = 0;
    };
    GuardedArena arena_;
    std::vector<void*> inputSignals_;
    std::vector<void*> outputSignals_;
    std::vector<int32_t> inputWidths_;
    std::vector<int32_t> outputWidths_;
    // The pointer work lies in the arena after the outputs, with a guard of its own: a write
    // past its slots is seen as one past a port is, and never reaches the heap.
    void** pwork_ = nullptr;
    size_t pworkBytes() const { return numPWork_ > 0 ? static_cast<size_t>(numPWork_) * sizeof(void*) + kPortGuardBytes : 0; }
    std::vector<size_t> inputBytes_;   // data bytes of each port
    std::vector<size_t> outputBytes_;
    std::vector<uint8_t> inputGuarded_;  // per input: a guard follows the buffer it reads
    // Per input, its buffer in the arena: unused once the input reads another block's output, and
    // then pattern throughout, checked as a guard (a write before the next port lands there).
    std::vector<std::byte*> ownInputs_;
    std::byte* arenaEnd_ = nullptr;  // after the last buffer's guard: pattern up to the guard page

    // What captureBuffers copies: input data, and the guard after each buffer of this record.
    struct CheckedRegion {
        const std::byte* at;
        size_t bytes;
        size_t copyAt;  // where its copy starts in checkWords_, in bytes
        bool guard;     // else input data
        bool input;
        int32_t port;
        bool spare = false;  // the record's own buffer of an input that reads another
        bool param = false;  // a dialog parameter's data (`port` is its index)
        bool pwork = false;  // the guard after the pointer work
    };
    std::vector<CheckedRegion> checkedRegions_;
    size_t paddingRegions_ = 0;  // an output's padding: one check with its guard, two regions
    // The same regions as the per-call pass reads them: 8-byte words (an input's data, padding
    // and guard; the word after an output's data and its guard), each copied to its own place
    // in checkWords_, two adjacent words at a time where a run has two left.  Capture is one
    // load and store per pair or word, check one load of each, xor, or: straight loops, no
    // branch or loop per port.  No load reaches back into an output's data and no two copies
    // overlap: a load that overlaps a store still in flight only partly (the module's data
    // stores, the capture's own) waits for it to drain, and the module's call is short.
    // Buffers start 8-aligned and their padding belongs to the guard, so every word listed is
    // in bounds.
    using WordPair = uint64_t __attribute__((vector_size(16)));
    struct CheckedPair {
        const std::byte* at;
        size_t copyAt;  // in bytes
    };
    struct CheckedWord {
        const std::byte* at;
        size_t copyAt;  // in bytes
    };
    std::vector<CheckedPair> checkedPairs_;
    std::vector<CheckedWord> checkedSingles_;
    // Wide inputs (data and guard) and inputs without a guard (a buffer that ends where its data
    // does): copied and compared by the library, their copies after the words'.
    struct BulkRun {
        const std::byte* at;
        size_t bytes;
        size_t copyAt;  // in bytes
    };
    std::vector<BulkRun> bulkRuns_;
    std::vector<CheckWord> inputWords_;  // see inputWords()
    std::vector<CheckWord> guardWords_;
    std::unique_ptr<uint64_t[]> checkWords_;  // written whole by captureBuffers before it is read
    size_t checkWordCount_ = 0;
    const std::byte* checkCopy() const { return reinterpret_cast<const std::byte*>(checkWords_.get()); }
    std::byte* checkBytes() { return reinterpret_cast<std::byte*>(checkWords_.get()); }
    void reportBufferBreaches(const char* callback);
    std::string bufferAfter(const CheckedRegion& guard) const;
    std::string portStartingAt(const std::byte* at) const;
    void captureBulkRuns();
    bool bulkRunsChanged() const;
    static void storeWord(std::byte* at, uint64_t word) { std::memcpy(at, &word, sizeof word); }
};

}  // namespace halhost
