// std_constant: output 0 holds the dialog parameter's values, in the parameter's own class.
#include <cstdio>

#include "elements.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::standard;

// Settles the ports from the parameter alone: null accepts it, a text refuses it. The class is
// checked before any port is set, so a refusal leaves ports as it was.
const char* configure(const mxArray* param, TypedPorts& ports) {
    const int32_t type = typeOfClass(mxGetClassID(param));
    if (type == kUnresolvedType) {
        return "the parameter must be numbers of one class, e.g. uint16:1,2 or double:0.5";
    }
    ports.inputs = 0;
    ports.outputType = type;
    // The element count becomes the width whatever the array's shape: uint16:1,2 gives type
    // kUint16 and width 2, and an empty array gives width 0.
    ports.outputWidth = static_cast<int32_t>(mxGetNumberOfElements(param));
    return nullptr;
}

// The values as of start: a copy, so the step reads no host parameter.
const char* start(TypedContext& context, const mxArray* param) {
    // Both factors are widened to size_t before they are multiplied, so the product is not formed
    // in int32. For uint16:1,2 it is 2 * 2 = 4 bytes.
    const size_t bytes = static_cast<size_t>(context.width) * static_cast<size_t>(builtinTypeSize(context.outputType));
    // An empty constant still asks for one byte, so that a null pointer can only mean that the
    // allocation failed.
    context.state = mxCalloc(bytes == 0 ? 1 : bytes, 1);
    if (context.state == nullptr) return "Memory allocation failure";
    // The size comes from the context, not from param, so this relies on the width and type that
    // configure took from the same parameter.
    std::memcpy(context.state, mxGetData(param), bytes);
    return nullptr;
}

// A plain byte copy is enough because the state already has the output's type; no element is
// converted.
void outputs(const TypedContext& context, const void* const* /*inputs*/, void* output) {
    std::memcpy(output, context.state,
                static_cast<size_t>(context.width) * static_cast<size_t>(builtinTypeSize(context.outputType)));
}

// mxFree pairs with the mxCalloc in start, and the null keeps a stale pointer from being used or
// freed again.
void terminate(TypedContext& context) {
    mxFree(context.state);
    context.state = nullptr;
}

constexpr TypedBehaviour kBehaviour{.configure = &configure, .start = &start, .outputs = &outputs,
                                    .terminate = &terminate};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType,
     .about = "the parameter's values, one element each, of the parameter's class (uint16:1,2 gives uint16 [1 2])"},
};

// No inputs are listed, in agreement with the ports.inputs = 0 that configure sets.
constexpr BlockDescription kConstant{
    .name = "std_constant",
    .dialogParams = 1,
    .outputs = kOutputs,
    .reference = {
        .summary = "A constant signal: the values and class of its parameter.",
        .parameter = "CLASS:VALUES, e.g. uint8:5 or int16:1,-2,3 or double:0.25; output 0 takes that class and one "
                     "element per value",
        .simulation = "writes the parameter's values to output 0 at every step",
        .example = "req: {block: std_constant, params: [\"uint16:6\"]}",
    },
    .paramClasses = kParamNumeric,
    .typed = &kBehaviour,
};

}  // namespace

HALBLOCKS_MODULE(kConstant)
