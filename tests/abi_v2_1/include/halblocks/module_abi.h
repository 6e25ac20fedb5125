/* The binary interface between the host and a block module, in plain C so that it does not
 * depend on one compiler's C++ object layout.
 *
 * The host hands a module, for each block instance, a HalHost: a table of host operations
 * (HalHostApi), the host's own context pointer passed back as the first argument of every
 * operation, and the per-step data table (HalStepView).  The module hands the host one
 * callback table per load (see module_abi.hpp).
 *
 * Versioning: both tables start with the ABI major and minor version and their size in bytes.
 * A host accepts a module of its own major version and a minor version at or below its own.
 * A new minor version only appends entries at the end of a table; anything else is a new
 * major version.  ABI 1 (the tables before this header) had one version number, 1. */
#ifndef HALBLOCKS_MODULE_ABI_H
#define HALBLOCKS_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "halblocks/mx_api.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HALBLOCKS_MODULE_ABI_MAJOR 2u
#define HALBLOCKS_MODULE_ABI_MINOR 1u

/* Every versioned table of this interface starts with these fields. */
typedef struct HalAbiHeader {
    uint32_t abiMajor;
    uint32_t abiMinor;
    uint32_t size; /* bytes of the whole table, as its builder knew it */
    uint32_t reserved;
} HalAbiHeader;

typedef struct HalDimensionInfo {
    int32_t width;
    int32_t numDims;
    const int32_t* dims; /* numDims entries, or none */
    const struct HalDimensionInfo* next;
} HalDimensionInfo;

/* Kept current by the host from mdlStart until mdlTerminate; read at every step. */
typedef struct HalStepView {
    void* const* inputSignals;  /* one address per input port */
    void* const* outputSignals; /* one address per output port */
    const int32_t* inputWidths;
    const int32_t* outputWidths;
    void** pwork;
    void* userData;
    const mxArray* const* dialogParams;
    void* const* dialogParamData;      /* mxGetData of each dialog parameter */
    const int32_t* dialogParamCounts;  /* its element count */
} HalStepView;

/* Truth values are int32_t (0 or 1); complexity and frame data are int32_t codes. */
typedef struct HalHostApi {
    HalAbiHeader header;

    /* Declarations */
    void (*setNumDialogParams)(void* host, int32_t count);
    void (*setNumContStates)(void* host, int32_t count);
    void (*setNumDiscStates)(void* host, int32_t count);
    void (*setNumSampleTimes)(void* host, int32_t count);
    void (*setNumRWork)(void* host, int32_t count);
    void (*setNumIWork)(void* host, int32_t count);
    void (*setNumPWork)(void* host, int32_t count);
    void (*setNumModes)(void* host, int32_t count);
    void (*setNumNonsampledZCs)(void* host, int32_t count);

    void (*setInputPortWidth)(void* host, int32_t port, int32_t width);
    void (*setInputPortDataType)(void* host, int32_t port, int32_t typeId);
    void (*setInputPortComplexity)(void* host, int32_t port, int32_t complexity);
    void (*setInputPortDirectFeedthrough)(void* host, int32_t port, int32_t direct);
    void (*setInputPortRequiredContiguous)(void* host, int32_t port, int32_t contiguous);
    void (*setInputPortFrameData)(void* host, int32_t port, int32_t frame);
    void (*setOutputPortWidth)(void* host, int32_t port, int32_t width);
    void (*setOutputPortDataType)(void* host, int32_t port, int32_t typeId);
    void (*setOutputPortComplexity)(void* host, int32_t port, int32_t complexity);
    void (*setOutputPortFrameData)(void* host, int32_t port, int32_t frame);

    void (*setSampleTime)(void* host, int32_t index, double period);
    void (*setOffsetTime)(void* host, int32_t index, double offset);
    void (*useDefaultSampleTimeInheritance)(void* host);

    void (*setOptions)(void* host, uint32_t options);
    void (*setGeneratedInVersion)(void* host, const char* version);
    void (*setArrayLayoutForCodeGen)(void* host, int32_t layout);
    void (*setOperatingPointCompliance)(void* host, int32_t compliance);

    void (*setDWorkWidth)(void* host, int32_t index, int32_t width);
    void (*setDWorkDataType)(void* host, int32_t index, int32_t typeId);
    void (*setDWorkComplexity)(void* host, int32_t index, int32_t complexity);
    void (*setDWorkName)(void* host, int32_t index, const char* name);
    void (*setDWorkUsage)(void* host, int32_t index, int32_t usage);

    void (*setBusOutputObjectName)(void* host, int32_t port, const char* busName);
    void (*setBusOutputAsStruct)(void* host, int32_t port, int32_t asStruct);
    void (*setBusInputAsStruct)(void* host, int32_t port, int32_t asStruct);

    void (*registerTunableParamsAsRunTimeParams)(void* host, const char* const* names, int32_t count);
    void (*setUserData)(void* host, void* data);

    /* With a result */
    int32_t (*setNumInputPorts)(void* host, int32_t count);
    int32_t (*setNumOutputPorts)(void* host, int32_t count);
    int32_t (*setNumDWork)(void* host, int32_t count);
    int32_t (*numDWork)(void* host);

    int32_t (*dialogParamCount)(void* host);
    const mxArray* (*dialogParam)(void* host, int32_t index);

    int32_t (*registerTypeFromNamedObject)(void* host, const char* name);
    int32_t (*dataTypeId)(void* host, const char* name);
    int32_t (*dataTypeSize)(void* host, int32_t typeId);
    int32_t (*busElementOffset)(void* host, int32_t busTypeId, int32_t elementIndex);

    int32_t (*inputPortWidth)(void* host, int32_t port);
    int32_t (*outputPortWidth)(void* host, int32_t port);
    int32_t (*inputPortNumDimensions)(void* host, int32_t port);
    int32_t (*outputPortNumDimensions)(void* host, int32_t port);
    int32_t (*inputPortFrameData)(void* host, int32_t port);
    int32_t (*outputPortFrameData)(void* host, int32_t port);
    int32_t (*setInputPortDimensionInfo)(void* host, int32_t port, const HalDimensionInfo* info);
    int32_t (*setOutputPortDimensionInfo)(void* host, int32_t port, const HalDimensionInfo* info);

    const void* (*inputPortSignal)(void* host, int32_t port);
    void* (*outputPortSignal)(void* host, int32_t port);
    void** (*pwork)(void* host);
    void* (*userData)(void* host);

    /* The host keeps the pointer and reads the text after the callback returns: it must
     * outlive the call (module storage, never a local buffer). */
    void (*setErrorStatus)(void* host, const char* text);
    const char* (*errorStatus)(void* host);

    int32_t (*simulationMode)(void* host); /* 0 normal, 1 sizes-only, 2 codegen, 3 external */
    int32_t (*codeGenerationKind)(void* host);
    int32_t (*enclosingSimulationFlag)(void* host);
    const char* (*modelName)(void* host);

    /* Runs a named host function; 1 when the host trapped an error.  Each output the host
     * makes is the caller's to release with mxDestroyArray. */
    int32_t (*callHostFunctionWithTrap)(void* host, const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                        mxArray* plhs[]);

    /* Minor 1 */
    int32_t (*inputPortDataType)(void* host, int32_t port);  /* the port's type id, as set or propagated */
    int32_t (*outputPortDataType)(void* host, int32_t port);
    /* Entries of later minor versions go here. */
} HalHostApi;

/* What a module's callbacks receive: one per block instance. */
typedef struct HalHost {
    const HalHostApi* api;
    void* context;
    HalStepView view;
} HalHost;

#ifdef __cplusplus
}
#endif

#endif
