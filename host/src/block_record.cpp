/*
 * Keeps the host's side of one block: a module calls through a C table whose entries convert the
 * arguments and land in a BlockRecord method. A setter checks the phase, then index and value,
 * stores the setting and records the call; a violation becomes a breach, and in strict mode the
 * block's error. Once widths and types are settled, allocateBuffers lays the ports into one
 * guarded arena, and connectInput may point an input at another buffer. layoutChecks lists the
 * memory a call must leave alone, and reportBufferBreaches compares it with its copy to name what
 * was overwritten.
 */
#include "halhost/block_record.hpp"

#include <fmt/format.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "halblocks/data_types.hpp"
#include "halblocks/module_abi.hpp"
#include "halhost/allocation_counts.hpp"
#include "halhost/array_layout.hpp"
#include "halhost/host_error.hpp"
#include "halhost/input_file.hpp"
#include "halhost/limits.hpp"
#include "host_call_trace.hpp"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro under AddressSanitizer, Clang answers through __has_feature. That second
// test is nested because a compiler without __has_feature could not parse it within the same
// condition.
#define HALHOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALHOST_ASAN 1
#endif
#endif
#if HALHOST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace halhost {

using halblocks::Complexity;
using halblocks::DimensionInfo;
using halblocks::FrameData;

namespace {

const char* frameName(FrameData frame) {
    switch (frame) {
    case FrameData::kNo: return "no";
    case FrameData::kYes: return "yes";
    default: return "inherited";
    }
}

// A shape for messages: dimensions 2 and 3 with width 6 give "{width 6, dims 2 [2,3]}". Doubled
// braces in the format print as single ones. With a null list the brackets stay empty, whatever
// numDims says.
std::string dimsText(const DimensionInfo& info) {
    std::string dims;
    for (int32_t i = 0; info.dims != nullptr && i < info.numDims; ++i) {
        if (i > 0) dims += ',';
        dims += std::to_string(info.dims[i]);
    }
    return fmt::format("{{width {}, dims {} [{}]}}", info.width, info.numDims, dims);
}


// ---- The C table over a record ----
//
// Each entry turns the C arguments into the record's C++ ones (int32_t truth values and
// codes, HalDimensionInfo) and calls the record's method of the same name.
template <typename T>
struct CArg {
    using type = T;
    // The general case passes a value through unchanged. The specialisations below replace the
    // type that crosses the C boundary, so a parameter type without a plain C form needs one of
    // its own.
    static T in(T value) { return value; }
    static T out(T value) { return value; }
};
template <>
struct CArg<void> {
    using type = void;
};
template <>
struct CArg<bool> {
    using type = int32_t;
    // Any non-zero value from C counts as true, while the way out gives exactly 1 or 0.
    static bool in(int32_t value) { return value != 0; }
    static int32_t out(bool value) { return value ? 1 : 0; }
};
template <>
struct CArg<Complexity> {
    using type = int32_t;
    // The cast checks nothing: a code such as 7 reaches the setter as it is, and codeAllowed
    // refuses it there where the setter asks it. There is no way out, so a table entry that
    // returned a Complexity would not compile.
    static Complexity in(int32_t value) { return static_cast<Complexity>(value); }
};
template <>
struct CArg<FrameData> {
    using type = int32_t;
    static FrameData in(int32_t value) { return static_cast<FrameData>(value); }
    static int32_t out(FrameData value) { return static_cast<int32_t>(value); }
};
template <>
struct CArg<const DimensionInfo&> {
    using type = const HalDimensionInfo*;
    // Only the pointer to the dimension list is copied, so the module's list has to stay valid for
    // the length of the call; setDimensions copies what it keeps.
    static DimensionInfo in(const HalDimensionInfo* info) {
        DimensionInfo d;
        if (info != nullptr) {
            d.width = info->width;
            d.numDims = info->numDims;
            d.dims = info->dims;
        } else {
            d.numDims = 1;  // a dimension list without its list: refused by the record
        }
        return d;
    }
};

template <typename R, typename... P>
struct Forward {
    template <typename Call>
    static auto call(Call&& call) {
        // The result of a void call cannot be handed to CArg<R>::out as an argument, so methods
        // that return nothing take a branch of their own.
        if constexpr (std::is_void_v<R>) {
            call();
        } else {
            return CArg<R>::out(call());
        }
    }
};

// Only the specialisations for const and non-const member functions of BlockRecord have a body;
// any other template argument fails to compile.
template <auto Method>
struct Entry;
template <typename R, typename... P, R (BlockRecord::*Method)(P...)>
struct Entry<Method> {
    // The C function for one method. `host` is the BlockRecord pointer given to the engine beside
    // the table. The parameter types follow from the method's signature through CArg: bool
    // f(int32_t, bool) gets the C form int32_t (void*, int32_t, int32_t).
    static typename CArg<R>::type call(void* host, typename CArg<P>::type... args) {
        return Forward<R>::call([&] { return (static_cast<BlockRecord*>(host)->*Method)(CArg<P>::in(args)...); });
    }
};
template <typename R, typename... P, R (BlockRecord::*Method)(P...) const>
struct Entry<Method> {
    static typename CArg<R>::type call(void* host, typename CArg<P>::type... args) {
        return Forward<R>::call(
            [&] { return (static_cast<const BlockRecord*>(host)->*Method)(CArg<P>::in(args)...); });
    }
};
// Ties a table field to the method of the same name. A field whose C signature differs from the
// one Entry derives is a compile error, so a changed method cannot silently disagree with the
// table.
#define HALHOST_ENTRY(name) api.name = &Entry<&BlockRecord::name>::call

// Built once. The braces zero the table first, so a field without an assignment below would be
// null, and the header carries the ABI version and the table's size.
const HalHostApi kHostApi = [] {
    HalHostApi api{};
    api.header = {HALBLOCKS_MODULE_ABI_MAJOR, HALBLOCKS_MODULE_ABI_MINOR, sizeof(HalHostApi), 0};
    HALHOST_ENTRY(setNumDialogParams);
    HALHOST_ENTRY(setNumContStates);
    HALHOST_ENTRY(setNumDiscStates);
    HALHOST_ENTRY(setNumSampleTimes);
    HALHOST_ENTRY(setNumRWork);
    HALHOST_ENTRY(setNumIWork);
    HALHOST_ENTRY(setNumPWork);
    HALHOST_ENTRY(setNumModes);
    HALHOST_ENTRY(setNumNonsampledZCs);
    HALHOST_ENTRY(setInputPortWidth);
    HALHOST_ENTRY(setInputPortDataType);
    HALHOST_ENTRY(setInputPortComplexity);
    HALHOST_ENTRY(setInputPortDirectFeedthrough);
    HALHOST_ENTRY(setInputPortRequiredContiguous);
    HALHOST_ENTRY(setInputPortFrameData);
    HALHOST_ENTRY(setOutputPortWidth);
    HALHOST_ENTRY(setOutputPortDataType);
    HALHOST_ENTRY(setOutputPortComplexity);
    HALHOST_ENTRY(setOutputPortFrameData);
    HALHOST_ENTRY(setSampleTime);
    HALHOST_ENTRY(setOffsetTime);
    HALHOST_ENTRY(useDefaultSampleTimeInheritance);
    HALHOST_ENTRY(setOptions);
    HALHOST_ENTRY(setGeneratedInVersion);
    HALHOST_ENTRY(setArrayLayoutForCodeGen);
    HALHOST_ENTRY(setOperatingPointCompliance);
    HALHOST_ENTRY(setDWorkWidth);
    HALHOST_ENTRY(setDWorkDataType);
    HALHOST_ENTRY(setDWorkComplexity);
    HALHOST_ENTRY(setDWorkName);
    HALHOST_ENTRY(setDWorkUsage);
    HALHOST_ENTRY(setBusOutputObjectName);
    HALHOST_ENTRY(setBusOutputAsStruct);
    HALHOST_ENTRY(setBusInputAsStruct);
    // A span has no C form, so this entry is written by hand. A null list or a negative count
    // gives an empty span, which the method then compares with the declared number of parameters
    // like any other.
    api.registerTunableParamsAsRunTimeParams = [](void* host, const char* const* names, int32_t count) {
        static_cast<BlockRecord*>(host)->registerTunableParamsAsRunTimeParams(
            std::span<const char* const>(names, names == nullptr ? 0 : static_cast<size_t>(std::max(count, 0))));
    };
    HALHOST_ENTRY(setUserData);
    HALHOST_ENTRY(setNumInputPorts);
    HALHOST_ENTRY(setNumOutputPorts);
    HALHOST_ENTRY(setNumDWork);
    HALHOST_ENTRY(numDWork);
    HALHOST_ENTRY(dialogParamCount);
    HALHOST_ENTRY(dialogParam);
    HALHOST_ENTRY(registerTypeFromNamedObject);
    HALHOST_ENTRY(dataTypeId);
    HALHOST_ENTRY(dataTypeSize);
    HALHOST_ENTRY(busElementOffset);
    HALHOST_ENTRY(inputPortWidth);
    HALHOST_ENTRY(outputPortWidth);
    HALHOST_ENTRY(inputPortNumDimensions);
    HALHOST_ENTRY(outputPortNumDimensions);
    HALHOST_ENTRY(inputPortFrameData);
    HALHOST_ENTRY(outputPortFrameData);
    HALHOST_ENTRY(setInputPortDimensionInfo);
    HALHOST_ENTRY(setOutputPortDimensionInfo);
    HALHOST_ENTRY(inputPortSignal);
    HALHOST_ENTRY(outputPortSignal);
    HALHOST_ENTRY(pwork);
    HALHOST_ENTRY(userData);
    HALHOST_ENTRY(setErrorStatus);
    HALHOST_ENTRY(errorStatus);
    HALHOST_ENTRY(simulationMode);
    HALHOST_ENTRY(codeGenerationKind);
    HALHOST_ENTRY(enclosingSimulationFlag);
    HALHOST_ENTRY(modelName);
    HALHOST_ENTRY(callHostFunctionWithTrap);
    HALHOST_ENTRY(inputPortDataType);
    HALHOST_ENTRY(outputPortDataType);
    HALHOST_ENTRY(nestedCallback);
    return api;
}();
#undef HALHOST_ENTRY

// True when `text` lies in the stack frames of the call in progress: below the host's calling
// frame and at or above this function's own frame (the stack grows down), or in the fake
// stack where AddressSanitizer keeps the frames it watches.
__attribute__((noinline)) bool inCallStack(const char* text, const void* callerFrame) {
    // The function must not be inlined, or frame 0 below would be the caller's frame and the lower
    // bound would be wrong. Without a caller frame there is no call to judge, so the answer is
    // false.
    if (text == nullptr || callerFrame == nullptr) return false;
#if HALHOST_ASAN
    // Under AddressSanitizer a local variable may live in the fake stack, outside the address
    // range tested below, so this is asked first.
    if (__asan_addr_is_in_fake_stack(__asan_get_current_fake_stack(), const_cast<char*>(text), nullptr, nullptr) !=
        nullptr) {
        return true;
    }
#endif
    // Compared as integers, because the order of pointers into unrelated objects is not something
    // the language promises. With `here` at 0x1000 and the caller's frame at 0x2000, a text at
    // 0x1800 belongs to the call and one at 0x2000 does not.
    const auto at = reinterpret_cast<uintptr_t>(text);
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return at >= here && at < reinterpret_cast<uintptr_t>(callerFrame);
}

// Written after every port buffer (BlockRecord::kGuardByte); a module that writes past its port changes it.
static_assert(BlockRecord::kGuardWord == 0x0101010101010101u * static_cast<uint64_t>(BlockRecord::kGuardByte));

// A wide port's buffers are touched a page at a time on first use; huge pages make that a few
// hundred faults instead of tens of thousands.  Only a hint: the kernel may decline it.
void adviseHugePages(std::byte* bytes, size_t size) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    // Four huge pages are 8 MiB; anything smaller is left alone.
    if (size < 4 * kHuge) return;
    // The start is rounded up and the end down to 2 MiB, so that only whole huge pages inside the
    // buffer are advised and never its neighbours. A buffer of 9 MiB that starts at 3 MiB is
    // advised from 4 to 12 MiB.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bytes) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size) & ~(kHuge - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

const HalHostApi& hostApi() { return kHostApi; }

const char* phaseName(Phase phase) {
    switch (phase) {
    case Phase::kIdle: return "between callbacks";
    case Phase::kInitializeSizes: return "mdlInitializeSizes";
    case Phase::kCheckParameters: return "mdlCheckParameters";
    case Phase::kPropagation: return "port propagation";
    case Phase::kInitializeSampleTimes: return "mdlInitializeSampleTimes";
    case Phase::kSetWorkWidths: return "mdlSetWorkWidths";
    case Phase::kStart: return "mdlStart";
    case Phase::kOutputs: return "mdlOutputs";
    case Phase::kTerminate: return "mdlTerminate";
    case Phase::kCount: break;
    }
    return "?";
}

namespace {
// Taken by the constructor and the destructor while they change the list. The list is linked
// through the records themselves, and liveRecords is its head, the record built last.
std::mutex liveRecordsMutex;
BlockRecord* liveRecords = nullptr;
}  // namespace

BlockRecord::BlockRecord(std::string instanceName, std::string blockName, const BusRegistry& buses,
                         HostSettings settings, std::vector<MxPtr> dialogParams)
    : instanceName_(std::move(instanceName)),
      blockName_(std::move(blockName)),
      buses_(buses),
      settings_(std::move(settings)),
      dialogParams_(std::move(dialogParams)),
      engine_(&hostApi(), this) {
    // Each parameter gets a hold, so isHeld can tell the library that it is the host's when a
    // module tries to destroy it. The raw pointers are kept beside the owners in the same order.
    for (const auto& p : dialogParams_) {
        dialogParamView_.push_back(p.get());
        holdArray(p.get());
    }
    // The view has to come first: layoutChecks reads the data pointers that refreshView collects.
    refreshView();
    layoutChecks();  // the dialog parameters are watched from the first call on
    // From here on recordInCall can find the record. The engine and the neighbours in the list
    // keep its address, so a record has to stay where it was built.
    const std::lock_guard<std::mutex> lock(liveRecordsMutex);
    liveNext_ = liveRecords;
    if (liveNext_ != nullptr) liveNext_->livePrevious_ = this;
    liveRecords = this;
}

BlockRecord::~BlockRecord() {
    // The holds are dropped before the members are destroyed, so that the arrays no longer count
    // as held when their owners give them up.
    for (const auto& p : dialogParams_) releaseArray(p.get());
    const std::lock_guard<std::mutex> lock(liveRecordsMutex);
    // A record without a predecessor is the head of the list, so the head moves on instead.
    if (livePrevious_ != nullptr) {
        livePrevious_->liveNext_ = liveNext_;
    } else {
        liveRecords = liveNext_;
    }
    if (liveNext_ != nullptr) liveNext_->livePrevious_ = livePrevious_;
}

const BlockRecord* BlockRecord::recordInCall() noexcept {
    // The first record in a phase that is not resting is the answer at once. A resting record
    // counts only when it is the stepping one, and only after the whole list has shown no active
    // record.
    const BlockRecord* const stepping = steppingRecord;
    const BlockRecord* resting = nullptr;
    for (const BlockRecord* r = liveRecords; r != nullptr; r = r->liveNext_) {
        if (r->phase_ == Phase::kIdle) continue;
        if (!r->resting_) return r;
        if (r == stepping) resting = r;
    }
    return resting;
}

void BlockRecord::setTraceSink(TraceSink sink) {
    // The sink is stored before the table is chosen, because traceCalls looks at it. An empty sink
    // brings the plain table back.
    trace_ = std::move(sink);
    traceCalls(static_cast<bool>(trace_));
}

void BlockRecord::traceCalls(bool on) {
    // A test's scripted table stays: only the host's own tables are swapped.
    const HalHostApi*& api = engine_.abiHandle().api;
    if (api == &hostApi() || api == &tracedHostApi()) api = on && trace_ ? &tracedHostApi() : &hostApi();
}

void BlockRecord::trace(const std::string& line) const {
    if (trace_) trace_(fmt::format("{}: {}", instanceName_, line));
}

void BlockRecord::traceCall(const std::string& call) const {
    if (!trace_) return;
    // The parts are the instance, the callback, a nested callback if there is one, and the call:
    // "imu: mdlStart: pwork()". When no callback is set, the name of the phase stands in for it.
    trace_(fmt::format("{}: {}{}{}: {}", instanceName_, callback_ != nullptr ? callback_ : phaseName(phase_),
                       nested_ != nullptr ? " > " : "", nested_ != nullptr ? nested_ : "", call));
}

void BlockRecord::nestedCallback(int32_t callback, bool begins) {
    // The code comes from the module and indexes a table of names, so both ends of the range are
    // checked before it is used.
    if (callback < 0 || callback >= halblocks::abi::kCallbackCount) {
        reportBreach(fmt::format("nestedCallback with call code {}, which names no callback", callback));
        return;
    }
    // Holds one level only: a second begin replaces the first name, and an end clears it whatever
    // its code is.
    nested_ = begins ? halblocks::abi::kCallbackNames[callback] : nullptr;
}

void BlockRecord::breach(const std::string& what) const {
    // Notes the breach in the list and the trace in either mode, without failing the block;
    // reportBreach adds the failing.
    breaches_.push_back(what);
    traceCall("host contract breach: " + what);
}

void BlockRecord::reportBreach(const std::string& what) {
    breach(what);
    // Only the first failure becomes the error. A later breach is still listed, but does not
    // replace the text that explains the first. breachError_ is set together with the error, which
    // is how failureLine tells a breach from an error the block itself reported.
    if (settings_.strict && !error_) {
        error_ = fmt::format("{} ({}) broke the host contract: {}", instanceName_, blockName_, what);
        breachError_ = what;
        watch_->errorRaised = true;
    }
}

std::string BlockRecord::failureLine(const std::string& label, const std::string& during) const {
    if (!breachError_.empty() && error_) return fmt::format("{} broke the host contract in {}: {}", label, during, breachError_);
    return fmt::format("{} reported an error in {}: {}", label, during, errorText());
}

bool BlockRecord::allowed(HostOperation operation) const {
    const PhaseRule& rule = phaseRule(operation);
    // The mask has one bit for each phase in which the operation may run. The loop below is
    // reached only on a violation and spells those phases out for the message.
    if ((rule.allowed & bit(phase_)) != 0) return true;
    std::string allowedPhases;
    for (auto p = static_cast<unsigned>(Phase::kIdle); p < static_cast<unsigned>(Phase::kCount); ++p) {
        if ((rule.allowed & bit(static_cast<Phase>(p))) == 0) continue;
        allowedPhases += (allowedPhases.empty() ? "" : ", ") + std::string(phaseName(static_cast<Phase>(p)));
    }
    // Queries are const, yet a breach has to reach the error and the watch, hence the cast.
    const_cast<BlockRecord*>(this)->reportBreach(
        fmt::format("{} called in {} (allowed only in {})", rule.operation, phaseName(phase_), allowedPhases));
    // In lenient mode the call is reported and still goes ahead; in strict mode the caller has to
    // drop it. The checks of index and value below differ: they refuse in both modes.
    return !settings_.strict;
}

bool BlockRecord::portInRange(const char* operation, bool input, int32_t port) const {
    // With no ports declared the count is 0 and every index is refused. Once this returns true,
    // the caller may index the port list without a further check.
    const auto count = static_cast<int32_t>(input ? inputs_.size() : outputs_.size());
    if (port >= 0 && port < count) return true;
    const_cast<BlockRecord*>(this)->reportBreach(fmt::format("{} on {} port {}, but the block has {} {} port(s)",
                                                             operation, input ? "input" : "output", port, count,
                                                             input ? "input" : "output"));
    return false;  // never applied: there is no such port
}

bool BlockRecord::dworkInRange(const char* operation, int32_t index) const {
    // Refused in lenient mode too, since the setters index dwork_ straight after this check.
    if (index >= 0 && index < static_cast<int32_t>(dwork_.size())) return true;
    const_cast<BlockRecord*>(this)->reportBreach(
        fmt::format("{} on data work record {}, but the block declared {}", operation, index, dwork_.size()));
    return false;
}

bool BlockRecord::widthAllowed(const char* operation, int32_t index, int32_t width) {
    // A width of 0 is valid and -1 leaves it open. Anything lower, such as -2, is refused in both
    // modes, so the width setters never store it.
    if (width >= 0 || width == -1) return true;
    reportBreach(fmt::format("{}({}, {}): a width is a count of 0 or more, or -1 (dynamically sized)", operation,
                             index, width));
    return false;
}

bool BlockRecord::countAllowed(const char* operation, int32_t count) {
    if (count >= -1) return true;
    reportBreach(fmt::format("{}({}): a count is 0 or more, or -1 (dynamically sized)", operation, count));
    return false;
}

bool BlockRecord::codeAllowed(const char* operation, int32_t index, int32_t code, const char* what) {
    if (code >= -1 && code <= 1) return true;
    reportBreach(fmt::format("{}({}, {}): no such {} (-1 inherited, 0 no, 1 yes)", operation, index, code, what));
    return false;
}

bool BlockRecord::typeAllowed(const char* operation, int32_t index, int32_t typeId) {
    // An open type passes. Any other id must have a size: dataTypeSize looks among the built-in
    // types first, then among the buses, and gives -1 for an id it does not know.
    if (typeId == halblocks::kDynamicType || dataTypeSize(typeId) > 0) return true;
    reportBreach(fmt::format("{}({}, {}): no such data type (a built-in type's id 0 to 8, a bus type's id from "
                             "registerTypeFromNamedObject, or -1 to inherit)",
                             operation, index, typeId));
    return false;
}

void BlockRecord::replaceDialogParam(int32_t index, MxPtr value) {
    // The order matters. The old array is released before the assignment gives it up, so it is not
    // held any more when its owner lets go of it. View and checks are rebuilt last, because both
    // still hold raw pointers into the old array.
    holdArray(value.get());
    releaseArray(dialogParams_.at(static_cast<size_t>(index)).get());
    dialogParams_.at(static_cast<size_t>(index)) = std::move(value);
    dialogParamView_.at(static_cast<size_t>(index)) = dialogParams_[static_cast<size_t>(index)].get();
    refreshView();
    layoutChecks();
}

void BlockRecord::refreshView() {
    // The view holds raw pointers into these vectors, and refilling a vector may move its storage.
    // Whatever changes signals, widths, pointer work or parameters therefore has to call this
    // afterwards.
    dialogParamData_.clear();
    dialogParamCounts_.clear();
    for (const mxArray* p : dialogParamView_) {
        dialogParamData_.push_back(mxGetData(p));
        dialogParamCounts_.push_back(static_cast<int32_t>(mxGetNumberOfElements(p)));
    }
    view().inputSignals = inputSignals_.data();
    view().outputSignals = outputSignals_.data();
    view().inputWidths = inputWidths_.data();
    view().outputWidths = outputWidths_.data();
    view().pwork = pwork_;
    view().userData = userData_;
    view().dialogParams = dialogParamView_.data();
    view().dialogParamData = dialogParamData_.data();
    view().dialogParamCounts = dialogParamCounts_.data();
}

// ---- Counts and settings ----

#define HALHOST_COUNT_SETTER(method, field)                                  \
    void BlockRecord::method(int32_t count) {                                \
        if (!allowed(HostOperation::method) || !countAllowed(#method, count)) return; \
        field = count;                                                       \
        record(#method "({})", count);                                      \
    }
// Each setter made here checks phase and count before it stores anything, and records the call
// only when it has been applied. A count of -1 is stored as it is.
HALHOST_COUNT_SETTER(setNumContStates, numContStates_)
HALHOST_COUNT_SETTER(setNumDiscStates, numDiscStates_)
HALHOST_COUNT_SETTER(setNumRWork, numRWork_)
HALHOST_COUNT_SETTER(setNumIWork, numIWork_)
HALHOST_COUNT_SETTER(setNumPWork, numPWork_)
HALHOST_COUNT_SETTER(setNumModes, numModes_)
HALHOST_COUNT_SETTER(setNumNonsampledZCs, numNonsampledZCs_)
#undef HALHOST_COUNT_SETTER

void BlockRecord::setNumDialogParams(int32_t count) {
    if (!allowed(HostOperation::setNumDialogParams)) return;
    // registerTunableParamsAsRunTimeParams compares its names with this number. It is what the
    // block declares; dialogParamCount gives what the block was handed.
    declaredDialogParams_ = count;
    record("setNumDialogParams({})", count);
}

void BlockRecord::setNumSampleTimes(int32_t count) {
    if (!allowed(HostOperation::setNumSampleTimes)) return;
    numSampleTimes_ = count;
    // A second call starts over and loses the periods and offsets set before. A count of -1 leaves
    // the list empty, so setSampleTime then finds no valid index.
    sampleTimes_.assign(static_cast<size_t>(std::max(count, 0)), SampleTime{});
    record("setNumSampleTimes({})", count);
}

bool BlockRecord::setNumInputPorts(int32_t count) {
    if (!allowed(HostOperation::setNumInputPorts)) return false;
    record("setNumInputPorts({})", count);
    // A negative count is recorded but changes no port. Any other count gives every port its
    // defaults again, on a second call too, so the settings of a port have to follow this call.
    if (count < 0) return false;
    inputs_.assign(static_cast<size_t>(count), PortRecord{});
    return true;
}

bool BlockRecord::setNumOutputPorts(int32_t count) {
    if (!allowed(HostOperation::setNumOutputPorts)) return false;
    record("setNumOutputPorts({})", count);
    if (count < 0) return false;
    outputs_.assign(static_cast<size_t>(count), PortRecord{});
    return true;
}

bool BlockRecord::setNumDWork(int32_t count) {
    if (!allowed(HostOperation::setNumDWork)) return false;
    record("setNumDWork({})", count);
    if (count < 0) return false;
    // As with the ports, declaring again resets every data work record.
    dwork_.assign(static_cast<size_t>(count), DWorkRecord{});
    return true;
}

void BlockRecord::setOptions(uint32_t options) {
    if (!allowed(HostOperation::setOptions)) return;
    options_ = options;
    // Printed as 0x and eight digits: options 5 show as 0x00000005.
    record("setOptions({:#010x})", options);
}

void BlockRecord::setGeneratedInVersion(const char* version) {
    if (!allowed(HostOperation::setGeneratedInVersion)) return;
    // Null is stored as an empty text, which still counts as a version having been set.
    version_ = version == nullptr ? std::string() : std::string(version);
    record("setGeneratedInVersion(\"{}\")", *version_);
}

void BlockRecord::setArrayLayoutForCodeGen(int32_t layout) {
    if (!allowed(HostOperation::setArrayLayoutForCodeGen)) return;
    arrayLayout_ = layout;
    record("setArrayLayoutForCodeGen({})", layout);
}

void BlockRecord::setOperatingPointCompliance(int32_t compliance) {
    if (!allowed(HostOperation::setOperatingPointCompliance)) return;
    operatingPointCompliance_ = compliance;
    record("setOperatingPointCompliance({})", compliance);
}

// ---- Ports ----

void BlockRecord::setInputPortWidth(int32_t port, int32_t width) {
    // The checks run from left to right and stop at the first refusal: phase, port, value. The
    // port has to be checked before the list is indexed. The other port setters keep the same
    // order.
    if (!allowed(HostOperation::setInputPortWidth) || !portInRange("setInputPortWidth", true, port) ||
        !widthAllowed("setInputPortWidth", port, width)) return;
    inputs_[static_cast<size_t>(port)].width = width;
    // A width set this way does not leave the shape open; setDimensions does so for a positive
    // width that comes without dimensions.
    inputs_[static_cast<size_t>(port)].shapeOpen = false;
    record("setInputPortWidth({}, {})", port, width);
}

void BlockRecord::setOutputPortWidth(int32_t port, int32_t width) {
    if (!allowed(HostOperation::setOutputPortWidth) || !portInRange("setOutputPortWidth", false, port) ||
        !widthAllowed("setOutputPortWidth", port, width)) return;
    outputs_[static_cast<size_t>(port)].width = width;
    outputs_[static_cast<size_t>(port)].shapeOpen = false;
    record("setOutputPortWidth({}, {})", port, width);
}

void BlockRecord::setInputPortDataType(int32_t port, int32_t typeId) {
    if (!allowed(HostOperation::setInputPortDataType) || !portInRange("setInputPortDataType", true, port) ||
        !typeAllowed("setInputPortDataType", port, typeId)) return;
    inputs_[static_cast<size_t>(port)].type = typeId;
    record("setInputPortDataType({}, {})", port, typeId);
}

void BlockRecord::setOutputPortDataType(int32_t port, int32_t typeId) {
    if (!allowed(HostOperation::setOutputPortDataType) || !portInRange("setOutputPortDataType", false, port) ||
        !typeAllowed("setOutputPortDataType", port, typeId)) return;
    outputs_[static_cast<size_t>(port)].type = typeId;
    record("setOutputPortDataType({}, {})", port, typeId);
}

void BlockRecord::setInputPortComplexity(int32_t port, Complexity complexity) {
    if (!allowed(HostOperation::setInputPortComplexity) || !portInRange("setInputPortComplexity", true, port) ||
        !codeAllowed("setInputPortComplexity", port, static_cast<int32_t>(complexity), "complexity")) return;
    inputs_[static_cast<size_t>(port)].complexity = complexity;
    record("setInputPortComplexity({}, {})", port, static_cast<int>(complexity));
}

void BlockRecord::setOutputPortComplexity(int32_t port, Complexity complexity) {
    if (!allowed(HostOperation::setOutputPortComplexity) || !portInRange("setOutputPortComplexity", false, port) ||
        !codeAllowed("setOutputPortComplexity", port, static_cast<int32_t>(complexity), "complexity")) return;
    outputs_[static_cast<size_t>(port)].complexity = complexity;
    record("setOutputPortComplexity({}, {})", port, static_cast<int>(complexity));
}

void BlockRecord::setInputPortDirectFeedthrough(int32_t port, bool direct) {
    if (!allowed(HostOperation::setInputPortDirectFeedthrough) || !portInRange("setInputPortDirectFeedthrough", true, port)) return;
    inputs_[static_cast<size_t>(port)].directFeedthrough = direct;
    record("setInputPortDirectFeedthrough({}, {})", port, direct ? 1 : 0);
}

void BlockRecord::setInputPortRequiredContiguous(int32_t port, bool contiguous) {
    if (!allowed(HostOperation::setInputPortRequiredContiguous) ||
        !portInRange("setInputPortRequiredContiguous", true, port)) return;
    inputs_[static_cast<size_t>(port)].contiguous = contiguous;
    record("setInputPortRequiredContiguous({}, {})", port, contiguous ? 1 : 0);
}

void BlockRecord::setInputPortFrameData(int32_t port, FrameData frame) {
    if (!allowed(HostOperation::setInputPortFrameData) || !portInRange("setInputPortFrameData", true, port) ||
        !codeAllowed("setInputPortFrameData", port, static_cast<int32_t>(frame), "frame setting")) return;
    inputs_[static_cast<size_t>(port)].frame = frame;
    record("setInputPortFrameData({}, {})", port, frameName(frame));
}

void BlockRecord::setOutputPortFrameData(int32_t port, FrameData frame) {
    if (!allowed(HostOperation::setOutputPortFrameData) || !portInRange("setOutputPortFrameData", false, port) ||
        !codeAllowed("setOutputPortFrameData", port, static_cast<int32_t>(frame), "frame setting")) return;
    outputs_[static_cast<size_t>(port)].frame = frame;
    record("setOutputPortFrameData({}, {})", port, frameName(frame));
}

void BlockRecord::setBusOutputObjectName(int32_t port, const char* busName) {
    if (!allowed(HostOperation::setBusOutputObjectName) || !portInRange("setBusOutputObjectName", false, port)) return;
    // Null becomes an empty name. Whether a bus of that name exists is not looked up here.
    outputs_[static_cast<size_t>(port)].busObject = busName == nullptr ? "" : busName;
    record("setBusOutputObjectName({}, \"{}\")", port, outputs_[static_cast<size_t>(port)].busObject);
}

void BlockRecord::setBusOutputAsStruct(int32_t port, bool asStruct) {
    if (!allowed(HostOperation::setBusOutputAsStruct) || !portInRange("setBusOutputAsStruct", false, port)) return;
    outputs_[static_cast<size_t>(port)].busAsStruct = asStruct;
    record("setBusOutputAsStruct({}, {})", port, asStruct ? 1 : 0);
}

void BlockRecord::setBusInputAsStruct(int32_t port, bool asStruct) {
    if (!allowed(HostOperation::setBusInputAsStruct) || !portInRange("setBusInputAsStruct", true, port)) return;
    inputs_[static_cast<size_t>(port)].busAsStruct = asStruct;
    record("setBusInputAsStruct({}, {})", port, asStruct ? 1 : 0);
}

bool BlockRecord::setDimensions(PortRecord& port, const DimensionInfo& info, const char* operation) {
    // All checks come before the first store, so a refused shape leaves the port as it was. A null
    // HalDimensionInfo arrives as one dimension without a list and stops here.
    if (info.numDims > 0 && info.dims == nullptr) {
        reportBreach(fmt::format("{} with {} dimensions but no dimension list", operation, info.numDims));
        return false;
    }
    if (info.numDims > 0) {
        // The dimensions decide the width: 2 and 3 give 6, and a width stated beside them must be
        // 6 or -1. A zero among them is allowed and makes the width 0.
        int64_t product = 1;
        for (int32_t i = 0; i < info.numDims; ++i) {
            if (info.dims[i] < 0) {
                reportBreach(fmt::format("{} with dimension {} of {}: a dimension is a count of 0 or more", operation,
                                         i, info.dims[i]));
                return false;
            }
            product *= info.dims[i];
        }
        if (info.width != -1 && product != info.width) {
            reportBreach(fmt::format("{} with width {} but dimensions whose product is {}", operation, info.width,
                                     product));
            return false;
        }
        // The list belongs to the module, so the port takes a copy of its own.
        port.dims.assign(info.dims, info.dims + info.numDims);
        port.width = static_cast<int32_t>(product);
        port.numDims = info.numDims;
        port.shapeOpen = false;
    } else {
        // Without dimensions only the width is taken, and numDims becomes -1. A positive width
        // marks the shape as open until finishDimensions makes it a plain vector; 0 and -1 do not.
        if (info.width < -1) {
            reportBreach(fmt::format("{} with width {}: a width is a count of 0 or more, or -1 (dynamically sized)",
                                     operation, info.width));
            return false;
        }
        port.width = info.width;
        port.numDims = -1;
        port.dims.clear();
        port.shapeOpen = info.width > 0;
    }
    return true;
}

bool BlockRecord::setInputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
    if (!allowed(HostOperation::setInputPortDimensionInfo) ||
        !portInRange("setInputPortDimensionInfo", true, port)) return false;
    if (!setDimensions(inputs_[static_cast<size_t>(port)], info, "setInputPortDimensionInfo")) return false;
    // The text of the dimensions is built only when declarations are kept.
    if (settings_.keepDeclarations) record("setInputPortDimensionInfo({}, {})", port, dimsText(info));
    return true;
}

bool BlockRecord::setOutputPortDimensionInfo(int32_t port, const DimensionInfo& info) {
    if (!allowed(HostOperation::setOutputPortDimensionInfo) ||
        !portInRange("setOutputPortDimensionInfo", false, port)) return false;
    if (!setDimensions(outputs_[static_cast<size_t>(port)], info, "setOutputPortDimensionInfo")) return false;
    if (settings_.keepDeclarations) record("setOutputPortDimensionInfo({}, {})", port, dimsText(info));
    return true;
}

int32_t BlockRecord::inputPortWidth(int32_t port) const {
    // This and the port queries below check no phase. For a port that does not exist they report a
    // breach and answer with the value that stands for open or inherited, here -1.
    if (!portInRange("inputPortWidth", true, port)) return -1;
    // While the model runs, the width the module sees is the one laid out in the buffers.
    return inputs_[static_cast<size_t>(port)].width;
}

int32_t BlockRecord::inputPortDataType(int32_t port) const {
    if (!portInRange("inputPortDataType", true, port)) return halblocks::kDynamicType;
    return inputs_[static_cast<size_t>(port)].type;
}

int32_t BlockRecord::outputPortDataType(int32_t port) const {
    if (!portInRange("outputPortDataType", false, port)) return halblocks::kDynamicType;
    return outputs_[static_cast<size_t>(port)].type;
}

int32_t BlockRecord::outputPortWidth(int32_t port) const {
    if (!portInRange("outputPortWidth", false, port)) return -1;
    return outputs_[static_cast<size_t>(port)].width;
}

int32_t BlockRecord::inputPortNumDimensions(int32_t port) const {
    if (!portInRange("inputPortNumDimensions", true, port)) return -1;
    return inputs_[static_cast<size_t>(port)].numDims;
}

int32_t BlockRecord::outputPortNumDimensions(int32_t port) const {
    if (!portInRange("outputPortNumDimensions", false, port)) return -1;
    return outputs_[static_cast<size_t>(port)].numDims;
}

FrameData BlockRecord::inputPortFrameData(int32_t port) const {
    if (!portInRange("inputPortFrameData", true, port)) return FrameData::kInherited;
    return inputs_[static_cast<size_t>(port)].frame;
}

FrameData BlockRecord::outputPortFrameData(int32_t port) const {
    if (!portInRange("outputPortFrameData", false, port)) return FrameData::kInherited;
    return outputs_[static_cast<size_t>(port)].frame;
}

// ---- Sample times ----

void BlockRecord::setSampleTime(int32_t index, double period) {
    if (!allowed(HostOperation::setSampleTime)) return;
    // The list is sized by setNumSampleTimes, which therefore has to run before any period or
    // offset is set.
    if (index < 0 || index >= static_cast<int32_t>(sampleTimes_.size())) {
        reportBreach(fmt::format("setSampleTime on sample time {}, but the block declared {}", index, sampleTimes_.size()));
        return;
    }
    // Written as the negation of what is accepted, so that NaN, which fails both comparisons, is
    // refused as well. 0 and -1 pass, -0.5 does not.
    if (!(period >= 0.0 || period == -1.0)) {
        reportBreach(fmt::format("setSampleTime({}, {}): a period is -1 (inherited) or 0 or more", index, period));
        return;
    }
    sampleTimes_[static_cast<size_t>(index)].period = period;
    // Only a period sets this flag; an offset on its own leaves it as it was.
    sampleTimes_[static_cast<size_t>(index)].periodSet = true;
    record("setSampleTime({}, {})", index, period);
}

void BlockRecord::setOffsetTime(int32_t index, double offset) {
    if (!allowed(HostOperation::setOffsetTime)) return;
    if (index < 0 || index >= static_cast<int32_t>(sampleTimes_.size())) {
        reportBreach(fmt::format("setOffsetTime on sample time {}, but the block declared {}", index, sampleTimes_.size()));
        return;
    }
    // NaN is the one value that differs from itself. Negative offsets pass.
    if (offset != offset) {
        reportBreach(fmt::format("setOffsetTime({}, nan): an offset is a number", index));
        return;
    }
    sampleTimes_[static_cast<size_t>(index)].offset = offset;
    record("setOffsetTime({}, {})", index, offset);
}

void BlockRecord::useDefaultSampleTimeInheritance() {
    if (!allowed(HostOperation::useDefaultSampleTimeInheritance)) return;
    defaultInheritance_ = true;
    record("useDefaultSampleTimeInheritance()");
}

// ---- Data work ----

void BlockRecord::setDWorkWidth(int32_t index, int32_t width) {
    if (!allowed(HostOperation::setDWorkWidth) || !dworkInRange("setDWorkWidth", index) ||
        !widthAllowed("setDWorkWidth", index, width)) return;
    dwork_[static_cast<size_t>(index)].width = width;
    record("setDWorkWidth({}, {})", index, width);
}

void BlockRecord::setDWorkDataType(int32_t index, int32_t typeId) {
    if (!allowed(HostOperation::setDWorkDataType) || !dworkInRange("setDWorkDataType", index) ||
        !typeAllowed("setDWorkDataType", index, typeId)) return;
    dwork_[static_cast<size_t>(index)].type = typeId;
    record("setDWorkDataType({}, {})", index, typeId);
}

void BlockRecord::setDWorkComplexity(int32_t index, Complexity complexity) {
    if (!allowed(HostOperation::setDWorkComplexity) || !dworkInRange("setDWorkComplexity", index)) return;
    dwork_[static_cast<size_t>(index)].complexity = complexity;
    record("setDWorkComplexity({}, {})", index, static_cast<int>(complexity));
}

void BlockRecord::setDWorkName(int32_t index, const char* name) {
    if (!allowed(HostOperation::setDWorkName) || !dworkInRange("setDWorkName", index)) return;
    dwork_[static_cast<size_t>(index)].name = name == nullptr ? "" : name;
    record("setDWorkName({}, \"{}\")", index, dwork_[static_cast<size_t>(index)].name);
}

void BlockRecord::setDWorkUsage(int32_t index, int32_t usage) {
    if (!allowed(HostOperation::setDWorkUsage) || !dworkInRange("setDWorkUsage", index)) return;
    dwork_[static_cast<size_t>(index)].usage = usage;
    record("setDWorkUsage({}, {})", index, usage);
}

void BlockRecord::registerTunableParamsAsRunTimeParams(std::span<const char* const> names) {
    if (!allowed(HostOperation::registerTunableParamsAsRunTimeParams)) return;
    // One name is expected for each parameter the block declared. On a mismatch strict mode stores
    // nothing, while lenient mode takes the names as they came.
    if (static_cast<int32_t>(names.size()) != declaredDialogParams_) {
        reportBreach(fmt::format("registerTunableParamsAsRunTimeParams with {} name(s) for {} dialog parameter(s)",
                                 names.size(), declaredDialogParams_));
        if (settings_.strict) return;
    }
    std::string list;
    for (const char* name : names) {
        runTimeParams_.emplace_back(name == nullptr ? "" : name);
        // Names a and b make the text "a", "b". The name is read back from the stored list, so a
        // null entry shows as empty quotes.
        list += (list.empty() ? "\"" : ", \"") + runTimeParams_.back() + "\"";
    }
    record("registerTunableParamsAsRunTimeParams({})", list);
}

void BlockRecord::setUserData(void* data) {
    if (!allowed(HostOperation::setUserData)) return;
    // Field and view change together: userData() answers from the field, and the next refreshView
    // writes the field over the view, so a value put only into the view would be lost.
    userData_ = data;
    view().userData = data;
}

void* BlockRecord::userData() const { return userData_; }

// ---- Parameters and types ----

int32_t BlockRecord::dialogParamCount() const { return static_cast<int32_t>(dialogParams_.size()); }

const mxArray* BlockRecord::dialogParam(int32_t index) const {
    if (index < 0 || index >= dialogParamCount()) {
        const_cast<BlockRecord*>(this)->reportBreach(
            fmt::format("dialogParam({}) asked, but the block was given {} parameter(s)", index, dialogParamCount()));
        return nullptr;
    }
    // The record keeps ownership: the caller gets a pointer that is good until the parameter is
    // replaced or the record goes.
    return dialogParams_[static_cast<size_t>(index)].get();
}

int32_t BlockRecord::registerTypeFromNamedObject(const char* name) {
    if (!allowed(HostOperation::registerTypeFromNamedObject)) return halblocks::kUnresolvedType;
    const std::string busName = name == nullptr ? "" : name;
    // A bus listed in unresolvedBuses counts as unknown even when the registry has it. The name of
    // a failed request is kept in unresolvedBusRequests_.
    const BusType* bus = settings_.unresolvedBuses.count(busName) != 0 ? nullptr : buses_.find(busName);
    const int32_t id = bus == nullptr ? halblocks::kUnresolvedType : bus->id;
    if (bus == nullptr) unresolvedBusRequests_.push_back(busName);
    record("registerTypeFromNamedObject(\"{}\") -> {}", busName, id);
    return id;
}

int32_t BlockRecord::dataTypeId(const char* name) const {
    const std::string typeName = name == nullptr ? "" : name;
    // Built-in names win: neither a bus of the same name nor an entry in unresolvedBuses can hide
    // them. Unlike registerTypeFromNamedObject, this lookup checks no phase and keeps no note of a
    // failure.
    if (const int32_t id = halblocks::builtinTypeId(typeName); id != halblocks::kUnresolvedType) return id;
    if (settings_.unresolvedBuses.count(typeName) != 0) return halblocks::kUnresolvedType;
    const BusType* bus = buses_.find(typeName);
    return bus == nullptr ? halblocks::kUnresolvedType : bus->id;
}

int32_t BlockRecord::dataTypeSize(int32_t typeId) const {
    if (const int32_t size = halblocks::builtinTypeSize(typeId); size > 0) return size;
    const BusType* bus = buses_.byId(typeId);
    return bus == nullptr ? -1 : bus->size;
}

int32_t BlockRecord::busElementOffset(int32_t busTypeId, int32_t elementIndex) const {
    const BusType* bus = buses_.byId(busTypeId);
    // An unknown bus and an index outside its elements both answer -1; 0 is a real offset, that of
    // an element at the start of the bus.
    if (bus == nullptr || elementIndex < 0 || elementIndex >= static_cast<int32_t>(bus->elements.size())) return -1;
    return bus->elements[static_cast<size_t>(elementIndex)].offset;
}

int32_t BlockRecord::elementBytes(int32_t type) const {
    const int32_t size = dataTypeSize(type);
    // An unknown size of -1 becomes 0, so that a product with a width cannot turn negative.
    // portBytes treats 0 as a type still open.
    return size < 0 ? 0 : size;
}

// ---- Signals and work ----

const void* BlockRecord::inputPortSignal(int32_t port) const {
    if (!allowed(HostOperation::inputPortSignal) || !portInRange("inputPortSignal", true, port)) return nullptr;
    // Ports are declared before their buffers exist. Until allocateBuffers has run the signal list
    // is empty, and the size test gives null instead of reading past its end.
    return port < static_cast<int32_t>(inputSignals_.size()) ? inputSignals_[static_cast<size_t>(port)] : nullptr;
}

void* BlockRecord::outputPortSignal(int32_t port) const {
    if (!allowed(HostOperation::outputPortSignal) || !portInRange("outputPortSignal", false, port)) return nullptr;
    return port < static_cast<int32_t>(outputSignals_.size()) ? outputSignals_[static_cast<size_t>(port)] : nullptr;
}

void** BlockRecord::pwork() const {
    if (!allowed(HostOperation::pwork)) return nullptr;
    return pwork_;
}

void BlockRecord::setErrorStatus(const char* text) {
    // The engine keeps the pointer and reads the text once the callback has returned, so the
    // text must outlive the call.  Text in the call's own stack frames (between this frame and
    // the host's frame that made the call) is gone by then.
    errorPointer_ = text == nullptr ? "" : text;
    watch_->errorRaised = true;
    // Judged now, while callerFrame_ still belongs to the call in progress. A text on the stack is
    // also taken into errorSeen_ here, because takeErrorText quotes it after those frames are
    // gone.
    errorOnStack_ = inCallStack(errorPointer_, callerFrame_);
    if (errorOnStack_) errorSeen_ = errorPointer_;
}

const char* BlockRecord::errorStatus() const {
    // A text set but not yet taken comes before the stored error. Null means that there is
    // neither.
    if (errorPointer_ != nullptr) return errorPointer_;
    return error_ ? error_->c_str() : nullptr;
}

void BlockRecord::takeErrorText(const char* callback) {
    // Expects that setErrorStatus has run, which makes errorPointer_ non-null even for a null
    // text. The pointer is cleared first, so that errorStatus answers from error_ afterwards.
    const char* text = errorPointer_;
    errorPointer_ = nullptr;
    // A text from the stack is not read through its pointer any more. The breach takes its place:
    // in strict mode it becomes the error unless there is one already, in lenient mode it is only
    // listed.
    if (errorOnStack_) {
        errorOnStack_ = false;
        reportBreach(fmt::format("{} set its error text (\"{}\") from a stack buffer, which is gone once the call "
                                 "returns: keep the text in static storage",
                                 callback, printableText(errorSeen_)));
        return;
    }
    // The first error is kept; a later text does not replace it.
    if (!error_) error_ = text;
    watch_->errorRaised = true;
}

bool BlockRecord::callHostFunctionWithTrap(const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                           mxArray* plhs[]) {
    const std::string name = function == nullptr ? "" : function;
    // The outputs are nulled before anything is checked, so every early return leaves the caller
    // with null pointers and not with old ones.
    for (int32_t i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    // True means that an error was trapped, false that the call ran. One function name is
    // answered, with exactly one text argument and room for at least one result.
    if (name != "rtwenvironmentmode" || nrhs != 1 || prhs == nullptr || !mxIsChar(prhs[0]) || nlhs < 1) {
        return true;  // the host trapped an error: unknown function or wrong arguments
    }
    switch (settings_.environment) {
    case EnvironmentAnswer::kTrappedError: return true;
    // The call succeeds without giving a result: plhs[0] stays null.
    case EnvironmentAnswer::kNoOutput: return false;
    case EnvironmentAnswer::kZero:
    case EnvironmentAnswer::kOne: {
        // The answer is a new 1 by 1 double array holding 1.0 or 0.0. When the array cannot be
        // created, the call counts as trapped.
        plhs[0] = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
        if (plhs[0] == nullptr) return true;
        const double answer = settings_.environment == EnvironmentAnswer::kOne ? 1.0 : 0.0;
        std::memcpy(mxGetData(plhs[0]), &answer, sizeof answer);
        return false;
    }
    }
    return true;
}

// ---- Host-made settings ----

void BlockRecord::hostSetInputFrame(int32_t port, FrameData frame) {
    // The host's own settings skip the phase rules and go to the trace only. For a port that does
    // not exist at() throws instead of reporting a breach; the setters below do the same.
    inputs_.at(static_cast<size_t>(port)).frame = frame;
    trace(fmt::format("host: input {} frame {}", port, frameName(frame)));
}

void BlockRecord::hostSetOutputFrame(int32_t port, FrameData frame) {
    outputs_.at(static_cast<size_t>(port)).frame = frame;
    trace(fmt::format("host: output {} frame {}", port, frameName(frame)));
}

void BlockRecord::hostSetInputDimensions(int32_t port, const DimensionInfo& info) {
    // Goes by the same shape rules as the block's own call, so dimensions that do not fit are
    // reported as a breach and leave the port unchanged.
    setDimensions(inputs_.at(static_cast<size_t>(port)), info, "host input dimensions");
    trace(fmt::format("host: input {} dimensions {}", port, dimsText(info)));
}

void BlockRecord::hostSetOutputDimensions(int32_t port, const DimensionInfo& info) {
    setDimensions(outputs_.at(static_cast<size_t>(port)), info, "host output dimensions");
    trace(fmt::format("host: output {} dimensions {}", port, dimsText(info)));
}

void BlockRecord::hostSetInputType(int32_t port, int32_t type) {
    inputs_.at(static_cast<size_t>(port)).type = type;
    trace(fmt::format("host: input {} type {}", port, type));
}

void BlockRecord::hostSetOutputType(int32_t port, int32_t type) {
    outputs_.at(static_cast<size_t>(port)).type = type;
    trace(fmt::format("host: output {} type {}", port, type));
}

void BlockRecord::finishDimensions() {
    for (auto* ports : {&inputs_, &outputs_}) {
        for (auto& port : *ports) {
            // Only a known, positive width without dimensions is completed: width 5 becomes the
            // single dimension 5. Open widths and empty ports stay as they are.
            if (port.width > 0 && port.numDims == -1) {
                port.numDims = 1;
                port.dims = {port.width};
                port.shapeOpen = false;
            }
        }
    }
}

// ---- Buffers ----

std::optional<std::string> BlockRecord::portLimitBreach(const PortRecord& port, bool input, size_t index) const {
    // An open width breaks no limit yet; portBytes is where it becomes an error.
    if (port.width < 0) return std::nullopt;
    const int32_t element = elementBytes(port.type);  // 0 while the type is open: the width alone counts
    // Both factors are non-negative 32-bit values widened to 64 bits before they are multiplied,
    // so the product stays below 2^62 and cannot wrap.
    const auto data = static_cast<uint64_t>(port.width) * static_cast<uint64_t>(element);
    if (port.width <= kMaxPortWidth && data <= kMaxPortBytes) return std::nullopt;
    return fmt::format("{}: {} port {} is {} elements{}, more than a port may hold ({} elements, {}): make it "
                       "narrower",
                       instanceName_, input ? "input" : "output", index, port.width,
                       element > 0 ? fmt::format(" of {} bytes", element) : std::string(), kMaxPortWidth,
                       byteSizeText(kMaxPortBytes));
}

std::optional<std::string> BlockRecord::portLimitBreach() const {
    // Inputs are looked at before outputs, and only the first port over a limit is named.
    for (size_t i = 0; i < inputs_.size(); ++i) {
        if (auto breach = portLimitBreach(inputs_[i], true, i)) return breach;
    }
    for (size_t i = 0; i < outputs_.size(); ++i) {
        if (auto breach = portLimitBreach(outputs_[i], false, i)) return breach;
    }
    return std::nullopt;
}

size_t BlockRecord::portBytes(const PortRecord& port, bool input, size_t index) const {
    // Buffers need settled ports, so an open width or type throws here, before any size is worked
    // out.
    if (port.width < 0) {
        throw BlockError(fmt::format("{}: the width of {} port {} is still open: give it with 'widths' or connect "
                                     "the port",
                                     instanceName_, input ? "input" : "output", index));
    }
    if (port.type == halblocks::kDynamicType || elementBytes(port.type) == 0) {
        throw BlockError(fmt::format("{}: the data type of {} port {} is still open: connect the port",
                                     instanceName_, input ? "input" : "output", index));
    }
    // Checked before anything is allocated, and before the product could overflow.
    if (const auto breach = portLimitBreach(port, input, index)) throw InputError(*breach);
    // The sum below rounds the data up to whole 8-byte words and adds the guard: 3 elements of 4
    // bytes are 12 bytes, 16 with padding, 24 with the guard. So the buffer that follows starts on
    // an 8-byte boundary again.
    const auto data = static_cast<uint64_t>(port.width) * static_cast<uint64_t>(elementBytes(port.type));
    // Each buffer is followed by a guard of 8 bytes, so a module that writes past its width
    // damages nothing of another port and tests can see it.
    return static_cast<size_t>((data + 7) / 8 * 8) + kPortGuardBytes;
}

size_t BlockRecord::bufferBytes() const {
    size_t total = 0;
    // allocateBuffers places the ports with the same portBytes, so this sum is what the placing
    // uses up. A change to one has to hold for the other.
    for (size_t i = 0; i < inputs_.size(); ++i) total += portBytes(inputs_[i], true, i);
    for (size_t i = 0; i < outputs_.size(); ++i) total += portBytes(outputs_[i], false, i);
    return total + pworkBytes();
}

BlockRecord::GuardedArena::GuardedArena(size_t bytes) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (bytes + page - 1) / page;
    // One more page on either side of the data. The whole range is reserved without access, and
    // only the middle is opened below, so the two outer pages fault on any touch.
    mapped_ = (pages + 2) * page;
    mapping_ = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    auto* usable = static_cast<std::byte*>(mapping_) + page;
    if (mprotect(usable, pages * page, PROT_READ | PROT_WRITE) != 0) {
        // No destructor runs for an object whose constructor throws, so the mapping has to be
        // given back here.
        munmap(mapping_, mapped_);
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    // The data is pushed up against the closed page, so the first byte past it faults. With pages
    // of 4096 bytes, 48 bytes take one page and start 4048 bytes into it.
    data_ = usable + pages * page - bytes;
    bytes_ = bytes;
}

BlockRecord::GuardedArena& BlockRecord::GuardedArena::operator=(GuardedArena&& other) noexcept {
    if (this != &other) {
        // The old mapping is given back before the other's is taken over. The exchanges leave the
        // other object empty, so its destructor has nothing to unmap.
        if (mapping_ != nullptr) munmap(mapping_, mapped_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

BlockRecord::GuardedArena::~GuardedArena() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

void BlockRecord::allocateBuffers() {
    auto bytesOf = [&](const PortRecord& port, bool input, size_t index) { return portBytes(port, input, index); };
    const size_t total = bufferBytes();
    // A multiple of 16, so the buffers, which end at the guard page, start as aligned as a page.
    const size_t arenaBytes = (std::max<size_t>(total, 8) + 15) / 16 * 16;
    // The previous arena ends here, and every address handed out from it is dead. This record's
    // pointers are rebuilt below; inputs connected earlier read their own buffers again and have
    // to be connected anew.
    arena_ = GuardedArena(arenaBytes);
    adviseHugePages(arena_.data(), arenaBytes);
    // Data reads zeros (an unconnected input is grounded); the padding and guard after each
    // buffer carry a pattern, so a write past a port shows.
    std::byte* at = arena_.data();
    inputSignals_.clear();
    outputSignals_.clear();
    inputWidths_.clear();
    outputWidths_.clear();
    inputBytes_.clear();
    outputBytes_.clear();
    auto place = [&](const PortRecord& port, bool input, size_t i) {
        // Five elements of one byte give 5 bytes of data in a buffer of 16, so the pattern covers
        // 11 bytes: 3 of padding and 8 of guard.
        const auto data = static_cast<size_t>(port.width) * static_cast<size_t>(elementBytes(port.type));
        const size_t bytes = bytesOf(port, input, i);
        std::memset(at + data, static_cast<int>(kGuardByte), bytes - data);
        (input ? inputSignals_ : outputSignals_).push_back(at);
        (input ? inputWidths_ : outputWidths_).push_back(port.width);
        (input ? inputBytes_ : outputBytes_).push_back(data);
        at += bytes;
    };
    for (size_t i = 0; i < inputs_.size(); ++i) place(inputs_[i], true, i);
    inputGuarded_.assign(inputs_.size(), 1);
    ownInputs_.clear();
    // Remembered while each signal still is the input's own buffer. connectInput may later replace
    // the signal but leaves this address alone.
    for (void* own : inputSignals_) ownInputs_.push_back(static_cast<std::byte*>(own));
    // The order in the arena is inputs, outputs, pointer work. portStartingAt and the last region
    // made by layoutChecks depend on it.
    for (size_t i = 0; i < outputs_.size(); ++i) place(outputs_[i], false, i);
    pwork_ = nullptr;
    if (const size_t bytes = pworkBytes(); bytes != 0) {
        pwork_ = reinterpret_cast<void**>(at);
        // Every slot starts as null; only the guard at the end of the pointer work gets the
        // pattern.
        std::fill_n(pwork_, numPWork_, nullptr);
        std::memset(at + bytes - kPortGuardBytes, static_cast<int>(kGuardByte), kPortGuardBytes);
        at += bytes;
    }
    std::memset(at, static_cast<int>(kGuardByte), static_cast<size_t>(arena_.data() + arenaBytes - at));
    // Set before layoutChecks runs, which watches the bytes from here to the end of the arena as
    // one more guard.
    arenaEnd_ = at;
    refreshView();
    layoutChecks();
}

void BlockRecord::connectInput(int32_t port, void* sourceBuffer, bool guarded) {
    inputSignals_.at(static_cast<size_t>(port)) = sourceBuffer;
    std::byte* const own = ownInputs_.at(static_cast<size_t>(port));
    // Nothing reads the own buffer once the input is connected elsewhere, so its data becomes
    // pattern like the padding and guard behind it. layoutChecks then watches it as a spare.
    if (own != sourceBuffer) std::memset(own, static_cast<int>(kGuardByte), inputBytes_.at(static_cast<size_t>(port)));
    // `guarded` promises that the source is followed by padding and guard like the buffers made
    // here. layoutChecks reads past the data on the strength of it, so it must be false for a
    // plain buffer.
    inputGuarded_.at(static_cast<size_t>(port)) = guarded ? 1 : 0;
    refreshView();
    layoutChecks();
}

// ---- Checks around a call ----

namespace {

// Runs of more words than this are copied and compared by the library's memcpy and memcmp.
constexpr size_t kMostListedWords = 32;

}  // namespace

void BlockRecord::layoutChecks() {
    // Every list is rebuilt from nothing, so this has to run after each change of signals, buffers
    // or parameters. `copied` counts the words of the copy given out so far, while copyAt in a
    // region is an offset in bytes.
    checkedRegions_.clear();
    paddingRegions_ = 0;
    checkedPairs_.clear();
    checkedSingles_.clear();
    bulkRuns_.clear();
    inputWords_.clear();
    guardWords_.clear();
    size_t copied = 0;  // words
    // Runs the library copies and compares: inputs without a guard, wide inputs with theirs (data and guard).
    std::vector<std::pair<size_t, size_t>> bulk;  // first region, bytes
    auto region = [](const std::byte* at, size_t bytes, size_t copyAt, bool guard, bool input, size_t port) {
        return CheckedRegion{at, bytes, copyAt, guard, input, static_cast<int32_t>(port)};
    };
    // `words` words from `at`, copied in order from checkWords_[copied]: in pairs, the last of
    // an odd run alone.
    auto addWords = [&](const std::byte* at, size_t words) {
        // Five words become pairs at words 0 and 2 and a single at word 4, each with the byte
        // offset of its copy.
        for (size_t k = 0; k + 1 < words; k += 2) checkedPairs_.push_back({at + 8 * k, (copied + k) * 8});
        if (words % 2 != 0) checkedSingles_.push_back({at + 8 * (words - 1), (copied + words - 1) * 8});
        copied += words;
    };
    // The guard runs from the end of the data to the next buffer: padding to 8 bytes, then 8.
    auto padded = [](size_t data) { return (data + 7) / 8 * 8; };
    for (size_t i = 0; i < inputSignals_.size(); ++i) {
        const auto* data = static_cast<const std::byte*>(inputSignals_[i]);
        // An input reading one of this block's own outputs is written by design.
        const bool ownOutput = std::find(outputSignals_.begin(), outputSignals_.end(), inputSignals_[i]) !=
                               outputSignals_.end();
        // Only the comparison of the data is left out. The input's own unused buffer is still
        // watched by the next loop, and the guard after the output by the loop over outputs.
        if (ownOutput) continue;
        const size_t bytes = inputBytes_[i];
        if (inputGuarded_[i] == 0) {
            // Its copy follows the words; where is known once they are all laid out.
            if (bytes == 0) continue;
            // The run is remembered by the index of its region, whose copyAt is filled in at the
            // end. It covers the data alone, since nothing is promised about the bytes behind it.
            bulk.push_back({checkedRegions_.size(), bytes});
            checkedRegions_.push_back(region(data, bytes, 0, false, true, i));
            continue;
        }
        // An input reads its own guarded buffer or the output of the block it is connected to
        // (same type and width, guarded alike): a write past it is this block's.  Its data,
        // padding and guard are one run of words.
        const size_t words = padded(bytes) / 8 + kPortGuardBytes / 8;
        // Padding and guard count towards the limit: 31 doubles and their guard are 32 words and
        // get listed, 32 doubles make 33 and go as one run.
        if (words > kMostListedWords) {
            // Data and guard copied and compared as one run by the library, after the words.
            bulk.push_back({checkedRegions_.size(), words * 8});
            checkedRegions_.push_back(region(data, bytes, 0, false, true, i));
            // The offset is relative to the start of the run for now; the place of the run is
            // added once it is known.
            checkedRegions_.push_back(region(data + bytes, words * 8 - bytes, bytes, true, true, i));
            continue;
        }
        copied += copied % 2;  // each pair's copy 16-aligned, never across two cache lines
        // Data and padding words, then the guard word.
        for (size_t k = 0; k + 1 < words; ++k) inputWords_.push_back({data + 8 * k, (copied + k) * 8});
        guardWords_.push_back({data + 8 * (words - 1), (copied + words - 1) * 8});
        // An input of width 0 has no data to compare, but its guard is still watched. With 5 bytes
        // of data the guard's region holds 11 bytes, and its copy starts 5 bytes into the same
        // words.
        if (bytes != 0) checkedRegions_.push_back(region(data, bytes, copied * 8, false, true, i));
        checkedRegions_.push_back(
            region(data + bytes, padded(bytes) + kPortGuardBytes - bytes, copied * 8 + bytes, true, true, i));
        addWords(data, words);
    }
    // The own buffer of an input that reads another is pattern from end to end; its last words
    // are where a write before the next port lands.
    for (size_t i = 0; i < inputSignals_.size(); ++i) {
        const std::byte* own = ownInputs_[i];
        if (inputSignals_[i] == own) continue;
        const size_t words = padded(inputBytes_[i]) / 8 + kPortGuardBytes / 8;
        // Of a long unused buffer only the last 32 words are watched: with 100 words the region
        // starts at word 68.
        const size_t listed = std::min(words, kMostListedWords);
        const std::byte* first = own + 8 * (words - listed);
        copied += copied % 2;
        CheckedRegion spare = region(first, 8 * listed, copied * 8, true, true, i);
        // The region is marked as guard and input as well, so a report has to ask for `spare`
        // before it looks at either.
        spare.spare = true;
        checkedRegions_.push_back(spare);
        for (size_t k = 0; k < listed; ++k) guardWords_.push_back({first + 8 * k, (copied + k) * 8});
        addWords(first, listed);
    }
    // A dialog parameter is the host's: its data (and the rest of its last word) is read-only
    // to the block, whatever mxGetData's pointer lets it do.
    for (size_t i = 0; i < dialogParamView_.size(); ++i) {
        const auto* data = static_cast<const std::byte*>(dialogParamData_[i]);
        if (data == nullptr) continue;
        const mxArray* array = dialogParamView_[i];
        const size_t words = arrayDataWords(
            arrayDataBytes(mxGetNumberOfElements(array), mxGetClassID(array), mxIsComplex(array)));
        // Neither guard nor input is set, so the param flag alone tells this region from the
        // others. Its port field carries the index of the parameter.
        CheckedRegion param = region(data, words * 8, 0, false, false, i);
        param.param = true;
        if (words > kMostListedWords) {
            bulk.push_back({checkedRegions_.size(), words * 8});
            checkedRegions_.push_back(param);
            continue;
        }
        copied += copied % 2;
        param.copyAt = copied * 8;
        checkedRegions_.push_back(param);
        addWords(data, words);
    }
    for (size_t i = 0; i < outputSignals_.size(); ++i) {
        const auto* data = static_cast<const std::byte*>(outputSignals_[i]);
        const size_t bytes = outputBytes_[i];
        const size_t padding = padded(bytes) - bytes;
        // The call writes the data: what is read starts where it ends.  Padding (if any) and
        // guard are the word there and the guard word, which overlap by 8 - padding bytes; each
        // has its own copy, so the padding is a region of its own (a write across both is
        // reported once, see reportBufferBreaches).
        const std::byte* end = data + bytes;
        // With 5 bytes of data, 3 are padding: the word read at offset 5 takes in 5 bytes of the
        // guard, and the guard word at offset 8 is read by itself. Data that fills its last word
        // has no such region.
        if (padding != 0) {
            checkedRegions_.push_back(region(end, padding, copied * 8, true, false, i));
            ++paddingRegions_;
            checkedSingles_.push_back({end, copied * 8});
            guardWords_.push_back({end, copied * 8});
            ++copied;
        }
        checkedRegions_.push_back(region(end + padding, kPortGuardBytes, copied * 8, true, false, i));
        checkedSingles_.push_back({end + padding, copied * 8});
        guardWords_.push_back({end + padding, copied * 8});
        ++copied;
    }
    if (pwork_ != nullptr) {
        // pworkBytes includes the guard, which is therefore the last 8 bytes of the pointer work's
        // block.
        const auto* guard = reinterpret_cast<const std::byte*>(pwork_) + pworkBytes() - kPortGuardBytes;
        CheckedRegion after = region(guard, kPortGuardBytes, copied * 8, true, false, 0);
        after.pwork = true;
        checkedRegions_.push_back(after);
        checkedSingles_.push_back({guard, copied * 8});
        guardWords_.push_back({guard, copied * 8});
        ++copied;
    }
    for (const auto& [r, bytes] : bulk) {
        // The run starts at its first region; a guard after it is the next region.
        const size_t copyAt = copied * 8;
        // The test for `spare` matters: the data of an unguarded input can be followed by the
        // spare region of the same port. That one was placed among the listed words, and moving
        // its copyAt would compare it with the wrong bytes.
        if (r + 1 < checkedRegions_.size() && checkedRegions_[r + 1].guard && checkedRegions_[r + 1].input &&
            !checkedRegions_[r + 1].spare && checkedRegions_[r + 1].port == checkedRegions_[r].port) {
            checkedRegions_[r + 1].copyAt += copyAt;
        }
        checkedRegions_[r].copyAt = copyAt;
        bulkRuns_.push_back({checkedRegions_[r].at, bytes, copyAt});
        // Rounded up to whole words, so that the next copy starts on a word: a run of 13 bytes
        // takes 2.
        copied += padded(bytes) / 8;
    }
    // The arena's rounding after the last guard, up to the page no access may touch: a write just
    // past that guard lands there, and is the last port's.
    const auto* arenaStop = arena_.data() + arena_.size();
    // Ports take multiples of 8 bytes and the arena a multiple of 16, so ports of 24 bytes in all
    // leave 8 bytes over and ports of 32 leave none.
    if (arenaEnd_ != nullptr && arenaStop - arenaEnd_ >= 8 &&
        (!outputSignals_.empty() || !inputSignals_.empty() || pwork_ != nullptr)) {
        // Without outputs the last port is an input. With pointer work and no ports the index
        // means nothing, but then the pwork flag is set and a report asks for it first.
        const bool input = outputSignals_.empty();
        const size_t port = input ? inputSignals_.size() - 1 : outputSignals_.size() - 1;
        CheckedRegion tail = region(arenaEnd_, 8, copied * 8, true, input, port);
        tail.pwork = pwork_ != nullptr;  // the last buffer is the pointer work's
        checkedRegions_.push_back(tail);
        checkedSingles_.push_back({arenaEnd_, copied * 8});
        guardWords_.push_back({arenaEnd_, copied * 8});
        ++copied;
    }
    // The copy is allocated anew only when its size changes. New storage is uninitialised, so a
    // comparison means nothing until the words have been captured.
    if (copied != checkWordCount_) {
        checkWords_ = std::make_unique_for_overwrite<uint64_t[]>(copied);
        adviseHugePages(reinterpret_cast<std::byte*>(checkWords_.get()), copied * 8);
        checkWordCount_ = copied;
    }
    // The parameters' copies hold from here on (paramChangedInSteps reads them also when no
    // call captured them since).
    for (const CheckedRegion& r : checkedRegions_) {
        if (r.param) std::memcpy(checkBytes() + r.copyAt, r.at, r.bytes);
    }
}

void BlockRecord::captureBulkRuns() {
    // copyAt counts bytes and checkWords_ holds words of 8, hence the division. It leaves no
    // remainder, because every run's copy starts on a whole word.
    for (const BulkRun& run : bulkRuns_) std::memcpy(checkWords_.get() + run.copyAt / 8, run.at, run.bytes);
}

bool BlockRecord::bulkRunsChanged() const {
    for (const BulkRun& run : bulkRuns_) {
        // Says only that some run differs, stopping at the first; reportBufferBreaches works out
        // which region it was.
        if (std::memcmp(checkCopy() + run.copyAt, run.at, run.bytes) != 0) return true;
    }
    return false;
}

// A guard written only in its last bytes may as well have been written by a write before the
// buffer that follows it: the breach names both.  Called before the guard is restored.
std::string BlockRecord::bufferAfter(const CheckedRegion& guard) const {
    const std::byte* end = guard.at + guard.bytes;
    size_t first = 0;
    while (first < guard.bytes && guard.at[first] == checkCopy()[guard.copyAt + first]) ++first;
    // Take 3 bytes of padding and 8 of guard. A first change at byte 0 lies 11 bytes from the end,
    // so the write came from this buffer and no neighbour is named. A first change at byte 3 lies
    // 8 from the end and may have come from either side.
    if (static_cast<size_t>(end - (guard.at + first)) > kPortGuardBytes) return "";
    for (size_t i = 0; i < inputSignals_.size(); ++i) {
        if (inputSignals_[i] == end) return fmt::format(", or before the start of input port {}", i);
    }
    for (size_t i = 0; i < outputSignals_.size(); ++i) {
        if (outputSignals_[i] == end) return fmt::format(", or before the start of output port {}", i);
    }
    if (reinterpret_cast<const std::byte*>(pwork_) == end) return ", or before the start of its pointer work";
    return "";
}

// The port whose own buffer follows `at` in the arena, passing the unused buffers of inputs
// that read others: "output port 0", or "" past the last.
std::string BlockRecord::portStartingAt(const std::byte* at) const {
    // Each unused buffer that is passed moves `at`, and the outputs are looked at again, since
    // output 0 follows the last input. The search ends after a round that moves nothing.
    for (bool moved = true; moved;) {
        moved = false;
        for (size_t i = 0; i < outputSignals_.size(); ++i) {
            if (outputSignals_[i] == at) return fmt::format("output port {}", i);
        }
        for (size_t i = 0; i < ownInputs_.size(); ++i) {
            if (ownInputs_[i] != at) continue;
            if (inputSignals_[i] == at) return fmt::format("input port {}", i);
            // The step is the buffer's full size as portBytes gives it: 12 bytes of data take 16
            // with padding and 24 with the guard.
            at += (inputBytes_[i] + 7) / 8 * 8 + kPortGuardBytes;
            moved = true;
        }
    }
    return "";
}

bool BlockRecord::paramChangedInSteps() {
    for (const CheckedRegion& region : checkedRegions_) {
        // Compared with the latest copy, from layoutChecks or from a later capture. Only the first
        // parameter that changed is reported.
        if (!region.param || std::memcmp(checkCopy() + region.copyAt, region.at, region.bytes) == 0) continue;
        reportBreach(fmt::format("a step wrote into its dialog parameter {}, which is read-only (the host holds it): "
                                 "copy it to work memory to change it (seen after the last step)",
                                 region.port));
        return true;
    }
    return false;
}

void BlockRecord::reportBufferBreaches(const char* callback) {
    const CheckedRegion* lastGuard = nullptr;  // an output's padding and guard are two regions
    // The regions come in the order in which layoutChecks made them, so an output's guard directly
    // follows its padding, and lastGuard can join the two into one report.
    for (const CheckedRegion& region : checkedRegions_) {
        if (std::memcmp(checkCopy() + region.copyAt, region.at, region.bytes) == 0) continue;
        if (region.spare) {
            // The pattern is put back so that the next check does not find the same write again.
            // The message then names the port that starts behind the buffer, if there is one.
            std::memcpy(const_cast<std::byte*>(region.at), checkCopy() + region.copyAt, region.bytes);
            lastGuard = nullptr;
            const std::string next = portStartingAt(region.at + region.bytes);
            reportBreach(next.empty() ? fmt::format("{} wrote past its last port, into memory none of its ports uses",
                                                    callback)
                                      : fmt::format("{} wrote before the start of {}, into memory none of its ports uses",
                                                    callback, next));
            continue;
        }
        if (region.param) {
            // The parameter is reported but keeps what was written. Clearing lastGuard makes a
            // guard that follows count as a new write.
            lastGuard = nullptr;
            reportBreach(fmt::format("{} wrote into its dialog parameter {}, which is read-only (the host holds it): "
                                     "copy it to work memory to change it",
                                     callback, region.port));
            continue;
        }
        if (region.pwork) {
            // The guard behind the slots and the rest of the arena can both belong to the pointer
            // work. A write through both is reported once, yet both are restored.
            const bool reported = lastGuard != nullptr && lastGuard->pwork;
            lastGuard = &region;
            std::memcpy(const_cast<std::byte*>(region.at), checkCopy() + region.copyAt, region.bytes);
            if (reported) continue;
            reportBreach(fmt::format("{} wrote past the end of its pointer work, which has {} slot(s)", callback,
                                     numPWork_));
            continue;
        }
        const char* kind = region.input ? "input" : "output";
        if (region.guard) {
            // One long write can change the padding, the guard and, behind the last port, the rest
            // of the arena. All these regions carry the same port and direction, so only the first
            // is reported while each is restored.
            const bool reported = lastGuard != nullptr && !lastGuard->pwork && lastGuard->input == region.input &&
                                  lastGuard->port == region.port;
            lastGuard = &region;
            const std::string after = bufferAfter(region);
            // Restore the guard, so one write is reported once.
            std::memcpy(const_cast<std::byte*>(region.at), checkCopy() + region.copyAt, region.bytes);
            if (reported) continue;
            // The message gives the size of the data alone: five elements of one byte are 5 bytes,
            // although the buffer takes 16.
            const size_t data = region.input ? inputBytes_[static_cast<size_t>(region.port)]
                                             : outputBytes_[static_cast<size_t>(region.port)];
            reportBreach(fmt::format("{} wrote past the end of {} port {}, whose data is {} byte{}{}", callback, kind,
                                     region.port, data, data == 1 ? "" : "s", after));
        } else {
            // Only the data of an input gets this far, as outputs have regions for padding and
            // guard but none for their data. What was written stays in place.
            reportBreach(fmt::format("{} wrote into input port {}, which is read-only (the data of another block or "
                                     "of the host)",
                                     callback, region.port));
        }
    }
}

}  // namespace halhost
