// HostEngine: everything a block asks of the host, one handle per block instance.
//
// Declarations and queries are calls through the host's plain-C table (module_abi.h; cold, a
// few per run).  What a block needs at every step (port addresses, current widths, pointer
// work, user data, dialog parameters) is a plain table, `StepView`, that the host lays out
// and keeps current, so the per-step path costs a few loads instead of a chain of calls.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "halblocks/module_abi.h"
#include "halblocks/mx_api.h"

namespace halblocks {

// Port dimensions as negotiated during propagation.  A fresh record is all open.
struct DimensionInfo {
    int32_t width = -1;
    int32_t numDims = -1;
    const int32_t* dims = nullptr;  // numDims entries, or none
    const DimensionInfo* next = nullptr;  // always none in this library
};

enum class Complexity : int32_t { kReal = 0, kComplex = 1 };
enum class FrameData : int32_t { kNo = 0, kYes = 1, kInherited = -1 };

// Filled by the host before mdlStart and kept current while the instance runs.
using StepView = HalStepView;

// A thin C++ face over the host's C table: every method is one call through the table with
// the host's context.  The object is the HalHost the host hands the module, so its layout is
// that of the C struct.
class HostEngine {
public:
    HostEngine(const HalHostApi* api, void* context) : host_{api, context, {}} {}
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // ---- Declarations (recorded, no result) ----
    void setNumDialogParams(int32_t count) { api()->setNumDialogParams(ctx(), count); }
    void setNumContStates(int32_t count) { api()->setNumContStates(ctx(), count); }
    void setNumDiscStates(int32_t count) { api()->setNumDiscStates(ctx(), count); }
    void setNumSampleTimes(int32_t count) { api()->setNumSampleTimes(ctx(), count); }
    void setNumRWork(int32_t count) { api()->setNumRWork(ctx(), count); }
    void setNumIWork(int32_t count) { api()->setNumIWork(ctx(), count); }
    void setNumPWork(int32_t count) { api()->setNumPWork(ctx(), count); }
    void setNumModes(int32_t count) { api()->setNumModes(ctx(), count); }
    void setNumNonsampledZCs(int32_t count) { api()->setNumNonsampledZCs(ctx(), count); }

    void setInputPortWidth(int32_t port, int32_t width) { api()->setInputPortWidth(ctx(), port, width); }
    void setInputPortDataType(int32_t port, int32_t typeId) { api()->setInputPortDataType(ctx(), port, typeId); }
    void setInputPortComplexity(int32_t port, Complexity complexity) {
        api()->setInputPortComplexity(ctx(), port, static_cast<int32_t>(complexity));
    }
    void setInputPortDirectFeedthrough(int32_t port, bool direct) {
        api()->setInputPortDirectFeedthrough(ctx(), port, direct ? 1 : 0);
    }
    void setInputPortRequiredContiguous(int32_t port, bool contiguous) {
        api()->setInputPortRequiredContiguous(ctx(), port, contiguous ? 1 : 0);
    }
    void setInputPortFrameData(int32_t port, FrameData frame) {
        api()->setInputPortFrameData(ctx(), port, static_cast<int32_t>(frame));
    }
    void setOutputPortWidth(int32_t port, int32_t width) { api()->setOutputPortWidth(ctx(), port, width); }
    void setOutputPortDataType(int32_t port, int32_t typeId) { api()->setOutputPortDataType(ctx(), port, typeId); }
    void setOutputPortComplexity(int32_t port, Complexity complexity) {
        api()->setOutputPortComplexity(ctx(), port, static_cast<int32_t>(complexity));
    }
    void setOutputPortFrameData(int32_t port, FrameData frame) {
        api()->setOutputPortFrameData(ctx(), port, static_cast<int32_t>(frame));
    }

    void setSampleTime(int32_t index, double period) { api()->setSampleTime(ctx(), index, period); }
    void setOffsetTime(int32_t index, double offset) { api()->setOffsetTime(ctx(), index, offset); }
    void useDefaultSampleTimeInheritance() { api()->useDefaultSampleTimeInheritance(ctx()); }

    void setOptions(uint32_t options) { api()->setOptions(ctx(), options); }
    void setGeneratedInVersion(const char* version) { api()->setGeneratedInVersion(ctx(), version); }
    void setArrayLayoutForCodeGen(int32_t layout) { api()->setArrayLayoutForCodeGen(ctx(), layout); }
    void setOperatingPointCompliance(int32_t compliance) { api()->setOperatingPointCompliance(ctx(), compliance); }

    void setDWorkWidth(int32_t index, int32_t width) { api()->setDWorkWidth(ctx(), index, width); }
    void setDWorkDataType(int32_t index, int32_t typeId) { api()->setDWorkDataType(ctx(), index, typeId); }
    void setDWorkComplexity(int32_t index, Complexity complexity) {
        api()->setDWorkComplexity(ctx(), index, static_cast<int32_t>(complexity));
    }
    void setDWorkName(int32_t index, const char* name) { api()->setDWorkName(ctx(), index, name); }
    void setDWorkUsage(int32_t index, int32_t usage) { api()->setDWorkUsage(ctx(), index, usage); }

    void setBusOutputObjectName(int32_t port, const char* busName) { api()->setBusOutputObjectName(ctx(), port, busName); }
    void setBusOutputAsStruct(int32_t port, bool asStruct) { api()->setBusOutputAsStruct(ctx(), port, asStruct ? 1 : 0); }
    void setBusInputAsStruct(int32_t port, bool asStruct) { api()->setBusInputAsStruct(ctx(), port, asStruct ? 1 : 0); }

    void registerTunableParamsAsRunTimeParams(std::span<const char* const> names) {
        api()->registerTunableParamsAsRunTimeParams(ctx(), names.data(), static_cast<int32_t>(names.size()));
    }
    void setUserData(void* data) { api()->setUserData(ctx(), data); }

    // ---- With a result ----
    bool setNumInputPorts(int32_t count) { return api()->setNumInputPorts(ctx(), count) != 0; }
    bool setNumOutputPorts(int32_t count) { return api()->setNumOutputPorts(ctx(), count) != 0; }
    bool setNumDWork(int32_t count) { return api()->setNumDWork(ctx(), count) != 0; }
    int32_t numDWork() const { return api()->numDWork(ctx()); }  // data work records declared so far

    int32_t dialogParamCount() const { return api()->dialogParamCount(ctx()); }
    const mxArray* dialogParam(int32_t index) const { return api()->dialogParam(ctx(), index); }

    int32_t registerTypeFromNamedObject(const char* name) { return api()->registerTypeFromNamedObject(ctx(), name); }
    int32_t dataTypeId(const char* name) const { return api()->dataTypeId(ctx(), name); }
    int32_t dataTypeSize(int32_t typeId) const { return api()->dataTypeSize(ctx(), typeId); }
    int32_t busElementOffset(int32_t busTypeId, int32_t elementIndex) const {
        return api()->busElementOffset(ctx(), busTypeId, elementIndex);
    }

    int32_t inputPortWidth(int32_t port) const { return api()->inputPortWidth(ctx(), port); }
    int32_t outputPortWidth(int32_t port) const { return api()->outputPortWidth(ctx(), port); }
    int32_t inputPortNumDimensions(int32_t port) const { return api()->inputPortNumDimensions(ctx(), port); }
    int32_t outputPortNumDimensions(int32_t port) const { return api()->outputPortNumDimensions(ctx(), port); }
    FrameData inputPortFrameData(int32_t port) const {
        return static_cast<FrameData>(api()->inputPortFrameData(ctx(), port));
    }
    FrameData outputPortFrameData(int32_t port) const {
        return static_cast<FrameData>(api()->outputPortFrameData(ctx(), port));
    }
    bool setInputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
        const HalDimensionInfo c = toC(info);
        return api()->setInputPortDimensionInfo(ctx(), port, &c) != 0;
    }
    bool setOutputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
        const HalDimensionInfo c = toC(info);
        return api()->setOutputPortDimensionInfo(ctx(), port, &c) != 0;
    }

    int32_t inputPortDataType(int32_t port) const { return api()->inputPortDataType(ctx(), port); }
    int32_t outputPortDataType(int32_t port) const { return api()->outputPortDataType(ctx(), port); }

    const void* inputPortSignal(int32_t port) const { return api()->inputPortSignal(ctx(), port); }
    void* outputPortSignal(int32_t port) const { return api()->outputPortSignal(ctx(), port); }
    void** pwork() const { return api()->pwork(ctx()); }
    void* userData() const { return api()->userData(ctx()); }

    // A callback run from inside the one the host called (its call code; see module_abi.hpp).
    void nestedCallback(int32_t callback, bool begins) { api()->nestedCallback(ctx(), callback, begins ? 1 : 0); }

    // The host reads the text after the callback returns: it must outlive the call.
    void setErrorStatus(const char* text) { api()->setErrorStatus(ctx(), text); }
    const char* errorStatus() const { return api()->errorStatus(ctx()); }

    int32_t simulationMode() const { return api()->simulationMode(ctx()); }  // 0 normal, 1 sizes-only, 2 codegen, 3 external
    int32_t codeGenerationKind() const { return api()->codeGenerationKind(ctx()); }
    bool enclosingSimulationFlag() const { return api()->enclosingSimulationFlag(ctx()) != 0; }
    const char* modelName() const { return api()->modelName(ctx()); }

    // Runs a named host function; gives true when the host trapped an error.  Each output
    // the host makes is the caller's to release with mxDestroyArray.
    bool callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs, mxArray* plhs[]) {
        return api()->callHostFunctionWithTrap(ctx(), function, nrhs, prhs, nlhs, plhs) != 0;
    }

    // The per-step table; valid from mdlStart until mdlTerminate.
    const StepView& stepView() const { return host_.view; }

    // ---- The host's side ----
    const HalHostApi* api() const { return host_.api; }
    HalHost& abiHandle() { return host_; }
    static HostEngine& fromAbiHandle(HalHost& host) { return *reinterpret_cast<HostEngine*>(&host); }

private:
    void* ctx() const { return host_.context; }
    static HalDimensionInfo toC(const DimensionInfo& info) { return {info.width, info.numDims, info.dims, nullptr}; }

    HalHost host_;
};

static_assert(std::is_standard_layout_v<HostEngine> && sizeof(HostEngine) == sizeof(HalHost),
              "a HostEngine is the HalHost the host hands a module");

}  // namespace halblocks
