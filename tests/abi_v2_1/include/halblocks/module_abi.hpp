// The contract between a block module and the host that loads it: the two exports, the
// host's call codes, and the callback table a module hands out once per load.  The host's
// side (its table of operations) is the plain-C module_abi.h.
#pragma once

#include <cstdint>

#include "halblocks/host_engine.hpp"
#include "halblocks/module_abi.h"

namespace halblocks::abi {

inline constexpr uint32_t kHostRelease = 0x0002018B;      // release 2018b, written as hex digits
inline constexpr uint32_t kArrayApiVersion = 0x07000000;  // array interface 7.0
inline constexpr uint32_t kAbiMajor = HALBLOCKS_MODULE_ABI_MAJOR;
inline constexpr uint32_t kAbiMinor = HALBLOCKS_MODULE_ABI_MINOR;
// ABI 1 had one version number in place of major and minor, and its table's size after it.
inline constexpr uint32_t kUnversionedAbi = 1;

// Call codes passed to mexFunction as an int32 scalar in its first argument.
enum class Callback : int32_t {
    kInitializeSizes = 0,
    kCheckParameters,
    kSetInputPortDataType,
    kSetOutputPortDataType,
    kSetDefaultPortDataTypes,
    kSetInputPortDimensionInfo,
    kSetOutputPortDimensionInfo,
    kSetDefaultPortDimensionInfo,
    kInitializeSampleTimes,
    kSetWorkWidths,
    kStart,
    kOutputs,
    kTerminate,
    kCount
};
inline constexpr int32_t kCallbackCount = static_cast<int32_t>(Callback::kCount);
inline constexpr int32_t kBindCode = 100;  // asks for the callback table

inline constexpr const char* kCallbackNames[kCallbackCount] = {
    "mdlInitializeSizes",          "mdlCheckParameters",
    "mdlSetInputPortDataType",     "mdlSetOutputPortDataType",
    "mdlSetDefaultPortDataTypes",  "mdlSetInputPortDimensionInfo",
    "mdlSetOutputPortDimensionInfo", "mdlSetDefaultPortDimensionInfo",
    "mdlInitializeSampleTimes",    "mdlSetWorkWidths",
    "mdlStart",                    "mdlOutputs",
    "mdlTerminate"};

// What mexFunction writes to its first output (an int32 scalar) for a callback code.
// kAbiMismatch: the host's table is of another major version, or older than the module's.
enum class DispatchResult : int32_t { kDone = 0, kNotRegistered = 1, kBadArguments = 2, kAbiMismatch = 3 };

// The block's reference texts as plain data: null where the block has none.
struct BlockTexts {
    uint32_t size = sizeof(BlockTexts);
    const char* summary = nullptr;
    const char* parameter = nullptr;   // empty for a block without a dialog parameter
    const char* simulation = nullptr;
    const char* example = nullptr;
    int32_t inputCount = 0;
    const char* const* inputs = nullptr;   // one per declared input port
    int32_t outputCount = 0;
    const char* const* outputs = nullptr;  // one per declared output port
};

using PlainCallback = void (*)(HostEngine&);
using PortTypeCallback = void (*)(HostEngine&, int32_t port, int32_t typeId);
using PortDimensionCallback = void (*)(HostEngine&, int32_t port, const DimensionInfo& info);

// Handed to the host by the bind call; a null entry is a callback the block does not register.
// Starts with the ABI header; a later minor version appends entries at the end.
struct CallbackTable {
    HalAbiHeader header = {kAbiMajor, kAbiMinor, sizeof(CallbackTable), 0};
    const char* blockName = nullptr;
    PlainCallback initializeSizes = nullptr;
    PlainCallback checkParameters = nullptr;
    PortTypeCallback setInputPortDataType = nullptr;
    PortTypeCallback setOutputPortDataType = nullptr;
    PlainCallback setDefaultPortDataTypes = nullptr;
    PortDimensionCallback setInputPortDimensionInfo = nullptr;
    PortDimensionCallback setOutputPortDimensionInfo = nullptr;
    PlainCallback setDefaultPortDimensionInfo = nullptr;
    PlainCallback initializeSampleTimes = nullptr;
    PlainCallback setWorkWidths = nullptr;
    PlainCallback start = nullptr;
    PlainCallback outputs = nullptr;
    PlainCallback terminate = nullptr;
    // Added after the first table version; a host reads them only when `size` covers them.
    const BlockTexts* texts = nullptr;
    PlainCallback update = nullptr;  // after every block's outputs of a step

    constexpr bool registers(Callback callback) const {
        switch (callback) {
        case Callback::kInitializeSizes: return initializeSizes != nullptr;
        case Callback::kCheckParameters: return checkParameters != nullptr;
        case Callback::kSetInputPortDataType: return setInputPortDataType != nullptr;
        case Callback::kSetOutputPortDataType: return setOutputPortDataType != nullptr;
        case Callback::kSetDefaultPortDataTypes: return setDefaultPortDataTypes != nullptr;
        case Callback::kSetInputPortDimensionInfo: return setInputPortDimensionInfo != nullptr;
        case Callback::kSetOutputPortDimensionInfo: return setOutputPortDimensionInfo != nullptr;
        case Callback::kSetDefaultPortDimensionInfo: return setDefaultPortDimensionInfo != nullptr;
        case Callback::kInitializeSampleTimes: return initializeSampleTimes != nullptr;
        case Callback::kSetWorkWidths: return setWorkWidths != nullptr;
        case Callback::kStart: return start != nullptr;
        case Callback::kOutputs: return outputs != nullptr;
        case Callback::kTerminate: return terminate != nullptr;
        default: return false;
        }
    }
};

// mexFunction arguments, all numeric scalars or vectors:
//   prhs[0] int32 call code
//   prhs[1] uint64 address of the instance's HalHost (HostEngine) (absent for the bind call)
//   prhs[2] int32 port index (port callbacks)
//   prhs[3] int32 type id, or int32 [width, numDims, dims...] (dimension callbacks)
// plhs[0] int32 DispatchResult, or for the bind call a uint64 holding the table's address.

}  // namespace halblocks::abi
