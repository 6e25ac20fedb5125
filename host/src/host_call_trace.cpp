// The traced host table: the same operations as the host's C table (hostApi()), each wrapped
// once, generically, so that every call a module makes is written to the record's trace with
// its arguments and its result, data types by name.  A record hands its module this table only
// while its trace is on; the untraced table has no trace code at all.
#include "host_call_trace.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "halblocks/data_types.hpp"
#include "halblocks/module_abi.hpp"
#include "halhost/block_record.hpp"
#include "halhost/host_error.hpp"

namespace halhost {
namespace {

using halblocks::FrameData;

// How an int32_t argument or result of an operation reads; a number unless listed here.
enum class Shown { kNumber, kType, kFrame, kComplexity, kTruth, kSimulationMode, kCallback, kBegins };

// A row matches on operation and position together, so a port index stays a number beside a data
// type that is written by name.
struct Reading {
    std::string_view operation;
    int position;  // argument index after the host context; -1 for the result
    Shown shown;
};

// The names must be spelled like the HalHostApi members, because that is the text HALHOST_TRACED
// passes in; a misspelled row would never match and its value would print as a number. Positions
// start at 0 after the host context: in setInputPortDataType the port is 0 and the type is 1.
constexpr Reading kReadings[] = {
    {"setInputPortDataType", 1, Shown::kType},
    {"setOutputPortDataType", 1, Shown::kType},
    {"setDWorkDataType", 1, Shown::kType},
    {"dataTypeSize", 0, Shown::kType},
    {"busElementOffset", 0, Shown::kType},
    {"registerTypeFromNamedObject", -1, Shown::kType},
    {"dataTypeId", -1, Shown::kType},
    {"inputPortDataType", -1, Shown::kType},
    {"outputPortDataType", -1, Shown::kType},
    {"setInputPortComplexity", 1, Shown::kComplexity},
    {"setOutputPortComplexity", 1, Shown::kComplexity},
    {"setDWorkComplexity", 1, Shown::kComplexity},
    {"setInputPortFrameData", 1, Shown::kFrame},
    {"setOutputPortFrameData", 1, Shown::kFrame},
    {"inputPortFrameData", -1, Shown::kFrame},
    {"outputPortFrameData", -1, Shown::kFrame},
    {"setInputPortDirectFeedthrough", 1, Shown::kTruth},
    {"setInputPortRequiredContiguous", 1, Shown::kTruth},
    {"setBusOutputAsStruct", 1, Shown::kTruth},
    {"setBusInputAsStruct", 1, Shown::kTruth},
    {"setNumInputPorts", -1, Shown::kTruth},
    {"setNumOutputPorts", -1, Shown::kTruth},
    {"setNumDWork", -1, Shown::kTruth},
    {"setInputPortDimensionInfo", -1, Shown::kTruth},
    {"setOutputPortDimensionInfo", -1, Shown::kTruth},
    {"enclosingSimulationFlag", -1, Shown::kTruth},
    {"simulationMode", -1, Shown::kSimulationMode},
    {"nestedCallback", 0, Shown::kCallback},
    {"nestedCallback", 1, Shown::kBegins},
};

// The first matching row wins, so a second row for the same operation and position would have no
// effect.
Shown shownAs(std::string_view operation, int position) {
    for (const Reading& r : kReadings) {
        if (r.operation == operation && r.position == position) return r.shown;
    }
    return Shown::kNumber;
}

// A null pointer is written without quotes, which keeps it apart from the text "null".
std::string quoted(const char* text) { return text == nullptr ? "null" : fmt::format("\"{}\"", printableText(text)); }

// The range check comes first because a built-in id indexes the name table directly. The two
// special ids follow, then the record's bus types; an id none of them knows keeps its number, as
// in "type 57".
std::string typeText(const BlockRecord& record, int32_t type) {
    if (type >= 0 && type < halblocks::kBuiltinTypeCount) return std::string(halblocks::kBuiltinTypeNames[type]);
    if (type == halblocks::kDynamicType) return "dynamic";
    if (type == halblocks::kUnresolvedType) return "unresolved";
    if (const BusType* bus = record.buses().byId(type)) return bus->name;
    return fmt::format("type {}", type);
}

// A value outside the expected set keeps its number, so the trace shows what the module really
// passed: a complexity of 1 reads "complex", while 7 reads "complexity 7".
std::string int32Text(const BlockRecord& record, std::string_view operation, int position, int32_t value) {
    switch (shownAs(operation, position)) {
    case Shown::kType: return typeText(record, value);
    case Shown::kFrame:
        return value == static_cast<int32_t>(FrameData::kNo)    ? "no"
               : value == static_cast<int32_t>(FrameData::kYes) ? "yes"
               : value == static_cast<int32_t>(FrameData::kInherited) ? "inherited"
                                                                     : fmt::format("frame {}", value);
    case Shown::kComplexity: return value == 0 ? "real" : value == 1 ? "complex" : fmt::format("complexity {}", value);
    case Shown::kTruth: return value == 0 ? "false" : value == 1 ? "true" : fmt::format("truth {}", value);
    case Shown::kSimulationMode: {
        static constexpr const char* kModes[] = {"normal", "sizes", "codegen", "external"};
        // The number stays beside the name, so 2 reads "2 (codegen)"; an unknown mode is the bare
        // number.
        return value >= 0 && value < 4 ? fmt::format("{} ({})", value, kModes[value]) : std::to_string(value);
    }
    case Shown::kCallback:
        // The bounds check guards the name table, as the code comes straight from the caller.
        return value >= 0 && value < halblocks::abi::kCallbackCount ? halblocks::abi::kCallbackNames[value]
                                                                    : fmt::format("callback {}", value);
    // Unlike kTruth, every nonzero value counts as the beginning here.
    case Shown::kBegins: return value != 0 ? "begins" : "ends";
    case Shown::kNumber: break;
    }
    return std::to_string(value);
}

// A width of 6 with the two dimensions 2 and 3 reads "{width 6, dims 2 [2,3]}".
std::string dimensionsText(const HalDimensionInfo* info) {
    if (info == nullptr) return "null";
    std::string dims;
    // A null dims pointer or a count of zero or less leaves the brackets empty, while the width
    // and the count are still written as given.
    for (int32_t i = 0; info->dims != nullptr && i < info->numDims; ++i) dims += (i > 0 ? "," : "") + std::to_string(info->dims[i]);
    return fmt::format("{{width {}, dims {} [{}]}}", info->width, info->numDims, dims);
}

// "uint8 1x1 [3]", "char 1x18 \"rtwenvironmentmode\"", "double 1x1 [0]": class, size and values.
std::string arrayText(const mxArray* array) {
    if (array == nullptr) return "null";
    static constexpr const char* kClasses[] = {"unknown", "logical", "char",  "double", "single", "int8",  "uint8",
                                               "int16",   "uint16",  "int32", "uint32", "int64",  "uint64"};
    const mxClassID id = mxGetClassID(array);
    const auto index = static_cast<size_t>(id);
    std::string text = fmt::format("{}{}{} {}x{}", index < std::size(kClasses) ? kClasses[index] : "unknown",
                                   mxIsComplex(array) ? " complex" : "", mxIsSparse(array) ? " sparse" : "",
                                   mxGetM(array), mxGetN(array));
    const size_t count = mxGetNumberOfElements(array);
    const void* data = mxGetData(array);
    // A sparse array stores only its nonzero slots, but its element count is rows times columns,
    // so reading `count` values would run past its data. Class and size are enough there.
    if (mxIsSparse(array) || data == nullptr) return text;
    if (id == mxCHAR_CLASS) {
        std::string chars;
        const auto* units = static_cast<const uint16_t*>(data);  // one UTF-16 unit per character
        // Units outside ASCII become '?', which keeps one shown character per unit. A zero unit
        // ends the text early, since quoted() takes a C string.
        for (size_t i = 0; i < count; ++i) chars += static_cast<char>(units[i] < 0x80 ? units[i] : '?');
        return text + " " + quoted(chars.c_str());
    }
    // Bounds the length of a trace line: an array of 20 doubles shows its first 8 values, followed
    // by " ... (20 values)".
    constexpr size_t kShown = 8;
    std::string values;
    for (size_t i = 0; i < std::min(count, kShown); ++i) {
        const auto* at = static_cast<const std::byte*>(data);
        // The argument only selects T; its value is ignored. Element i is copied from byte i *
        // sizeof(T), so for int16_t the element 3 comes from bytes 6 and 7.
        auto read = [&]<typename T>(T) {
            T v;
            std::memcpy(&v, at + i * sizeof(T), sizeof(T));
            return fmt::format("{}", v);
        };
        std::string v;
        // The type read must have the same size as the array's class, or the offsets would drift.
        // fmt writes int8_t and uint8_t as numbers and not as characters, so a logical reads 0 or
        // 1.
        switch (id) {
        case mxLOGICAL_CLASS: v = read(uint8_t{}); break;
        case mxDOUBLE_CLASS: v = read(double{}); break;
        case mxSINGLE_CLASS: v = read(float{}); break;
        case mxINT8_CLASS: v = read(int8_t{}); break;
        case mxUINT8_CLASS: v = read(uint8_t{}); break;
        case mxINT16_CLASS: v = read(int16_t{}); break;
        case mxUINT16_CLASS: v = read(uint16_t{}); break;
        case mxINT32_CLASS: v = read(int32_t{}); break;
        case mxUINT32_CLASS: v = read(uint32_t{}); break;
        case mxINT64_CLASS: v = read(int64_t{}); break;
        case mxUINT64_CLASS: v = read(uint64_t{}); break;
        default: v = "?"; break;
        }
        values += (i > 0 ? " " : "") + v;
    }
    if (count > kShown) values += fmt::format(" ... ({} values)", count);
    return text + " [" + values + "]";
}

// One argument, by its C type.
struct Arguments {
    // Held by reference, so an Arguments object must not outlive the record; argumentsText uses it
    // only within one call.
    const BlockRecord& record;
    std::string_view operation;
    std::string text;
    // Index of the next argument, counted as in kReadings. Every overload must go through add(),
    // or the readings of later arguments would shift.
    int position = 0;

    void add(const std::string& value) {
        // Tests and advances the position in one step, so the first argument gets no comma before
        // it.
        text += (position++ > 0 ? ", " : "") + value;
    }
    // `position` is read before add() advances it, so the lookup uses this argument's own index.
    void operator()(int32_t v) { add(int32Text(record, operation, position, v)); }
    // Written as fixed-width hexadecimal, where the width of 10 includes the prefix: 5 reads
    // 0x00000005.
    void operator()(uint32_t v) { add(fmt::format("{:#010x}", v)); }
    void operator()(double v) { add(fmt::format("{}", v)); }
    void operator()(const char* v) { add(quoted(v)); }
    void operator()(const HalDimensionInfo* v) { add(dimensionsText(v)); }
    // The address itself is left out of the trace; only whether the pointer is set is written.
    void operator()(void* v) { add(v == nullptr ? "null" : "block data"); }  // setUserData
};

// Takes the operations without an overload of their own. The two plain functions below match their
// signatures exactly and win over this template, which is how their arrays get written out element
// by element.
template <typename... A>
std::string argumentsText(const BlockRecord& record, std::string_view operation, A... args) {
    // The comma fold that follows runs strictly left to right, which keeps `position` in step with
    // the parameter order.
    Arguments a{record, operation, {}};
    (a(args), ...);
    return a.text;
}

// registerTunableParamsAsRunTimeParams: the names.
std::string argumentsText(const BlockRecord&, std::string_view, const char* const* names, int32_t count) {
    std::string text;
    // With null `names`, or a count of zero or less, the result is "[]".
    for (int32_t i = 0; names != nullptr && i < count; ++i) text += (i > 0 ? ", " : "") + quoted(names[i]);
    return fmt::format("[{}]", text);
}

// callHostFunctionWithTrap: the function and its arguments.
std::string argumentsText(const BlockRecord&, std::string_view, const char* function, int32_t nrhs, mxArray** prhs,
                          int32_t nlhs, mxArray**) {
    // The output array pointer is left unnamed here, because resultOf writes what the call handed
    // back.
    std::string text = quoted(function);
    for (int32_t i = 0; prhs != nullptr && i < nrhs; ++i) text += ", " + arrayText(prhs[i]);
    return text + fmt::format(", {} output{}", nlhs, nlhs == 1 ? "" : "s");
}

// A result, by its C type and operation.
std::string resultText(const BlockRecord& record, std::string_view operation, int32_t result) {
    return int32Text(record, operation, -1, result);
}
std::string resultText(const BlockRecord&, std::string_view, const char* result) { return quoted(result); }
std::string resultText(const BlockRecord&, std::string_view, const mxArray* result) { return arrayText(result); }
std::string resultText(const BlockRecord&, std::string_view operation, const void* result) {
    // Null is told apart first; otherwise the kind of memory is written in place of its address.
    if (result == nullptr) return "null";
    return operation == "userData" ? "block data" : "buffer";
}
std::string resultText(const BlockRecord&, std::string_view, void** result) {
    return result == nullptr ? "null" : "pointer work";
}

// Adds const and forwards, so writable buffers read the same as constant ones.
std::string resultText(const BlockRecord& record, std::string_view operation, void* result) {
    return resultText(record, operation, static_cast<const void*>(result));
}

// The result alone for most operations ...
template <typename R, typename... A>
std::string resultOf(const BlockRecord& record, std::string_view operation, R result, A...) {
    // The call's arguments are accepted but unused, so the wrapper can invoke resultOf in the same
    // way for every operation.
    return resultText(record, operation, result);
}

// ... callHostFunctionWithTrap: trapped or not, and what it handed back.
std::string resultOf(const BlockRecord&, std::string_view, int32_t trapped, const char*, int32_t, mxArray**,
                     int32_t nlhs, mxArray** plhs) {
    // The outputs are read only when the call was not trapped. An output left null then reads
    // "null".
    std::string text = trapped != 0 ? "trapped" : "not trapped";
    for (int32_t i = 0; !trapped && plhs != nullptr && i < nlhs; ++i) text += ", " + arrayText(plhs[i]);
    return text;
}

// A string literal cannot be a template argument itself, but an object of this type, holding a
// copy of the characters, can.
template <size_t N>
struct OperationName {
    char text[N];
    // Not explicit, and N counts the closing NUL, which is copied too: "pwork" gives an array of
    // 6.
    constexpr OperationName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The one wrapper: calls the host's own entry and writes the call with what it gave.
template <auto Member, OperationName Name>
struct Traced;
// Takes the result and argument types out of the member's own type, so `call` has exactly the
// signature of the table entry it replaces. A member that is not a function with a leading void*
// matches no definition and fails to compile.
template <typename R, typename... A, R (*HalHostApi::*Member)(void*, A...), OperationName Name>
struct Traced<Member, Name> {
    static R call(void* host, A... args) {
        // Relies on the host context being the address of a BlockRecord; the table must not be
        // used with any other context.
        const auto& record = *static_cast<const BlockRecord*>(host);
        // The view is measured up to the NUL that OperationName copied, so the NUL is not part of
        // the name.
        constexpr std::string_view operation(Name.text);
        // A void result cannot be stored in a variable, so these operations need a branch without
        // one, and their line has no arrow.
        if constexpr (std::is_void_v<R>) {
            (hostApi().*Member)(host, args...);
            // Written after the host's entry has returned. A call made from within another
            // therefore appears before it, and an entry left by an exception writes no line.
            record.traceCall(fmt::format("{}({})", operation, argumentsText(record, operation, args...)));
        } else {
            // The call must come before the formatting, because resultOf reads output arrays that
            // only the call fills in. What the arguments point to is thus also shown as it stands
            // afterwards.
            R result = (hostApi().*Member)(host, args...);
            record.traceCall(fmt::format("{}({}) -> {}", operation, argumentsText(record, operation, args...),
                                         resultOf(record, operation, result, args...)));
            return result;
        }
    }
};

// The member and its traced name come from one token, so the two cannot drift apart.
#define HALHOST_TRACED(name) api.name = &Traced<&HalHostApi::name, OperationName(#name)>::call

// Starts as a copy of the host's table, so an operation without a line below would still work but
// leave no trace: a new operation needs its line here. The table is filled during static
// initialization, so it must not be used from the static initializers of other files.
const HalHostApi kTracedHostApi = [] {
    HalHostApi api = hostApi();
    HALHOST_TRACED(setNumDialogParams);
    HALHOST_TRACED(setNumContStates);
    HALHOST_TRACED(setNumDiscStates);
    HALHOST_TRACED(setNumSampleTimes);
    HALHOST_TRACED(setNumRWork);
    HALHOST_TRACED(setNumIWork);
    HALHOST_TRACED(setNumPWork);
    HALHOST_TRACED(setNumModes);
    HALHOST_TRACED(setNumNonsampledZCs);
    HALHOST_TRACED(setInputPortWidth);
    HALHOST_TRACED(setInputPortDataType);
    HALHOST_TRACED(setInputPortComplexity);
    HALHOST_TRACED(setInputPortDirectFeedthrough);
    HALHOST_TRACED(setInputPortRequiredContiguous);
    HALHOST_TRACED(setInputPortFrameData);
    HALHOST_TRACED(setOutputPortWidth);
    HALHOST_TRACED(setOutputPortDataType);
    HALHOST_TRACED(setOutputPortComplexity);
    HALHOST_TRACED(setOutputPortFrameData);
    HALHOST_TRACED(setSampleTime);
    HALHOST_TRACED(setOffsetTime);
    HALHOST_TRACED(useDefaultSampleTimeInheritance);
    HALHOST_TRACED(setOptions);
    HALHOST_TRACED(setGeneratedInVersion);
    HALHOST_TRACED(setArrayLayoutForCodeGen);
    HALHOST_TRACED(setOperatingPointCompliance);
    HALHOST_TRACED(setDWorkWidth);
    HALHOST_TRACED(setDWorkDataType);
    HALHOST_TRACED(setDWorkComplexity);
    HALHOST_TRACED(setDWorkName);
    HALHOST_TRACED(setDWorkUsage);
    HALHOST_TRACED(setBusOutputObjectName);
    HALHOST_TRACED(setBusOutputAsStruct);
    HALHOST_TRACED(setBusInputAsStruct);
    // Names and count are written together as one bracketed list, by the argumentsText overload
    // for this signature.
    HALHOST_TRACED(registerTunableParamsAsRunTimeParams);
    HALHOST_TRACED(setUserData);
    HALHOST_TRACED(setNumInputPorts);
    HALHOST_TRACED(setNumOutputPorts);
    HALHOST_TRACED(setNumDWork);
    HALHOST_TRACED(numDWork);
    HALHOST_TRACED(dialogParamCount);
    HALHOST_TRACED(dialogParam);
    HALHOST_TRACED(registerTypeFromNamedObject);
    HALHOST_TRACED(dataTypeId);
    HALHOST_TRACED(dataTypeSize);
    HALHOST_TRACED(busElementOffset);
    HALHOST_TRACED(inputPortWidth);
    HALHOST_TRACED(outputPortWidth);
    HALHOST_TRACED(inputPortNumDimensions);
    HALHOST_TRACED(outputPortNumDimensions);
    HALHOST_TRACED(inputPortFrameData);
    HALHOST_TRACED(outputPortFrameData);
    HALHOST_TRACED(setInputPortDimensionInfo);
    HALHOST_TRACED(setOutputPortDimensionInfo);
    HALHOST_TRACED(inputPortSignal);
    HALHOST_TRACED(outputPortSignal);
    HALHOST_TRACED(pwork);
    HALHOST_TRACED(userData);
    HALHOST_TRACED(setErrorStatus);
    HALHOST_TRACED(errorStatus);
    HALHOST_TRACED(simulationMode);
    HALHOST_TRACED(codeGenerationKind);
    HALHOST_TRACED(enclosingSimulationFlag);
    HALHOST_TRACED(modelName);
    // The one operation here with overloads for both sides: its inputs are written by
    // argumentsText and its outputs by resultOf.
    HALHOST_TRACED(callHostFunctionWithTrap);
    HALHOST_TRACED(inputPortDataType);
    HALHOST_TRACED(outputPortDataType);
    // Both arguments have readings, so a line gives the callback's name followed by "begins" or
    // "ends".
    HALHOST_TRACED(nestedCallback);
    return api;
}();
#undef HALHOST_TRACED

}  // namespace

// The same table serves every record; the wrappers keep no state and find the record through the
// host context of each call.
const HalHostApi& tracedHostApi() { return kTracedHostApi; }

}  // namespace halhost
