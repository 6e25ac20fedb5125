// The dispatcher behind a module's mexFunction: checks the host's arguments and maps its
// call codes to the callbacks the block registers.
#include <cstring>

#include "halblocks/framework.hpp"

namespace halblocks {
namespace {

using abi::Callback;
using abi::DispatchResult;

// The null test comes first, so the queries after it are reached only with an array. Passing means
// one real, full element of the given class, which is what scalarValue needs before it copies.
bool isScalarOf(const mxArray* array, mxClassID classId) {
    return array != nullptr && mxGetClassID(array) == classId && mxGetNumberOfElements(array) == 1 &&
           !mxIsComplex(array) && !mxIsSparse(array);
}

// Checks nothing itself: the caller must already have matched the array's class to T and made sure
// it holds an element.
template <typename T>
T scalarValue(const mxArray* array) {
    T value;
    std::memcpy(&value, mxGetData(array), sizeof value);
    return value;
}

// A caller that asked for no output gets no status; the result is dropped.
void writeResult(int nlhs, mxArray* plhs[], DispatchResult result) {
    if (nlhs < 1 || plhs == nullptr) return;
    plhs[0] = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
    if (plhs[0] != nullptr) {
        const auto value = static_cast<int32_t>(result);
        std::memcpy(mxGetData(plhs[0]), &value, sizeof value);
    }
}

// Runs at most one callback. Each rejection returns before the callback is reached, so a status
// other than kDone means the block's code did not run.
DispatchResult call(const abi::CallbackTable& table, Callback code, HostEngine& host, int nrhs,
                    const mxArray* prhs[]) {
    // Tested before the arguments, so a port call the block did not register yields kNotRegistered
    // even when its port or value is malformed.
    if (!table.registers(code)) return DispatchResult::kNotRegistered;
    const bool portCall = code == Callback::kSetInputPortDataType || code == Callback::kSetOutputPortDataType ||
                          code == Callback::kSetInputPortDimensionInfo ||
                          code == Callback::kSetOutputPortDimensionInfo;
    int32_t port = 0;
    if (portCall) {
        // The count is tested first so that prhs[2] and prhs[3] are read only when passed. For
        // prhs[3] just the class is checked here, because its length depends on the code: one
        // element for a data type, two or more for dimensions.
        if (nrhs < 4 || !isScalarOf(prhs[2], mxINT32_CLASS) || mxGetClassID(prhs[3]) != mxINT32_CLASS) {
            return DispatchResult::kBadArguments;
        }
        port = scalarValue<int32_t>(prhs[2]);
    }
    switch (code) {
    case Callback::kInitializeSizes: table.initializeSizes(host); break;
    case Callback::kCheckParameters: table.checkParameters(host); break;
    case Callback::kSetInputPortDataType:
    case Callback::kSetOutputPortDataType: {
        if (mxGetNumberOfElements(prhs[3]) != 1) return DispatchResult::kBadArguments;
        const auto type = scalarValue<int32_t>(prhs[3]);
        (code == Callback::kSetInputPortDataType ? table.setInputPortDataType : table.setOutputPortDataType)(host, port,
                                                                                                           type);
        break;
    }
    case Callback::kSetInputPortDimensionInfo:
    case Callback::kSetOutputPortDimensionInfo: {
        // [width, numDims, dims...]
        const size_t n = mxGetNumberOfElements(prhs[3]);
        const auto* values = static_cast<const int32_t*>(mxGetData(prhs[3]));
        // Must precede the reads of values[0] and values[1]; an empty array stops here.
        if (n < 2) return DispatchResult::kBadArguments;
        DimensionInfo info;
        info.width = values[0];
        info.numDims = values[1];
        if (info.numDims > 0) {
            // The length must agree with the stated count: {6, 2, 2, 3} has n = 4 = 2 + 2 and
            // passes with width 6 and dims {2, 3}, while {6, 2, 2} is rejected.
            if (n != 2 + static_cast<size_t>(info.numDims)) return DispatchResult::kBadArguments;
            // Points into the host's array without copying, so dims is good only while that array
            // lives.
            info.dims = values + 2;
        } else if (n != 2) {
            // With a zero or negative count no dims may follow: {5, 0} passes and leaves info.dims
            // as constructed, {5, 0, 1} is rejected.
            return DispatchResult::kBadArguments;
        }
        (code == Callback::kSetInputPortDimensionInfo ? table.setInputPortDimensionInfo
                                                      : table.setOutputPortDimensionInfo)(host, port, info);
        break;
    }
    case Callback::kSetDefaultPortDataTypes: table.setDefaultPortDataTypes(host); break;
    case Callback::kSetDefaultPortDimensionInfo: table.setDefaultPortDimensionInfo(host); break;
    case Callback::kInitializeSampleTimes: table.initializeSampleTimes(host); break;
    case Callback::kSetWorkWidths: table.setWorkWidths(host); break;
    case Callback::kStart: table.start(host); break;
    case Callback::kOutputs: table.outputs(host); break;
    case Callback::kTerminate: table.terminate(host); break;
    default: return DispatchResult::kNotRegistered;
    }
    return DispatchResult::kDone;
}

}  // namespace

// The host passes the code in prhs[0], its handle in prhs[1] and, for port calls, the port and
// value in prhs[2] and prhs[3]. Each check guards the reads after it, so their order matters.
void dispatch(const abi::CallbackTable& table, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs < 1 || prhs == nullptr || !isScalarOf(prhs[0], mxINT32_CLASS)) {
        writeResult(nlhs, plhs, DispatchResult::kBadArguments);
        return;
    }
    const auto code = scalarValue<int32_t>(prhs[0]);
    // Binding needs no host handle, so it is answered before that check. It returns the table's
    // address instead of a status, so the table must outlive the host's use of it.
    if (code == abi::kBindCode) {
        if (nlhs < 1 || plhs == nullptr) return;
        plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
        if (plhs[0] != nullptr) {
            const auto address = reinterpret_cast<uint64_t>(&table);
            std::memcpy(mxGetData(plhs[0]), &address, sizeof address);
        }
        return;
    }
    // Keeps the later cast to Callback within 0 to kCallbackCount - 1.
    if (code < 0 || code >= abi::kCallbackCount) {
        writeResult(nlhs, plhs, DispatchResult::kNotRegistered);
        return;
    }
    if (nrhs < 2 || !isScalarOf(prhs[1], mxUINT64_CLASS)) {
        writeResult(nlhs, plhs, DispatchResult::kBadArguments);
        return;
    }
    auto* host = reinterpret_cast<HalHost*>(scalarValue<uint64_t>(prhs[1]));
    // Both pointers are tested before the header is read through them.
    if (host == nullptr || host->api == nullptr) {
        writeResult(nlhs, plhs, DispatchResult::kBadArguments);
        return;
    }
    // This module calls every operation of its own minor version: the host's table must have them.
    if (host->api->header.abiMajor != abi::kAbiMajor || host->api->header.abiMinor < abi::kAbiMinor ||
        host->api->header.size < sizeof(HalHostApi)) {
        // The major version must match exactly, but a newer minor is accepted: a module built for
        // minor 2 runs on a host with 3, not on one with 1.
        writeResult(nlhs, plhs, DispatchResult::kAbiMismatch);
        return;
    }
    // The callback finishes before the status array is created.
    writeResult(nlhs, plhs, call(table, static_cast<Callback>(code), HostEngine::fromAbiHandle(*host), nrhs, prhs));
}

// Either pointer may be null, and the other value is still reported.
void reportApiVersion(uint32_t* hostRelease, uint32_t* arrayApiVersion) {
    if (hostRelease != nullptr) *hostRelease = abi::kHostRelease;
    if (arrayApiVersion != nullptr) *arrayApiVersion = abi::kArrayApiVersion;
}

}  // namespace halblocks
