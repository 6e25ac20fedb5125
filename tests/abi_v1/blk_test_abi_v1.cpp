// A block module built against the frozen headers of module ABI 1 (tests/abi_v1/include, the
// framework's headers before the ABI was versioned by major and minor): the host must refuse
// it by name and never call into it.
#include <cstring>

#include "halblocks/module_abi.hpp"

namespace {

using namespace halblocks;

void sizes(HostEngine& host) {
    host.setNumDialogParams(0);
    host.setNumInputPorts(0);
    host.setNumOutputPorts(0);
    host.setNumSampleTimes(1);
}
void sampleTimes(HostEngine& host) { host.setSampleTime(0, -1.0); }
void outputs(HostEngine&) {}

constexpr abi::CallbackTable kCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_abi_v1";
    table.initializeSizes = &sizes;
    table.initializeSampleTimes = &sampleTimes;
    table.outputs = &outputs;
    return table;
}();

}  // namespace

// The ABI 1 entry: the bind call hands out the table's address; any other call is not ours to test.
extern "C" __attribute__((visibility("default"))) void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                                                   const mxArray* prhs[]) {
    if (nrhs < 1 || nlhs < 1 || mxGetClassID(prhs[0]) != mxINT32_CLASS) return;
    int32_t code = 0;
    std::memcpy(&code, mxGetData(prhs[0]), sizeof code);
    if (code != abi::kBindCode) return;
    plhs[0] = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
    const auto address = reinterpret_cast<uint64_t>(&kCallbacks);
    std::memcpy(mxGetData(plhs[0]), &address, sizeof address);
}

extern "C" __attribute__((visibility("default"))) void mexfilerequiredapiversion(uint32_t* hostRelease,
                                                                                 uint32_t* arrayApiVersion) {
    *hostRelease = abi::kHostRelease;
    *arrayApiVersion = abi::kArrayApiVersion;
}
