// HostEngine: everything a block asks of the host, one handle per block instance.
//
// Declarations and queries are virtual calls (cold, a few per run).  What a block needs at
// every step (port addresses, current widths, pointer work, user data, dialog parameters) is
// a plain table, `StepView`, that the host lays out and keeps current, so the per-step path
// costs a few loads instead of a chain of virtual calls.
#pragma once

#include <cstdint>
#include <span>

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
struct StepView {
    void* const* inputSignals = nullptr;   // one address per input port
    void* const* outputSignals = nullptr;  // one address per output port
    const int32_t* inputWidths = nullptr;
    const int32_t* outputWidths = nullptr;
    void** pwork = nullptr;
    void* userData = nullptr;
    const mxArray* const* dialogParams = nullptr;
    void* const* dialogParamData = nullptr;      // mxGetData of each dialog parameter
    const int32_t* dialogParamCounts = nullptr;  // its element count, as the wrappers take it
};

class HostEngine {
public:
    virtual ~HostEngine() = default;

    // ---- Declarations (recorded, no result) ----
    virtual void setNumDialogParams(int32_t count) = 0;
    virtual void setNumContStates(int32_t count) = 0;
    virtual void setNumDiscStates(int32_t count) = 0;
    virtual void setNumSampleTimes(int32_t count) = 0;
    virtual void setNumRWork(int32_t count) = 0;
    virtual void setNumIWork(int32_t count) = 0;
    virtual void setNumPWork(int32_t count) = 0;
    virtual void setNumModes(int32_t count) = 0;
    virtual void setNumNonsampledZCs(int32_t count) = 0;

    virtual void setInputPortWidth(int32_t port, int32_t width) = 0;
    virtual void setInputPortDataType(int32_t port, int32_t typeId) = 0;
    virtual void setInputPortComplexity(int32_t port, Complexity complexity) = 0;
    virtual void setInputPortDirectFeedthrough(int32_t port, bool direct) = 0;
    virtual void setInputPortRequiredContiguous(int32_t port, bool contiguous) = 0;
    virtual void setInputPortFrameData(int32_t port, FrameData frame) = 0;
    virtual void setOutputPortWidth(int32_t port, int32_t width) = 0;
    virtual void setOutputPortDataType(int32_t port, int32_t typeId) = 0;
    virtual void setOutputPortComplexity(int32_t port, Complexity complexity) = 0;
    virtual void setOutputPortFrameData(int32_t port, FrameData frame) = 0;

    virtual void setSampleTime(int32_t index, double period) = 0;
    virtual void setOffsetTime(int32_t index, double offset) = 0;
    virtual void useDefaultSampleTimeInheritance() = 0;

    virtual void setOptions(uint32_t options) = 0;
    virtual void setGeneratedInVersion(const char* version) = 0;
    virtual void setArrayLayoutForCodeGen(int32_t layout) = 0;
    virtual void setOperatingPointCompliance(int32_t compliance) = 0;

    virtual void setDWorkWidth(int32_t index, int32_t width) = 0;
    virtual void setDWorkDataType(int32_t index, int32_t typeId) = 0;
    virtual void setDWorkComplexity(int32_t index, Complexity complexity) = 0;
    virtual void setDWorkName(int32_t index, const char* name) = 0;
    virtual void setDWorkUsage(int32_t index, int32_t usage) = 0;

    virtual void setBusOutputObjectName(int32_t port, const char* busName) = 0;
    virtual void setBusOutputAsStruct(int32_t port, bool asStruct) = 0;
    virtual void setBusInputAsStruct(int32_t port, bool asStruct) = 0;

    virtual void registerTunableParamsAsRunTimeParams(std::span<const char* const> names) = 0;
    virtual void setUserData(void* data) = 0;

    // ---- With a result ----
    virtual bool setNumInputPorts(int32_t count) = 0;
    virtual bool setNumOutputPorts(int32_t count) = 0;
    virtual bool setNumDWork(int32_t count) = 0;
    virtual int32_t numDWork() const = 0;  // data work records declared so far

    virtual int32_t dialogParamCount() const = 0;
    virtual const mxArray* dialogParam(int32_t index) const = 0;

    virtual int32_t registerTypeFromNamedObject(const char* name) = 0;
    virtual int32_t dataTypeId(const char* name) const = 0;
    virtual int32_t dataTypeSize(int32_t typeId) const = 0;
    virtual int32_t busElementOffset(int32_t busTypeId, int32_t elementIndex) const = 0;

    virtual int32_t inputPortWidth(int32_t port) const = 0;
    virtual int32_t outputPortWidth(int32_t port) const = 0;
    virtual int32_t inputPortNumDimensions(int32_t port) const = 0;
    virtual int32_t outputPortNumDimensions(int32_t port) const = 0;
    virtual FrameData inputPortFrameData(int32_t port) const = 0;
    virtual FrameData outputPortFrameData(int32_t port) const = 0;
    virtual bool setInputPortDimensionInfo(int32_t port, const DimensionInfo& info) = 0;
    virtual bool setOutputPortDimensionInfo(int32_t port, const DimensionInfo& info) = 0;

    virtual const void* inputPortSignal(int32_t port) const = 0;
    virtual void* outputPortSignal(int32_t port) const = 0;
    virtual void** pwork() const = 0;
    virtual void* userData() const = 0;

    virtual void setErrorStatus(const char* text) = 0;
    virtual const char* errorStatus() const = 0;

    virtual int32_t simulationMode() const = 0;  // 0 normal, 1 sizes-only, 2 codegen, 3 external
    virtual int32_t codeGenerationKind() const = 0;
    virtual bool enclosingSimulationFlag() const = 0;
    virtual const char* modelName() const = 0;

    // Runs a named host function; gives true when the host trapped an error.  Each output
    // the host makes is the caller's to release with mxDestroyArray.
    virtual bool callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                          mxArray* plhs[]) = 0;

    // The per-step table; valid from mdlStart until mdlTerminate.
    const StepView& stepView() const { return view_; }

protected:
    StepView view_;
};

}  // namespace halblocks
