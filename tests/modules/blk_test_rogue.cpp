// A test module that breaks the host contract in the way the first byte of its dialog
// parameter selects, so the tests can prove the strict host refuses and reports each breach.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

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
    kInputWrite = 7,          // writes into its input in mdlOutputs
    kWritePastPort = 8,       // writes one byte past its output in mdlOutputs
    kStackErrorText = 9,      // sets its error text from a local buffer in mdlOutputs
    kLeakEveryStep = 10,      // allocates in every mdlOutputs and never frees
    kFirstStepAllocation = 11,  // allocates in its first mdlOutputs and frees at terminate: fine
    kWritePastInput = 12,     // writes one byte past its input in mdlOutputs
    kDeclareInStep = 13,      // declares work in mdlOutputs, which only size initialisation may
    kStepError = 14,          // reports an error (text in static storage) in its third mdlOutputs
    kDeclareOnNine = 15,      // declares work in mdlOutputs when its input reads 9
    kNegativeWidth = 16,      // declares its output of width -7
    kUnknownType = 17,        // declares its output of data type 99, which names no type
    kThrowInStep = 18,        // throws a std::runtime_error out of its second mdlOutputs
    kThrowIntInStart = 19,    // throws an int out of mdlStart
    kThrowInTerminate = 20,   // throws a std::logic_error out of mdlTerminate
    kDestroyParam = 21,       // destroys its dialog parameter, which the host holds, in mdlStart
    kFreeTwice = 22,          // frees one mxCalloc block twice in mdlStart
    kDestroyParamInStep = 23, // destroys its dialog parameter in its first mdlOutputs
    kSampleTimeUnset = 24,    // declares two sample times and sets one
    kWriteBeforeOutput = 26,  // writes the byte before its output in mdlOutputs
    kStartErrorNotUtf8 = 25,  // mdlStart always reports an error whose text is no UTF-8
    kExitInStart = 27,        // calls exit(0) in mdlStart
    kExitInStep = 28,         // calls exit(3) in its second mdlOutputs
    kQuickExitInStep = 29,    // calls quick_exit(0) in its second mdlOutputs
    kAbortInStep = 30,        // calls abort() in its second mdlOutputs
    kSegvInStep = 31,         // writes through a null pointer in its second mdlOutputs
    kWriteFarPastPort = 32,   // writes 64 bytes past its output in mdlOutputs, past the last guard
    kWriteSkippingGuard = 33, // declares its output of 9 bytes and writes 24 past its start, past its guard
    kWriteParamInStep = 34,   // writes into its dialog parameter (through the step table) in mdlOutputs
    kWriteParamInStart = 35,  // writes into its dialog parameter (through mxGetData) in mdlStart
    kUnderscoreExitInStep = 36,  // calls _exit(0) in its second mdlOutputs
    kUpperExitInStart = 37,   // calls _Exit(4) in mdlStart
    kWritePastPwork = 38,     // declares 2 pointer-work slots and writes a third in mdlOutputs
    kWriteBeforePwork = 39,   // declares 2 pointer-work slots and writes the one before them in mdlOutputs
    kNegativeWorkCount = 40,  // declares -3 pointer-work slots
    kUnknownComplexity = 41,  // declares its input of complexity 7, which names none
    kUnknownFrame = 42,       // declares its output's frame setting 5, which names none
    kNegativePeriod = 43,     // sets its sample time's period to -7.5
    kNanPeriod = 44,          // sets its sample time's period to NaN
    kOverrunFreedAtTerminate = 45,  // writes one byte past an 8-byte mxCalloc block in mdlStart, frees it at terminate
    kOverrunInStep = 46,      // allocates 12 bytes, writes the 13th and frees them, in mdlOutputs
};

[[maybe_unused]] int* volatile nowhere = nullptr;

uint8_t storage[8];
void* keptAllocation = nullptr;
mxArray* keptArray = nullptr;
void* stepAllocation = nullptr;
void* overrunAllocation = nullptr;
constexpr int kMaxLeaks = 4096;
void* leaks[kMaxLeaks];
int leakCount = 0;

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
    host.setNumSampleTimes(breach(host) == kSampleTimeUnset ? 2 : 1);
    if (breach(host) == kPortOutOfRange) host.setOutputPortWidth(3, 4);
    if (breach(host) == kNegativeWidth) host.setOutputPortWidth(0, -7);
    if (breach(host) == kUnknownType) host.setOutputPortDataType(0, 99);
    if (breach(host) == kWriteSkippingGuard) host.setOutputPortWidth(0, 9);
    if (breach(host) == kWritePastPwork || breach(host) == kWriteBeforePwork) host.setNumPWork(2);
    if (breach(host) == kNegativeWorkCount) host.setNumPWork(-3);
    if (breach(host) == kUnknownComplexity) host.setInputPortComplexity(0, static_cast<Complexity>(7));
    if (breach(host) == kUnknownFrame) host.setOutputPortFrameData(0, static_cast<FrameData>(5));
}

void sampleTimes(HostEngine& host) {
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
    if (breach(host) == kSignalOutsideStep) (void)host.inputPortSignal(0);
    if (breach(host) == kNegativePeriod) host.setSampleTime(0, -7.5);
    if (breach(host) == kNanPeriod) host.setSampleTime(0, __builtin_nan(""));
}

void start(HostEngine& host) {
    switch (breach(host)) {
    case kThrowIntInStart: throw 42;
    case kDestroyParam: mxDestroyArray(const_cast<mxArray*>(host.dialogParam(0))); break;
    case kFreeTwice: {
        void* block = mxCalloc(1, 8);
        mxFree(block);
        mxFree(block);
        break;
    }
    case kDeclareAfterSizes: host.setNumPWork(2); break;
    case kAllocationKept:
        mxFree(keptAllocation);
        keptAllocation = mxCalloc(1, 16);
        break;
    case kUserDataKept: host.setUserData(storage); break;
    case kStartErrorNotUtf8: host.setErrorStatus("bad \xff\xfe text"); break;
    case kExitInStart: std::exit(0);
    case kUpperExitInStart: std::_Exit(4);
    case kOverrunFreedAtTerminate:
        overrunAllocation = mxCalloc(1, 8);
        static_cast<uint8_t*>(overrunAllocation)[8] = 0x77;
        break;
    case kWriteParamInStart: static_cast<uint8_t*>(mxGetData(host.dialogParam(0)))[0] = kNone; break;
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
    for (int i = 0; i < leakCount; ++i) mxFree(leaks[i]);
}

// Reads its breach from the step table, as a block's step reads its parameter.
uint8_t stepBreach(const StepView& view) {
    return view.dialogParamCounts[0] > 0 ? *static_cast<const uint8_t*>(view.dialogParamData[0]) : 0;
}

__attribute__((noinline)) void failFromStack(HostEngine& host, uint8_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "sensor %u not ready", static_cast<unsigned>(value));
    host.setErrorStatus(text);
}

void outputs(HostEngine& host) {
    const StepView& view = host.stepView();
    auto* in = static_cast<uint8_t*>(view.inputSignals[0]);
    auto* out = static_cast<uint8_t*>(view.outputSignals[0]);
    out[0] = in[0];
    switch (stepBreach(view)) {
    case kInputWrite: in[0] = static_cast<uint8_t>(in[0] + 1); break;
    case kWritePastPort: out[1] = 0x77; break;
    case kWritePastInput: in[1] = 0x77; break;
    case kWriteBeforeOutput: out[-1] = 0x77; break;
    case kWriteFarPastPort: std::memset(out + 1, 0x5A, 64); break;
    case kWriteSkippingGuard: out[24] = 0x77; break;  // 9 bytes, 7 of padding, 8 of guard
    case kWriteParamInStep: static_cast<uint8_t*>(view.dialogParamData[0])[0] = kNone; break;
    case kOverrunInStep: {
        auto* block = static_cast<uint8_t*>(mxCalloc(3, 4));
        block[12] = 0x77;
        mxFree(block);
        break;
    }
    case kWritePastPwork: view.pwork[2] = out; break;
    case kWriteBeforePwork: view.pwork[-1] = out; break;
    case kStackErrorText: failFromStack(host, in[0]); break;
    case kLeakEveryStep:
        if (leakCount < kMaxLeaks) leaks[leakCount++] = mxCalloc(1, 8);
        break;
    case kFirstStepAllocation:
        if (stepAllocation == nullptr) stepAllocation = mxCalloc(1, 32);
        break;
    case kDeclareInStep: host.setNumPWork(2); break;
    case kDeclareOnNine:
        if (in[0] == 9) host.setNumPWork(2);
        break;
    case kStepError: {
        static int calls = 0;
        if (++calls == 3) host.setErrorStatus("sensor 7 lost");
        break;
    }
    case kDestroyParamInStep: {
        static bool done = false;
        if (!done) mxDestroyArray(const_cast<mxArray*>(host.dialogParam(0)));
        done = true;
        break;
    }
    case kThrowInStep: {
        static int calls = 0;
        if (++calls == 2) throw std::runtime_error("sensor 7 gone");
        break;
    }
    case kExitInStep:
    case kUnderscoreExitInStep:
    case kQuickExitInStep:
    case kAbortInStep:
    case kSegvInStep: {
        static int calls = 0;
        if (++calls < 2) break;
        if (stepBreach(view) == kExitInStep) std::exit(3);
        if (stepBreach(view) == kUnderscoreExitInStep) _exit(0);
        if (stepBreach(view) == kQuickExitInStep) std::quick_exit(0);
        if (stepBreach(view) == kAbortInStep) std::abort();
        *nowhere = 1;
        break;
    }
    default: break;
    }
}

void terminate(HostEngine& host) {
    mxFree(stepAllocation);
    stepAllocation = nullptr;
    mxFree(overrunAllocation);
    overrunAllocation = nullptr;
    if (breach(host) == kThrowInTerminate) throw std::logic_error("left in a bad state");
}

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
