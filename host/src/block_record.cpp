#include "halhost/block_record.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"

namespace halhost {

using halblocks::Complexity;
using halblocks::DimensionInfo;
using halblocks::FrameData;

namespace {

constexpr std::initializer_list<Phase> kSizes = {Phase::kInitializeSizes};
constexpr std::initializer_list<Phase> kSizesOrPropagation = {Phase::kInitializeSizes, Phase::kPropagation};
constexpr std::initializer_list<Phase> kDWorkPhases = {Phase::kInitializeSizes, Phase::kSetWorkWidths};
constexpr std::initializer_list<Phase> kSignalPhases = {Phase::kStart, Phase::kOutputs};
constexpr std::initializer_list<Phase> kWorkPhases = {Phase::kStart, Phase::kOutputs, Phase::kTerminate};

int32_t alignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

const char* frameName(FrameData frame) {
    switch (frame) {
    case FrameData::kNo: return "no";
    case FrameData::kYes: return "yes";
    default: return "inherited";
    }
}

std::string dimsText(const DimensionInfo& info) {
    std::string dims;
    for (int32_t i = 0; info.dims != nullptr && i < info.numDims; ++i) {
        if (i > 0) dims += ',';
        dims += std::to_string(info.dims[i]);
    }
    return fmt::format("{{width {}, dims {} [{}]}}", info.width, info.numDims, dims);
}

}  // namespace

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::kIdle: return "between callbacks";
    case Phase::kInitializeSizes: return "mdlInitializeSizes";
    case Phase::kCheckParameters: return "mdlCheckParameters";
    case Phase::kPropagation: return "port propagation";
    case Phase::kInitializeSampleTimes: return "mdlInitializeSampleTimes";
    case Phase::kSetWorkWidths: return "mdlSetWorkWidths";
    case Phase::kStart: return "mdlStart";
    case Phase::kOutputs: return "mdlOutputs";
    case Phase::kTerminate: return "mdlTerminate";
    }
    return "?";
}

BlockRecord::BlockRecord(std::string instanceName, std::string blockName, const BusRegistry& buses,
                         HostSettings settings, std::vector<MxPtr> dialogParams)
    : instanceName_(std::move(instanceName)),
      blockName_(std::move(blockName)),
      buses_(buses),
      settings_(std::move(settings)),
      dialogParams_(std::move(dialogParams)) {
    for (const auto& p : dialogParams_) dialogParamView_.push_back(p.get());
    refreshView();
}

BlockRecord::~BlockRecord() = default;

void BlockRecord::trace(const std::string& line) const {
    if (trace_) trace_(fmt::format("{}: {}", instanceName_, line));
}

void BlockRecord::record(const std::string& line) {
    log_.push_back(line);
    trace(line);
}

void BlockRecord::breach(const std::string& what) const {
    breaches_.push_back(what);
    trace("host contract breach: " + what);
}

void BlockRecord::reportBreach(const std::string& what) {
    breach(what);
    if (settings_.strict && !error_) {
        error_ = fmt::format("{} ({}) broke the host contract: {}", instanceName_, blockName_, what);
    }
}

bool BlockRecord::allowedIn(const char* operation, std::initializer_list<Phase> phases) const {
    if (std::find(phases.begin(), phases.end(), phase_) != phases.end()) return true;
    std::string allowed;
    for (const Phase p : phases) allowed += (allowed.empty() ? "" : ", ") + std::string(phaseName(p));
    const_cast<BlockRecord*>(this)->reportBreach(
        fmt::format("{} called in {} (allowed only in {})", operation, phaseName(phase_), allowed));
    return !settings_.strict;
}

bool BlockRecord::portInRange(const char* operation, bool input, int32_t port) const {
    const auto count = static_cast<int32_t>(input ? inputs_.size() : outputs_.size());
    if (port >= 0 && port < count) return true;
    const_cast<BlockRecord*>(this)->reportBreach(fmt::format("{} on {} port {}, but the block has {} {} port(s)",
                                                             operation, input ? "input" : "output", port, count,
                                                             input ? "input" : "output"));
    return false;  // never applied: there is no such port
}

bool BlockRecord::dworkInRange(const char* operation, int32_t index) const {
    if (index >= 0 && index < static_cast<int32_t>(dwork_.size())) return true;
    const_cast<BlockRecord*>(this)->reportBreach(
        fmt::format("{} on data work record {}, but the block declared {}", operation, index, dwork_.size()));
    return false;
}

void BlockRecord::replaceDialogParam(int32_t index, MxPtr value) {
    dialogParams_.at(static_cast<size_t>(index)) = std::move(value);
    dialogParamView_.at(static_cast<size_t>(index)) = dialogParams_[static_cast<size_t>(index)].get();
    refreshView();
}

void BlockRecord::refreshView() {
    dialogParamData_.clear();
    dialogParamCounts_.clear();
    for (const mxArray* p : dialogParamView_) {
        dialogParamData_.push_back(mxGetData(p));
        dialogParamCounts_.push_back(static_cast<int32_t>(mxGetNumberOfElements(p)));
    }
    view_.inputSignals = inputSignals_.data();
    view_.outputSignals = outputSignals_.data();
    view_.inputWidths = inputWidths_.data();
    view_.outputWidths = outputWidths_.data();
    view_.pwork = pworkSlots_.empty() ? nullptr : pworkSlots_.data();
    view_.userData = userData_;
    view_.dialogParams = dialogParamView_.data();
    view_.dialogParamData = dialogParamData_.data();
    view_.dialogParamCounts = dialogParamCounts_.data();
}

// ---- Counts and settings ----

#define HALHOST_COUNT_SETTER(method, field)                                  \
    void BlockRecord::method(int32_t count) {                                \
        if (!allowedIn(#method, kSizes)) return;                             \
        field = count;                                                       \
        record(fmt::format(#method "({})", count));                          \
    }
HALHOST_COUNT_SETTER(setNumContStates, numContStates_)
HALHOST_COUNT_SETTER(setNumDiscStates, numDiscStates_)
HALHOST_COUNT_SETTER(setNumRWork, numRWork_)
HALHOST_COUNT_SETTER(setNumIWork, numIWork_)
HALHOST_COUNT_SETTER(setNumPWork, numPWork_)
HALHOST_COUNT_SETTER(setNumModes, numModes_)
HALHOST_COUNT_SETTER(setNumNonsampledZCs, numNonsampledZCs_)
#undef HALHOST_COUNT_SETTER

void BlockRecord::setNumDialogParams(int32_t count) {
    if (!allowedIn("setNumDialogParams", kSizes)) return;
    declaredDialogParams_ = count;
    record(fmt::format("setNumDialogParams({})", count));
}

void BlockRecord::setNumSampleTimes(int32_t count) {
    if (!allowedIn("setNumSampleTimes", kSizes)) return;
    numSampleTimes_ = count;
    sampleTimes_.assign(static_cast<size_t>(std::max(count, 0)), SampleTime{});
    record(fmt::format("setNumSampleTimes({})", count));
}

bool BlockRecord::setNumInputPorts(int32_t count) {
    if (!allowedIn("setNumInputPorts", kSizes)) return false;
    record(fmt::format("setNumInputPorts({})", count));
    if (count < 0) return false;
    inputs_.assign(static_cast<size_t>(count), PortRecord{});
    return true;
}

bool BlockRecord::setNumOutputPorts(int32_t count) {
    if (!allowedIn("setNumOutputPorts", kSizes)) return false;
    record(fmt::format("setNumOutputPorts({})", count));
    if (count < 0) return false;
    outputs_.assign(static_cast<size_t>(count), PortRecord{});
    return true;
}

bool BlockRecord::setNumDWork(int32_t count) {
    if (!allowedIn("setNumDWork", kSizes)) return false;
    record(fmt::format("setNumDWork({})", count));
    if (count < 0) return false;
    dwork_.assign(static_cast<size_t>(count), DWorkRecord{});
    return true;
}

void BlockRecord::setOptions(uint32_t options) {
    if (!allowedIn("setOptions", kSizes)) return;
    options_ = options;
    record(fmt::format("setOptions({:#010x})", options));
}

void BlockRecord::setGeneratedInVersion(const char* version) {
    if (!allowedIn("setGeneratedInVersion", kSizes)) return;
    version_ = version == nullptr ? std::string() : std::string(version);
    record(fmt::format("setGeneratedInVersion(\"{}\")", *version_));
}

void BlockRecord::setArrayLayoutForCodeGen(int32_t layout) {
    if (!allowedIn("setArrayLayoutForCodeGen", kSizes)) return;
    arrayLayout_ = layout;
    record(fmt::format("setArrayLayoutForCodeGen({})", layout));
}

void BlockRecord::setOperatingPointCompliance(int32_t compliance) {
    if (!allowedIn("setOperatingPointCompliance", kSizes)) return;
    operatingPointCompliance_ = compliance;
    record(fmt::format("setOperatingPointCompliance({})", compliance));
}

// ---- Ports ----

void BlockRecord::setInputPortWidth(int32_t port, int32_t width) {
    if (!allowedIn("setInputPortWidth", kSizesOrPropagation) || !portInRange("setInputPortWidth", true, port)) return;
    inputs_[static_cast<size_t>(port)].width = width;
    inputs_[static_cast<size_t>(port)].shapeOpen = false;
    record(fmt::format("setInputPortWidth({}, {})", port, width));
}

void BlockRecord::setOutputPortWidth(int32_t port, int32_t width) {
    if (!allowedIn("setOutputPortWidth", kSizesOrPropagation) || !portInRange("setOutputPortWidth", false, port)) return;
    outputs_[static_cast<size_t>(port)].width = width;
    outputs_[static_cast<size_t>(port)].shapeOpen = false;
    record(fmt::format("setOutputPortWidth({}, {})", port, width));
}

void BlockRecord::setInputPortDataType(int32_t port, int32_t typeId) {
    if (!allowedIn("setInputPortDataType", kSizesOrPropagation) || !portInRange("setInputPortDataType", true, port)) return;
    inputs_[static_cast<size_t>(port)].type = typeId;
    record(fmt::format("setInputPortDataType({}, {})", port, typeId));
}

void BlockRecord::setOutputPortDataType(int32_t port, int32_t typeId) {
    if (!allowedIn("setOutputPortDataType", kSizesOrPropagation) || !portInRange("setOutputPortDataType", false, port)) return;
    outputs_[static_cast<size_t>(port)].type = typeId;
    record(fmt::format("setOutputPortDataType({}, {})", port, typeId));
}

void BlockRecord::setInputPortComplexity(int32_t port, Complexity complexity) {
    if (!allowedIn("setInputPortComplexity", kSizes) || !portInRange("setInputPortComplexity", true, port)) return;
    inputs_[static_cast<size_t>(port)].complexity = complexity;
    record(fmt::format("setInputPortComplexity({}, {})", port, static_cast<int>(complexity)));
}

void BlockRecord::setOutputPortComplexity(int32_t port, Complexity complexity) {
    if (!allowedIn("setOutputPortComplexity", kSizes) || !portInRange("setOutputPortComplexity", false, port)) return;
    outputs_[static_cast<size_t>(port)].complexity = complexity;
    record(fmt::format("setOutputPortComplexity({}, {})", port, static_cast<int>(complexity)));
}

void BlockRecord::setInputPortDirectFeedthrough(int32_t port, bool direct) {
    if (!allowedIn("setInputPortDirectFeedthrough", kSizes) || !portInRange("setInputPortDirectFeedthrough", true, port)) return;
    inputs_[static_cast<size_t>(port)].directFeedthrough = direct;
    record(fmt::format("setInputPortDirectFeedthrough({}, {})", port, direct ? 1 : 0));
}

void BlockRecord::setInputPortRequiredContiguous(int32_t port, bool contiguous) {
    if (!allowedIn("setInputPortRequiredContiguous", kSizes) ||
        !portInRange("setInputPortRequiredContiguous", true, port)) return;
    inputs_[static_cast<size_t>(port)].contiguous = contiguous;
    record(fmt::format("setInputPortRequiredContiguous({}, {})", port, contiguous ? 1 : 0));
}

void BlockRecord::setInputPortFrameData(int32_t port, FrameData frame) {
    if (!allowedIn("setInputPortFrameData", kSizesOrPropagation) || !portInRange("setInputPortFrameData", true, port)) return;
    inputs_[static_cast<size_t>(port)].frame = frame;
    record(fmt::format("setInputPortFrameData({}, {})", port, frameName(frame)));
}

void BlockRecord::setOutputPortFrameData(int32_t port, FrameData frame) {
    if (!allowedIn("setOutputPortFrameData", kSizesOrPropagation) || !portInRange("setOutputPortFrameData", false, port)) return;
    outputs_[static_cast<size_t>(port)].frame = frame;
    record(fmt::format("setOutputPortFrameData({}, {})", port, frameName(frame)));
}

void BlockRecord::setBusOutputObjectName(int32_t port, const char* busName) {
    if (!allowedIn("setBusOutputObjectName", kSizes) || !portInRange("setBusOutputObjectName", false, port)) return;
    outputs_[static_cast<size_t>(port)].busObject = busName == nullptr ? "" : busName;
    record(fmt::format("setBusOutputObjectName({}, \"{}\")", port, outputs_[static_cast<size_t>(port)].busObject));
}

void BlockRecord::setBusOutputAsStruct(int32_t port, bool asStruct) {
    if (!allowedIn("setBusOutputAsStruct", kSizes) || !portInRange("setBusOutputAsStruct", false, port)) return;
    outputs_[static_cast<size_t>(port)].busAsStruct = asStruct;
    record(fmt::format("setBusOutputAsStruct({}, {})", port, asStruct ? 1 : 0));
}

void BlockRecord::setBusInputAsStruct(int32_t port, bool asStruct) {
    if (!allowedIn("setBusInputAsStruct", kSizes) || !portInRange("setBusInputAsStruct", true, port)) return;
    inputs_[static_cast<size_t>(port)].busAsStruct = asStruct;
    record(fmt::format("setBusInputAsStruct({}, {})", port, asStruct ? 1 : 0));
}

bool BlockRecord::setDimensions(PortRecord& port, const DimensionInfo& info, const char* operation) {
    if (info.numDims > 0 && info.dims == nullptr) {
        reportBreach(fmt::format("{} with {} dimensions but no dimension list", operation, info.numDims));
        return false;
    }
    if (info.numDims > 0) {
        int64_t product = 1;
        for (int32_t i = 0; i < info.numDims; ++i) product *= info.dims[i];
        if (info.width != -1 && product != info.width) {
            reportBreach(fmt::format("{} with width {} but dimensions whose product is {}", operation, info.width,
                                     product));
            return false;
        }
        port.dims.assign(info.dims, info.dims + info.numDims);
        port.width = static_cast<int32_t>(product);
        port.numDims = info.numDims;
        port.shapeOpen = false;
    } else {
        port.width = info.width;
        port.numDims = -1;
        port.dims.clear();
        port.shapeOpen = info.width > 0;
    }
    return true;
}

bool BlockRecord::setInputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
    if (!allowedIn("setInputPortDimensionInfo", kSizesOrPropagation) ||
        !portInRange("setInputPortDimensionInfo", true, port)) return false;
    if (!setDimensions(inputs_[static_cast<size_t>(port)], info, "setInputPortDimensionInfo")) return false;
    record(fmt::format("setInputPortDimensionInfo({}, {})", port, dimsText(info)));
    return true;
}

bool BlockRecord::setOutputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
    if (!allowedIn("setOutputPortDimensionInfo", kSizesOrPropagation) ||
        !portInRange("setOutputPortDimensionInfo", false, port)) return false;
    if (!setDimensions(outputs_[static_cast<size_t>(port)], info, "setOutputPortDimensionInfo")) return false;
    record(fmt::format("setOutputPortDimensionInfo({}, {})", port, dimsText(info)));
    return true;
}

int32_t BlockRecord::inputPortWidth(int32_t port) const {
    if (!portInRange("inputPortWidth", true, port)) return -1;
    // While the model runs, the width the module sees is the one laid out in the buffers.
    return inputs_[static_cast<size_t>(port)].width;
}

int32_t BlockRecord::inputPortDataType(int32_t port) const {
    if (!portInRange("inputPortDataType", true, port)) return halblocks::kDynamicType;
    return inputs_[static_cast<size_t>(port)].type;
}

int32_t BlockRecord::outputPortDataType(int32_t port) const {
    if (!portInRange("outputPortDataType", false, port)) return halblocks::kDynamicType;
    return outputs_[static_cast<size_t>(port)].type;
}

int32_t BlockRecord::outputPortWidth(int32_t port) const {
    if (!portInRange("outputPortWidth", false, port)) return -1;
    return outputs_[static_cast<size_t>(port)].width;
}

int32_t BlockRecord::inputPortNumDimensions(int32_t port) const {
    if (!portInRange("inputPortNumDimensions", true, port)) return -1;
    return inputs_[static_cast<size_t>(port)].numDims;
}

int32_t BlockRecord::outputPortNumDimensions(int32_t port) const {
    if (!portInRange("outputPortNumDimensions", false, port)) return -1;
    return outputs_[static_cast<size_t>(port)].numDims;
}

FrameData BlockRecord::inputPortFrameData(int32_t port) const {
    if (!portInRange("inputPortFrameData", true, port)) return FrameData::kInherited;
    return inputs_[static_cast<size_t>(port)].frame;
}

FrameData BlockRecord::outputPortFrameData(int32_t port) const {
    if (!portInRange("outputPortFrameData", false, port)) return FrameData::kInherited;
    return outputs_[static_cast<size_t>(port)].frame;
}

// ---- Sample times ----

void BlockRecord::setSampleTime(int32_t index, double period) {
    if (!allowedIn("setSampleTime", {Phase::kInitializeSampleTimes})) return;
    if (index < 0 || index >= static_cast<int32_t>(sampleTimes_.size())) {
        reportBreach(fmt::format("setSampleTime on sample time {}, but the block declared {}", index, sampleTimes_.size()));
        return;
    }
    sampleTimes_[static_cast<size_t>(index)].period = period;
    record(fmt::format("setSampleTime({}, {})", index, period));
}

void BlockRecord::setOffsetTime(int32_t index, double offset) {
    if (!allowedIn("setOffsetTime", {Phase::kInitializeSampleTimes})) return;
    if (index < 0 || index >= static_cast<int32_t>(sampleTimes_.size())) {
        reportBreach(fmt::format("setOffsetTime on sample time {}, but the block declared {}", index, sampleTimes_.size()));
        return;
    }
    sampleTimes_[static_cast<size_t>(index)].offset = offset;
    record(fmt::format("setOffsetTime({}, {})", index, offset));
}

void BlockRecord::useDefaultSampleTimeInheritance() {
    if (!allowedIn("useDefaultSampleTimeInheritance", {Phase::kInitializeSampleTimes})) return;
    defaultInheritance_ = true;
    record("useDefaultSampleTimeInheritance()");
}

// ---- Data work ----

void BlockRecord::setDWorkWidth(int32_t index, int32_t width) {
    if (!allowedIn("setDWorkWidth", kDWorkPhases) || !dworkInRange("setDWorkWidth", index)) return;
    dwork_[static_cast<size_t>(index)].width = width;
    record(fmt::format("setDWorkWidth({}, {})", index, width));
}

void BlockRecord::setDWorkDataType(int32_t index, int32_t typeId) {
    if (!allowedIn("setDWorkDataType", kDWorkPhases) || !dworkInRange("setDWorkDataType", index)) return;
    dwork_[static_cast<size_t>(index)].type = typeId;
    record(fmt::format("setDWorkDataType({}, {})", index, typeId));
}

void BlockRecord::setDWorkComplexity(int32_t index, Complexity complexity) {
    if (!allowedIn("setDWorkComplexity", kDWorkPhases) || !dworkInRange("setDWorkComplexity", index)) return;
    dwork_[static_cast<size_t>(index)].complexity = complexity;
    record(fmt::format("setDWorkComplexity({}, {})", index, static_cast<int>(complexity)));
}

void BlockRecord::setDWorkName(int32_t index, const char* name) {
    if (!allowedIn("setDWorkName", kDWorkPhases) || !dworkInRange("setDWorkName", index)) return;
    dwork_[static_cast<size_t>(index)].name = name == nullptr ? "" : name;
    record(fmt::format("setDWorkName({}, \"{}\")", index, dwork_[static_cast<size_t>(index)].name));
}

void BlockRecord::setDWorkUsage(int32_t index, int32_t usage) {
    if (!allowedIn("setDWorkUsage", kDWorkPhases) || !dworkInRange("setDWorkUsage", index)) return;
    dwork_[static_cast<size_t>(index)].usage = usage;
    record(fmt::format("setDWorkUsage({}, {})", index, usage));
}

void BlockRecord::registerTunableParamsAsRunTimeParams(std::span<const char* const> names) {
    if (!allowedIn("registerTunableParamsAsRunTimeParams", {Phase::kSetWorkWidths})) return;
    if (static_cast<int32_t>(names.size()) != declaredDialogParams_) {
        reportBreach(fmt::format("registerTunableParamsAsRunTimeParams with {} name(s) for {} dialog parameter(s)",
                                 names.size(), declaredDialogParams_));
        if (settings_.strict) return;
    }
    std::string list;
    for (const char* name : names) {
        runTimeParams_.emplace_back(name == nullptr ? "" : name);
        list += (list.empty() ? "\"" : ", \"") + runTimeParams_.back() + "\"";
    }
    record(fmt::format("registerTunableParamsAsRunTimeParams({})", list));
}

void BlockRecord::setUserData(void* data) {
    if (phase_ == Phase::kIdle) {
        reportBreach("setUserData called between callbacks");
        if (settings_.strict) return;
    }
    userData_ = data;
    view_.userData = data;
    trace(fmt::format("setUserData({})", data == nullptr ? "null" : "block data"));
}

void* BlockRecord::userData() const { return userData_; }

// ---- Parameters and types ----

int32_t BlockRecord::dialogParamCount() const { return static_cast<int32_t>(dialogParams_.size()); }

const mxArray* BlockRecord::dialogParam(int32_t index) const {
    if (index < 0 || index >= dialogParamCount()) {
        const_cast<BlockRecord*>(this)->reportBreach(
            fmt::format("dialogParam({}) asked, but the block was given {} parameter(s)", index, dialogParamCount()));
        return nullptr;
    }
    return dialogParams_[static_cast<size_t>(index)].get();
}

int32_t BlockRecord::registerTypeFromNamedObject(const char* name) {
    if (!allowedIn("registerTypeFromNamedObject", kSizes)) return halblocks::kUnresolvedType;
    const std::string busName = name == nullptr ? "" : name;
    const BusType* bus = settings_.unresolvedBuses.count(busName) != 0 ? nullptr : buses_.find(busName);
    const int32_t id = bus == nullptr ? halblocks::kUnresolvedType : bus->id;
    if (bus == nullptr) unresolvedBusRequests_.push_back(busName);
    record(fmt::format("registerTypeFromNamedObject(\"{}\") -> {}", busName, id));
    return id;
}

int32_t BlockRecord::dataTypeId(const char* name) const {
    const std::string typeName = name == nullptr ? "" : name;
    if (const int32_t id = halblocks::builtinTypeId(typeName); id != halblocks::kUnresolvedType) return id;
    if (settings_.unresolvedBuses.count(typeName) != 0) return halblocks::kUnresolvedType;
    const BusType* bus = buses_.find(typeName);
    return bus == nullptr ? halblocks::kUnresolvedType : bus->id;
}

int32_t BlockRecord::dataTypeSize(int32_t typeId) const {
    if (const int32_t size = halblocks::builtinTypeSize(typeId); size > 0) return size;
    const BusType* bus = buses_.byId(typeId);
    return bus == nullptr ? -1 : bus->size;
}

int32_t BlockRecord::busElementOffset(int32_t busTypeId, int32_t elementIndex) const {
    const BusType* bus = buses_.byId(busTypeId);
    if (bus == nullptr || elementIndex < 0 || elementIndex >= static_cast<int32_t>(bus->elements.size())) return -1;
    return bus->elements[static_cast<size_t>(elementIndex)].offset;
}

int32_t BlockRecord::elementBytes(int32_t type) const {
    const int32_t size = dataTypeSize(type);
    return size < 0 ? 0 : size;
}

// ---- Signals and work ----

const void* BlockRecord::inputPortSignal(int32_t port) const {
    if (!allowedIn("inputPortSignal", kSignalPhases) || !portInRange("inputPortSignal", true, port)) return nullptr;
    return port < static_cast<int32_t>(inputSignals_.size()) ? inputSignals_[static_cast<size_t>(port)] : nullptr;
}

void* BlockRecord::outputPortSignal(int32_t port) const {
    if (!allowedIn("outputPortSignal", kSignalPhases) || !portInRange("outputPortSignal", false, port)) return nullptr;
    return port < static_cast<int32_t>(outputSignals_.size()) ? outputSignals_[static_cast<size_t>(port)] : nullptr;
}

void** BlockRecord::pwork() const {
    if (!allowedIn("pwork", kWorkPhases)) return nullptr;
    return pworkSlots_.empty() ? nullptr : const_cast<void**>(pworkSlots_.data());
}

void BlockRecord::setErrorStatus(const char* text) {
    // The host keeps its own copy; the module's text must only outlive the call.
    error_ = text == nullptr ? std::string() : std::string(text);
    trace(fmt::format("setErrorStatus(\"{}\")", *error_));
}

const char* BlockRecord::errorStatus() const { return error_ ? error_->c_str() : nullptr; }

bool BlockRecord::callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                           mxArray* plhs[]) {
    const std::string name = function == nullptr ? "" : function;
    for (int32_t i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    trace(fmt::format("callHostFunctionWithTrap(\"{}\")", name));
    if (name != "rtwenvironmentmode" || nrhs != 1 || prhs == nullptr || !mxIsChar(prhs[0]) || nlhs < 1) {
        return true;  // the host trapped an error: unknown function or wrong arguments
    }
    switch (settings_.environment) {
    case EnvironmentAnswer::kTrappedError: return true;
    case EnvironmentAnswer::kNoOutput: return false;
    case EnvironmentAnswer::kZero:
    case EnvironmentAnswer::kOne: {
        plhs[0] = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
        if (plhs[0] == nullptr) return true;
        const double answer = settings_.environment == EnvironmentAnswer::kOne ? 1.0 : 0.0;
        std::memcpy(mxGetData(plhs[0]), &answer, sizeof answer);
        return false;
    }
    }
    return true;
}

// ---- Host-made settings ----

void BlockRecord::hostSetInputFrame(int32_t port, FrameData frame) {
    inputs_.at(static_cast<size_t>(port)).frame = frame;
    trace(fmt::format("host: input {} frame {}", port, frameName(frame)));
}

void BlockRecord::hostSetOutputFrame(int32_t port, FrameData frame) {
    outputs_.at(static_cast<size_t>(port)).frame = frame;
    trace(fmt::format("host: output {} frame {}", port, frameName(frame)));
}

void BlockRecord::hostSetInputDimensions(int32_t port, const DimensionInfo& info) {
    setDimensions(inputs_.at(static_cast<size_t>(port)), info, "host input dimensions");
    trace(fmt::format("host: input {} dimensions {}", port, dimsText(info)));
}

void BlockRecord::hostSetOutputDimensions(int32_t port, const DimensionInfo& info) {
    setDimensions(outputs_.at(static_cast<size_t>(port)), info, "host output dimensions");
    trace(fmt::format("host: output {} dimensions {}", port, dimsText(info)));
}

void BlockRecord::hostSetInputType(int32_t port, int32_t type) {
    inputs_.at(static_cast<size_t>(port)).type = type;
    trace(fmt::format("host: input {} type {}", port, type));
}

void BlockRecord::hostSetOutputType(int32_t port, int32_t type) {
    outputs_.at(static_cast<size_t>(port)).type = type;
    trace(fmt::format("host: output {} type {}", port, type));
}

void BlockRecord::finishDimensions() {
    for (auto* ports : {&inputs_, &outputs_}) {
        for (auto& port : *ports) {
            if (port.width > 0 && port.numDims == -1) {
                port.numDims = 1;
                port.dims = {port.width};
                port.shapeOpen = false;
            }
        }
    }
}

// ---- Buffers ----

void BlockRecord::allocateBuffers() {
    auto bytesOf = [&](const PortRecord& port, bool input, size_t index) {
        if (port.width < 0) {
            throw BlockError(fmt::format("{}: the width of {} port {} is still open: give it with 'widths' or connect "
                                         "the port",
                                         instanceName_, input ? "input" : "output", index));
        }
        if (port.type == halblocks::kDynamicType || elementBytes(port.type) == 0) {
            throw BlockError(fmt::format("{}: the data type of {} port {} is still open: connect the port",
                                         instanceName_, input ? "input" : "output", index));
        }
        // Each buffer is followed by a guard of 8 bytes, so a module that writes past its
        // width damages nothing of another port and tests can see it.
        return alignUp(port.width * elementBytes(port.type), 8) + kPortGuardBytes;
    };
    int64_t total = 0;
    for (size_t i = 0; i < inputs_.size(); ++i) total += bytesOf(inputs_[i], true, i);
    for (size_t i = 0; i < outputs_.size(); ++i) total += bytesOf(outputs_[i], false, i);
    arena_ = std::make_unique<std::byte[]>(static_cast<size_t>(std::max<int64_t>(total, 8)));
    std::memset(arena_.get(), 0, static_cast<size_t>(std::max<int64_t>(total, 8)));
    std::byte* at = arena_.get();
    inputSignals_.clear();
    outputSignals_.clear();
    inputWidths_.clear();
    outputWidths_.clear();
    for (size_t i = 0; i < inputs_.size(); ++i) {
        inputSignals_.push_back(at);
        inputWidths_.push_back(inputs_[i].width);
        at += bytesOf(inputs_[i], true, i);
    }
    for (size_t i = 0; i < outputs_.size(); ++i) {
        outputSignals_.push_back(at);
        outputWidths_.push_back(outputs_[i].width);
        at += bytesOf(outputs_[i], false, i);
    }
    pworkSlots_.assign(static_cast<size_t>(std::max(numPWork_, 0)), nullptr);
    refreshView();
}

void BlockRecord::connectInput(int32_t port, void* sourceBuffer) {
    inputSignals_.at(static_cast<size_t>(port)) = sourceBuffer;
    refreshView();
}

}  // namespace halhost
