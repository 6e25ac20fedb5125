// A block module built against the frozen headers of module ABI 2.1 (tests/abi_v2_1/include):
// a host of a later minor version must load and run it, since minors only append entries.
// It uses a 2.1 operation (outputPortDataType) so that the older prefix of the host's table is
// exercised, and writes 2.5 to its one double output.
#include <cstring>

#include "halblocks/module_abi.hpp"

namespace {

using namespace halblocks;

// Shared by sizes() and start(), so the type declared and the type expected back cannot drift
// apart.
constexpr int32_t kDouble = 0;

void sizes(HostEngine& host) {
    host.setNumDialogParams(0);
    host.setNumInputPorts(0);
    host.setNumOutputPorts(1);
    host.setOutputPortWidth(0, 1);
    host.setOutputPortDataType(0, kDouble);
    host.setNumSampleTimes(1);
}
void sampleTimes(HostEngine& host) { host.setSampleTime(0, -1.0); }
// Reads the type back through an entry that minor 1 appended at the end of the host table. The
// error text is a literal because the host keeps the pointer after the callback returns.
void start(HostEngine& host) {
    if (host.outputPortDataType(0) != kDouble) host.setErrorStatus("out0 is not double");
}
void outputs(HostEngine& host) {
    const double value = 2.5;
    // Copies exactly one double, which matches the width and type declared in sizes().
    std::memcpy(host.outputPortSignal(0), &value, sizeof value);
}

// A constant with static storage, so the address given out by the bind call holds while the module
// stays loaded. Entries not set here stay null, and the header takes its version and size from the
// member defaults.
constexpr abi::CallbackTable kCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_abi_v2_1";
    table.initializeSizes = &sizes;
    table.initializeSampleTimes = &sampleTimes;
    table.start = &start;
    table.outputs = &outputs;
    return table;
}();

// Does not check the class; the caller must have done so.
int32_t scalarInt32(const mxArray* array) {
    int32_t value = 0;
    std::memcpy(&value, mxGetData(array), sizeof value);
    return value;
}

void writeResult(int nlhs, mxArray* plhs[], abi::DispatchResult result) {
    // With no output requested there is nowhere to put the result, so it is dropped.
    if (nlhs < 1) return;
    plhs[0] = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
    const auto value = static_cast<int32_t>(result);
    std::memcpy(mxGetData(plhs[0]), &value, sizeof value);
}

}  // namespace

// The 2.1 dispatcher, cut to the callbacks this block registers.
extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                                   const mxArray* prhs[]) {
    if (nrhs < 1 || mxGetClassID(prhs[0]) != mxINT32_CLASS) return writeResult(nlhs, plhs, abi::DispatchResult::kBadArguments);
    const int32_t code = scalarInt32(prhs[0]);
    // Handled before the second argument is looked at, since a bind call carries no instance
    // address.
    if (code == abi::kBindCode) {
        if (nlhs < 1) return;
        plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
        const auto address = reinterpret_cast<uint64_t>(&kCallbacks);
        std::memcpy(mxGetData(plhs[0]), &address, sizeof address);
        return;
    }
    if (nrhs < 2 || mxGetClassID(prhs[1]) != mxUINT64_CLASS) {
        return writeResult(nlhs, plhs, abi::DispatchResult::kBadArguments);
    }
    uint64_t address = 0;
    std::memcpy(&address, mxGetData(prhs[1]), sizeof address);
    auto* handle = reinterpret_cast<HalHost*>(address);
    // Checked before any host operation is called. With this module at 2.1, a 2.3 host with a
    // larger table passes, while 2.0 and 3.1 are refused.
    if (handle->api->header.abiMajor != abi::kAbiMajor || handle->api->header.abiMinor < abi::kAbiMinor ||
        handle->api->header.size < sizeof(HalHostApi)) {
        return writeResult(nlhs, plhs, abi::DispatchResult::kAbiMismatch);
    }
    HostEngine& host = HostEngine::fromAbiHandle(*handle);
    const auto callback = static_cast<abi::Callback>(code);
    // Also catches codes outside the enum: 50 reaches the default branch of registers() and gives
    // false, as does 1, whose table entry is null.
    if (!kCallbacks.registers(callback)) return writeResult(nlhs, plhs, abi::DispatchResult::kNotRegistered);
    switch (callback) {
    case abi::Callback::kInitializeSizes: kCallbacks.initializeSizes(host); break;
    case abi::Callback::kInitializeSampleTimes: kCallbacks.initializeSampleTimes(host); break;
    case abi::Callback::kStart: kCallbacks.start(host); break;
    case abi::Callback::kOutputs: kCallbacks.outputs(host); break;
    // A callback added to the table without a case here is reported as not registered rather than
    // as done.
    default: return writeResult(nlhs, plhs, abi::DispatchResult::kNotRegistered);
    }
    // Done means that the callback ran, not that it succeeded: an error set in start() still ends
    // here, and the host learns of it from the error status.
    writeResult(nlhs, plhs, abi::DispatchResult::kDone);
}

extern "C" __attribute__((visibility("default"))) void mexfilerequiredapiversion(uint32_t* hostRelease,
                                                                                 uint32_t* arrayApiVersion) {
    *hostRelease = abi::kHostRelease;
    *arrayApiVersion = abi::kArrayApiVersion;
}
