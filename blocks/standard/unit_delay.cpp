// std_unit_delay: output 0 gives at step k what input 0 held at step k-1 (the initial value
// at step 0).  The input is read only after every block's outputs of the step, so the block
// has no direct feedthrough and breaks an algebraic loop.
#include <cstdio>
#include <cstdlib>

#include "elements.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::standard;

// One initial value for every element, or one per element: then the ports are that wide.
const char* configure(const mxArray* param, TypedPorts& ports) {
    if (typeOfClass(mxGetClassID(param)) == kUnresolvedType) {
        return "the initial value must be numbers, e.g. double:0 or int32:1,2 (empty: 0)";
    }
    const auto given = static_cast<int32_t>(mxGetNumberOfElements(param));
    ports.inputs = 1;
    ports.outputType = kDynamicType;
    ports.outputWidth = given > 1 ? given : kDynamicWidth;
    ports.directFeedthrough = false;
    return nullptr;
}

// The initial value goes out unchanged at step 0: a port type that cannot hold it is refused,
// not met with a saturated or truncated value.
const char* takesType(const mxArray* param, int32_t typeId) {
    static char message[256];
    const int32_t paramType = typeOfClass(mxGetClassID(param));
    const auto given = static_cast<int32_t>(mxGetNumberOfElements(param));
    for (int32_t i = 0; i < given; ++i) {
        const double value = readElement(mxGetData(param), paramType, i);
        if (holdsExactly(typeId, value)) continue;
        char number[32];
        std::snprintf(number, sizeof number, "%.15g", value);
        if (std::strtod(number, nullptr) != value) std::snprintf(number, sizeof number, "%.17g", value);
        std::snprintf(message, sizeof message,
                      "the initial value %s does not fit the port's type %.*s (%s): give an initial value it holds",
                      number, static_cast<int>(kBuiltinTypeNames[typeId].size()), kBuiltinTypeNames[typeId].data(),
                      rangeText(typeId));
        return message;
    }
    return nullptr;
}

size_t stateBytes(const TypedContext& context) {
    return static_cast<size_t>(context.width) * static_cast<size_t>(builtinTypeSize(context.outputType));
}

// The state holds what output 0 gives next, starting with the initial value in the port's type.
const char* start(TypedContext& context, const mxArray* param) {
    const auto given = static_cast<int32_t>(mxGetNumberOfElements(param));
    const size_t bytes = stateBytes(context);
    context.state = mxCalloc(bytes == 0 ? 1 : bytes, 1);
    if (context.state == nullptr) return "Memory allocation failure";
    const int32_t paramType = typeOfClass(mxGetClassID(param));
    for (int32_t i = 0; i < context.width && given > 0 && (given == 1 || i < given); ++i) {
        writeElement(context.state, context.outputType, i, readElement(mxGetData(param), paramType, given == 1 ? 0 : i));
    }
    return nullptr;
}

void outputs(const TypedContext& context, const void* const* /*inputs*/, void* output) {
    std::memcpy(output, context.state, stateBytes(context));
}

void update(const TypedContext& context, const void* const* inputs) {
    std::memcpy(context.state, inputs[0], stateBytes(context));
}

void terminate(TypedContext& context) {
    mxFree(context.state);
    context.state = nullptr;
}

constexpr TypedBehaviour kBehaviour{
    .configure = &configure, .start = &start, .outputs = &outputs, .update = &update, .terminate = &terminate,
    .takesType = &takesType};

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType, .directFeedthrough = false,
     .about = "the value to give one step later; any built-in type (not a bus) and width; no direct feedthrough"},
};
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType,
     .about = "input 0 of the previous step (the initial value at step 0); input 0's type and width"},
};

constexpr BlockDescription kUnitDelay{
    .name = "std_unit_delay",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .reference = {
        .summary = "Holds a signal for one step: output at step k is the input of step k-1.",
        .parameter = "the initial value: one number for every element (double:0, uint16:3), one per element "
                     "(int32:1,2,3, which makes the ports that wide), or empty (double:) for 0; a value the port's type "
                     "cannot hold as it is (300.7 for uint8) is refused",
        .simulation = "writes the held value to output 0, then takes in input 0 once every block has run",
        .example = "prev: {block: std_unit_delay, params: [\"double:0\"], widths: {in0: 1}, inputs: {in0: {steps: [1, 2, 3]}}}",
    },
    .paramClasses = kParamNumeric | kParamEmpty,
    .typed = &kBehaviour,
};

}  // namespace

HALBLOCKS_MODULE(kUnitDelay)
