// BlockRecord: the host's side of one block instance.  It records every declaration in
// order, answers every query, owns port buffers, work data and the error text, and in
// strict mode refuses and reports a module's breach of the host contract.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "halblocks/data_types.hpp"
#include "halblocks/host_engine.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/mx_handle.hpp"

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
};

// The phase the host is in; a module may call each operation only in some of them.
enum class Phase {
    kIdle,
    kInitializeSizes,
    kCheckParameters,
    kPropagation,
    kInitializeSampleTimes,
    kSetWorkWidths,
    kStart,
    kOutputs,
    kTerminate,
};
const char* phaseName(Phase phase);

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
};

class BlockRecord final : public halblocks::HostEngine {
public:
    static constexpr int32_t kPortGuardBytes = 8;

    using TraceSink = std::function<void(const std::string&)>;

    BlockRecord(std::string instanceName, std::string blockName, const BusRegistry& buses, HostSettings settings,
                std::vector<MxPtr> dialogParams);
    ~BlockRecord() override;
    BlockRecord(const BlockRecord&) = delete;
    BlockRecord& operator=(const BlockRecord&) = delete;

    // ---- Host side ----
    const std::string& instanceName() const { return instanceName_; }
    const std::string& blockName() const { return blockName_; }
    const HostSettings& settings() const { return settings_; }
    void setPhase(Phase phase) { phase_ = phase; }
    Phase phase() const { return phase_; }
    void setTraceSink(TraceSink sink) { trace_ = std::move(sink); }
    bool traceEnabled() const { return static_cast<bool>(trace_); }
    void trace(const std::string& line) const;

    bool hasError() const { return error_.has_value(); }
    std::string errorText() const { return error_.value_or(std::string()); }
    void clearError() { error_.reset(); }
    const std::vector<std::string>& breaches() const { return breaches_; }
    // Reports a breach found by the host itself (a leak after terminate, a bad dispatch).
    void reportBreach(const std::string& what);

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

    // Bytes of one element of a port's type (a bus's whole size), 0 when unknown.
    int32_t elementBytes(int32_t type) const;
    const BusRegistry& buses() const { return buses_; }

    // Lays out the port buffers and work data from the settled widths; throws BlockError when
    // a width or type is still open.  Inputs not connected elsewhere get their own zeroed buffer.
    void allocateBuffers();
    void* inputBuffer(int32_t port) const { return inputSignals_.at(static_cast<size_t>(port)); }
    void* outputBuffer(int32_t port) const { return outputSignals_.at(static_cast<size_t>(port)); }
    // Makes an input read the buffer of another block's output (a connection).
    void connectInput(int32_t port, void* sourceBuffer);

    // ---- HostEngine ----
    void setNumDialogParams(int32_t count) override;
    void setNumContStates(int32_t count) override;
    void setNumDiscStates(int32_t count) override;
    void setNumSampleTimes(int32_t count) override;
    void setNumRWork(int32_t count) override;
    void setNumIWork(int32_t count) override;
    void setNumPWork(int32_t count) override;
    void setNumModes(int32_t count) override;
    void setNumNonsampledZCs(int32_t count) override;
    void setInputPortWidth(int32_t port, int32_t width) override;
    void setInputPortDataType(int32_t port, int32_t typeId) override;
    void setInputPortComplexity(int32_t port, halblocks::Complexity complexity) override;
    void setInputPortDirectFeedthrough(int32_t port, bool direct) override;
    void setInputPortRequiredContiguous(int32_t port, bool contiguous) override;
    void setInputPortFrameData(int32_t port, halblocks::FrameData frame) override;
    void setOutputPortWidth(int32_t port, int32_t width) override;
    void setOutputPortDataType(int32_t port, int32_t typeId) override;
    void setOutputPortComplexity(int32_t port, halblocks::Complexity complexity) override;
    void setOutputPortFrameData(int32_t port, halblocks::FrameData frame) override;
    void setSampleTime(int32_t index, double period) override;
    void setOffsetTime(int32_t index, double offset) override;
    void useDefaultSampleTimeInheritance() override;
    void setOptions(uint32_t options) override;
    void setGeneratedInVersion(const char* version) override;
    void setArrayLayoutForCodeGen(int32_t layout) override;
    void setOperatingPointCompliance(int32_t compliance) override;
    void setDWorkWidth(int32_t index, int32_t width) override;
    void setDWorkDataType(int32_t index, int32_t typeId) override;
    void setDWorkComplexity(int32_t index, halblocks::Complexity complexity) override;
    void setDWorkName(int32_t index, const char* name) override;
    void setDWorkUsage(int32_t index, int32_t usage) override;
    void setBusOutputObjectName(int32_t port, const char* busName) override;
    void setBusOutputAsStruct(int32_t port, bool asStruct) override;
    void setBusInputAsStruct(int32_t port, bool asStruct) override;
    void registerTunableParamsAsRunTimeParams(std::span<const char* const> names) override;
    void setUserData(void* data) override;
    bool setNumInputPorts(int32_t count) override;
    bool setNumOutputPorts(int32_t count) override;
    bool setNumDWork(int32_t count) override;
    int32_t numDWork() const override { return static_cast<int32_t>(dwork_.size()); }
    int32_t dialogParamCount() const override;
    const mxArray* dialogParam(int32_t index) const override;
    int32_t registerTypeFromNamedObject(const char* name) override;
    int32_t dataTypeId(const char* name) const override;
    int32_t dataTypeSize(int32_t typeId) const override;
    int32_t busElementOffset(int32_t busTypeId, int32_t elementIndex) const override;
    int32_t inputPortWidth(int32_t port) const override;
    int32_t outputPortWidth(int32_t port) const override;
    int32_t inputPortDataType(int32_t port) const override;
    int32_t outputPortDataType(int32_t port) const override;
    int32_t inputPortNumDimensions(int32_t port) const override;
    int32_t outputPortNumDimensions(int32_t port) const override;
    halblocks::FrameData inputPortFrameData(int32_t port) const override;
    halblocks::FrameData outputPortFrameData(int32_t port) const override;
    bool setInputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info) override;
    bool setOutputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info) override;
    const void* inputPortSignal(int32_t port) const override;
    void* outputPortSignal(int32_t port) const override;
    void** pwork() const override;
    void* userData() const override;
    void setErrorStatus(const char* text) override;
    const char* errorStatus() const override;
    int32_t simulationMode() const override { return settings_.simulationMode; }
    int32_t codeGenerationKind() const override { return settings_.codeGenerationKind; }
    bool enclosingSimulationFlag() const override { return settings_.enclosingSimulation; }
    const char* modelName() const override { return settings_.modelName.c_str(); }
    bool callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                  mxArray* plhs[]) override;

private:
    // Strict checks: true when the call may go ahead.  A breach is reported and, in strict
    // mode, refused.
    bool allowedIn(const char* operation, std::initializer_list<Phase> phases) const;
    bool portInRange(const char* operation, bool input, int32_t port) const;
    bool dworkInRange(const char* operation, int32_t index) const;
    void breach(const std::string& what) const;
    bool setDimensions(PortRecord& port, const halblocks::DimensionInfo& info, const char* operation);
    void record(const std::string& line);
    void refreshView();

    std::string instanceName_;
    std::string blockName_;
    const BusRegistry& buses_;
    HostSettings settings_;
    std::vector<MxPtr> dialogParams_;
    std::vector<const mxArray*> dialogParamView_;
    std::vector<void*> dialogParamData_;
    std::vector<int32_t> dialogParamCounts_;
    Phase phase_ = Phase::kIdle;
    TraceSink trace_;

    std::optional<std::string> error_;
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

    // Buffers and the per-step table handed to the module.
    std::unique_ptr<std::byte[]> arena_;
    std::vector<void*> inputSignals_;
    std::vector<void*> outputSignals_;
    std::vector<int32_t> inputWidths_;
    std::vector<int32_t> outputWidths_;
    std::vector<void*> pworkSlots_;
};

}  // namespace halhost
