/*
 * Drives one block of a module through its callbacks and records whatever breaks the rules as a
 * breach in the block's record. The public steps go through invoke, which sets the phase and has
 * dispatchRaw pack the arguments into arrays and call the module's single entry. Steps return true
 * only while the record holds no error, so an earlier failure keeps later ones false. A block is
 * prepared, then started, then terminated.
 */
#include "halhost/instance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "halhost/allocation_counts.hpp"
#include "halhost/host_error.hpp"
#include "halhost/mx_handle.hpp"
#include "halhost/propagation.hpp"

namespace halhost {

using halblocks::abi::Callback;
using halblocks::abi::DispatchResult;

namespace {

// Makes a row vector. A failed allocation gives a null handle, and an empty vector skips the copy.
MxPtr int32Array(const std::vector<int32_t>& values) {
    MxPtr array(mxCreateNumericMatrix(1, values.size(), mxINT32_CLASS, mxREAL));
    if (array && !values.empty()) std::memcpy(mxGetData(array.get()), values.data(), values.size() * sizeof(int32_t));
    return array;
}

// Flattens the structure for the trip through an int32 array: width first, then the number of
// dimensions, then each one. A 2x3 signal of width 6 becomes {6, 2, 2, 3}.
std::vector<int32_t> dimensionValues(const halblocks::DimensionInfo& info) {
    std::vector<int32_t> values = {info.width, info.numDims};
    for (int32_t i = 0; info.dims != nullptr && i < info.numDims; ++i) values.push_back(info.dims[i]);
    return values;
}

}  // namespace

Instance::Instance(Module& module, std::string name, const BusRegistry& buses, HostSettings settings,
                   std::vector<MxPtr> dialogParams)
    : module_(module),
      record_(std::move(name), module.name(), buses, std::move(settings), std::move(dialogParams)),
      outputs_(module.callbacks().outputs),
      update_(module.callbacks().update),
      checked_(record_.settings().checkedSteps) {}

std::vector<std::string> Instance::registeredCallbacks() const {
    std::vector<std::string> names;
    for (int32_t c = 0; c < halblocks::abi::kCallbackCount; ++c) {
        if (registers(static_cast<Callback>(c))) names.emplace_back(halblocks::abi::kCallbackNames[c]);
    }
    // Sorted by name, so the result does not depend on the numbering of the callbacks.
    std::sort(names.begin(), names.end());
    return names;
}

// Accepts any code, because dispatchRaw may be handed one outside the table.
static const char* callbackName(int32_t code) {
    return code >= 0 && code < halblocks::abi::kCallbackCount ? halblocks::abi::kCallbackNames[code] : "a call";
}

// Must be called while the exception is still being handled, since escapedExceptionText looks at
// the current one.
void Instance::exceptionEscaped(const char* callback) {
    record_.reportBreach(fmt::format("{} let a C++ exception out ({}): a block reports a failure through its error "
                                     "status and returns",
                                     callback, escapedExceptionText()));
}

// `before` and `after` are the counters on either side of one call. Allocations only add to a
// running balance that terminate judges, whereas arrays must come out even on every call, apart
// from those handed back.
void Instance::accountCall(const char* callback, CallCounts before, CallCounts after, int handedBack) {
    // What a block allocates and frees across calls is fine; what it holds after terminate is a leak.
    allocationBalance_ += static_cast<int64_t>(detail::asCount(after.allocations)) -
                          static_cast<int64_t>(detail::asCount(before.allocations));
    // With 10 arrays before, 12 after and 1 handed back, 1 was left behind. The figure is negative
    // when the callback destroyed arrays it had not made.
    const int64_t arraysLeft = static_cast<int64_t>(detail::asCount(after.arrays)) - handedBack -
                               static_cast<int64_t>(detail::asCount(before.arrays));
    if (arraysLeft != 0) record_.reportBreach(fmt::format("{} left {} array(s) behind", callback, arraysLeft));
    // Several misuses within one call give a single breach, which names the last of them.
    if (after.misuses != before.misuses) {
        record_.reportBreach(fmt::format("{} {}", callback, misuseText(detail::lastMisuse.load(std::memory_order_relaxed))));
    }
}

int32_t Instance::dispatchRaw(int32_t code, std::optional<int32_t> port, const std::vector<int32_t>& values) {
    MxPtr codeArray = int32Array({code});
    MxPtr hostArray(mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL));
    // The handle travels as a 64-bit integer, because the entry takes only arrays. The address
    // stays meaningful as the module runs in this same process.
    const auto address = reinterpret_cast<uint64_t>(&record_.engine().abiHandle());
    std::memcpy(mxGetData(hostArray.get()), &address, sizeof address);
    MxPtr portArray = port ? int32Array({*port}) : nullptr;
    MxPtr valueArray = port ? int32Array(values) : nullptr;
    const mxArray* prhs[4] = {codeArray.get(), hostArray.get(), portArray.get(), valueArray.get()};
    // The port and its values go together: without a port, `values` is ignored and the entry gets
    // two arguments.
    const int nrhs = port ? 4 : 2;
    mxArray* plhs[1] = {nullptr};

    // The call keeps the phase the host is in (tests of the dispatcher set it themselves).
    checkedCall(callbackName(code), record_.phase(), [&] {
        module_.entry()(1, plhs, nrhs, prhs);
        // Gives the number of arrays the entry handed over, which dispatchRaw then owns.
        return plhs[0] != nullptr ? 1 : 0;
    });
    // Takes ownership at once, so the array is freed on every return below.
    MxPtr result(plhs[0]);
    // A missing or misshapen result is treated as a refusal, which invoke then reports like any
    // other.
    if (!result || mxGetClassID(result.get()) != mxINT32_CLASS || mxGetNumberOfElements(result.get()) != 1) {
        return static_cast<int32_t>(DispatchResult::kBadArguments);
    }
    int32_t value = 0;
    std::memcpy(&value, mxGetData(result.get()), sizeof value);
    return value;
}

bool Instance::invoke(Callback callback, Phase phase, std::optional<int32_t> port, const std::vector<int32_t>& values) {
    // A callback the module does not register is no failure; the answer is then just whether an
    // error already stands.
    if (!registers(callback)) return !record_.hasError();
    const auto code = static_cast<int32_t>(callback);
    record_.trace(fmt::format("-> {}{}", halblocks::abi::kCallbackNames[code],
                              port ? fmt::format("(port {})", *port) : std::string()));
    // dispatchRaw runs the call under the record's current phase, so it must be set before and
    // returned to idle after.
    record_.setPhase(phase);
    const int32_t result = dispatchRaw(code, port, values);
    record_.setPhase(Phase::kIdle);
    if (result == static_cast<int32_t>(DispatchResult::kAbiMismatch)) {
        record_.reportBreach(fmt::format("the module refused {}: this host's module ABI is not the one it was built "
                                         "for",
                                         halblocks::abi::kCallbackNames[code]));
    } else if (result != static_cast<int32_t>(DispatchResult::kDone)) {
        record_.reportBreach(fmt::format("the module refused {} (dispatch result {})",
                                         halblocks::abi::kCallbackNames[code], result));
    }
    return !record_.hasError();
}

bool Instance::initializeSizes() { return invoke(Callback::kInitializeSizes, Phase::kInitializeSizes); }
bool Instance::checkParameters() { return invoke(Callback::kCheckParameters, Phase::kCheckParameters); }

// Asks the block whether it accepts its parameters and leaves the record's error texts as they
// were. Empty means accepted, or not asked because the callback is missing or the parameter counts
// differ.
std::optional<std::string> Instance::parameterRefusal() {
    if (!registers(Callback::kCheckParameters) || record_.declaredDialogParams() != record_.dialogParamCount()) {
        return std::nullopt;
    }
    const std::string failure = record_.errorText();
    const std::string breach = record_.breachError();
    // An error already on record would make invoke return false and pass for a refusal, so it is
    // set aside first.
    record_.clearError();
    const bool accepted = checkParameters();
    // Read before the restore, which puts the earlier texts back in its place.
    const std::string refusal = record_.errorText();
    record_.restoreErrorText(failure, breach);
    if (accepted) return std::nullopt;
    return refusal;
}

bool Instance::setInputPortDataType(int32_t port, int32_t type) {
    return invoke(Callback::kSetInputPortDataType, Phase::kPropagation, port, {type});
}
bool Instance::setOutputPortDataType(int32_t port, int32_t type) {
    return invoke(Callback::kSetOutputPortDataType, Phase::kPropagation, port, {type});
}
bool Instance::setDefaultPortDataTypes() { return invoke(Callback::kSetDefaultPortDataTypes, Phase::kPropagation); }
bool Instance::setInputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info) {
    return invoke(Callback::kSetInputPortDimensionInfo, Phase::kPropagation, port, dimensionValues(info));
}
bool Instance::setOutputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info) {
    return invoke(Callback::kSetOutputPortDimensionInfo, Phase::kPropagation, port, dimensionValues(info));
}
bool Instance::setDefaultPortDimensionInfo() {
    return invoke(Callback::kSetDefaultPortDimensionInfo, Phase::kPropagation);
}
bool Instance::initializeSampleTimes() {
    if (!invoke(Callback::kInitializeSampleTimes, Phase::kInitializeSampleTimes)) return false;
    // A declared sample time left unset would run at a period nobody chose.
    const auto& times = record_.sampleTimes();
    for (size_t i = 0; i < times.size(); ++i) {
        // Default inheritance covers all the sample times at once, so none has to be set singly.
        if (times[i].periodSet || record_.usesDefaultSampleTimeInheritance()) continue;
        record_.reportBreach(fmt::format("mdlInitializeSampleTimes left sample time {} of the {} declared unset: set "
                                         "each with setSampleTime, or declare fewer with setNumSampleTimes",
                                         i, times.size()));
        // The first one left unset is reported, and one breach is enough to fail the step.
        break;
    }
    return !record_.hasError();
}
bool Instance::setWorkWidths() { return invoke(Callback::kSetWorkWidths, Phase::kSetWorkWidths); }

bool Instance::start() {
    // Set before the callback runs, so it stays true even when mdlStart fails.
    started_ = true;
    return invoke(Callback::kStart, Phase::kStart);
}

bool Instance::prepare(const std::vector<std::pair<PortRef, int32_t>>& widths) {
    if (!settleAlone(*this, widths)) return false;
    // Simulation mode 1, which the trace calls "sizes", gets no buffers.
    if (record_.settings().simulationMode != 1) record_.allocateBuffers();
    return true;
}

bool Instance::prepareAndStart(const std::vector<std::pair<PortRef, int32_t>>& widths) {
    return prepare(widths) && start();
}

bool Instance::terminate() {
    // The result is ignored on purpose: the checks for leftovers below must run even when the
    // callback fails.
    invoke(Callback::kTerminate, Phase::kTerminate);
    started_ = false;
    if (record_.userData() != nullptr) record_.reportBreach("user data left set after mdlTerminate");
    // Unchecked steps are not accounted, so the balance is known only when every call was checked.
    if (checked_ && allocationBalance_ != 0) {
        record_.reportBreach(fmt::format("{} block allocation(s) left behind after mdlTerminate", allocationBalance_));
        // Cleared once reported, so a second terminate does not report the same allocations again.
        allocationBalance_ = 0;
    }
    return !record_.hasError();
}

}  // namespace halhost
