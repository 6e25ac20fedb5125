// A test module that breaks the host contract in the way the first byte of its dialog
// parameter selects, so the tests can prove the strict host refuses and reports each breach.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

enum Breach : uint8_t {
    kNone = 0,
    kPortOutOfRange = 1,      // sizes a port that does not exist
    kSignalOutsideStep = 2,   // asks for a signal address in mdlInitializeSampleTimes
    kDeclareAfterSizes = 3,   // declares work after size initialisation
    kAllocationKept = 4,      // keeps a block allocation after terminate
    kUserDataKept = 5,        // leaves user data set after terminate
    kArrayLeftBehind = 6,     // leaves an array alive after a callback
};

uint8_t storage[8];
void* keptAllocation = nullptr;
mxArray* keptArray = nullptr;

uint8_t breach(HostEngine& host) {
    const mxArray* param = host.dialogParam(0);
    return param != nullptr && mxGetNumberOfElements(param) > 0 ? *static_cast<const uint8_t*>(mxGetData(param)) : 0;
}

void sizes(HostEngine& host) {
    host.setNumDialogParams(1);
    if (host.dialogParamCount() != 1) return;
    if (!host.setNumInputPorts(1)) return;
    host.setInputPortWidth(0, 1);
    host.setInputPortDataType(0, kUint8);
    if (!host.setNumOutputPorts(1)) return;
    host.setOutputPortWidth(0, 1);
    host.setOutputPortDataType(0, kUint8);
    host.setNumSampleTimes(1);
    if (breach(host) == kPortOutOfRange) host.setOutputPortWidth(3, 4);
}

void sampleTimes(HostEngine& host) {
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
    if (breach(host) == kSignalOutsideStep) (void)host.inputPortSignal(0);
}

void start(HostEngine& host) {
    switch (breach(host)) {
    case kDeclareAfterSizes: host.setNumPWork(2); break;
    case kAllocationKept:
        mxFree(keptAllocation);
        keptAllocation = mxCalloc(1, 16);
        break;
    case kUserDataKept: host.setUserData(storage); break;
    case kArrayLeftBehind:
        mxDestroyArray(keptArray);
        keptArray = mxCreateString("left behind");
        break;
    default: break;
    }
}

// What the breaches kept is released when the host unloads the module.
__attribute__((destructor)) void releaseKept() {
    mxFree(keptAllocation);
    mxDestroyArray(keptArray);
}

void outputs(HostEngine&) {}
void terminate(HostEngine&) {}

constexpr abi::CallbackTable kRogueCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_rogue";
    table.initializeSizes = &sizes;
    table.initializeSampleTimes = &sampleTimes;
    table.start = &start;
    table.outputs = &outputs;
    table.terminate = &terminate;
    return table;
}();

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kRogueCallbacks)
