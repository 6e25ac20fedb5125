// std_convert: input 0 of any type to output 0 of the type its parameter names, element by
// element: floating to integer rounds toward zero, out-of-range values saturate (NaN gives 0)
// unless the parameter ends in ",wrap", which wraps modulo 2^bits.
#include <cstdio>

#include "elements.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::standard;

// What parse fills in. The fields count only when parse returns null, since a refusal can come
// after one or both have been set.
struct Conversion {
    int32_t type = kDouble;
    bool wrap = false;
};

// Parses "TYPE" or "TYPE,wrap"; gives the refusal text or null.
const char* parse(const mxArray* param, Conversion& conversion) {
    // Static because the returned text must outlive the call. The next refusal that is formatted
    // overwrites it.
    static char message[512];
    char buffer[64];
    std::string_view text;
    if (!paramText(param, buffer, text)) {
        return "the parameter is too long: name the output type, e.g. uint32 or int16,wrap";
    }
    std::string_view name = text;
    conversion.wrap = false;
    // The split is at the first comma and everything after it must be "wrap" once trimmed: "int16
    // , wrap" passes, while "int16," and "int16,wrap,wrap" are refused.
    if (const size_t comma = text.find(','); comma != std::string_view::npos) {
        name = text.substr(0, comma);
        if (trimmed(text.substr(comma + 1)) != "wrap") {
            // A string_view carries a length and need not end in a zero byte, hence %.*s with an
            // explicit int precision.
            std::snprintf(message, sizeof message,
                          "'%.*s' after the type is not 'wrap': write TYPE or TYPE,wrap",
                          static_cast<int>(text.size() - comma - 1), text.data() + comma + 1);
            return message;
        }
        conversion.wrap = true;
    }
    // Trimming waits until the comma part is cut off, so that blanks before the comma go too.
    name = trimmed(name);
    conversion.type = builtinTypeId(name);
    if (conversion.type == kUnresolvedType) {
        std::snprintf(message, sizeof message,
                      "'%.*s' is not a data type: use double, single, int8, uint8, int16, uint16, int32, "
                      "uint32 or boolean, optionally followed by ,wrap",
                      static_cast<int>(name.size()), name.data());
        return message;
    }
    // Modulo 2^bits is for the integer types: a floating type or boolean would ignore it.
    const bool integer = conversion.type != kDouble && conversion.type != kSingle && conversion.type != kBoolean;
    if (conversion.wrap && !integer) {
        std::snprintf(message, sizeof message,
                      ",wrap wraps the integer types only (int8 to uint32), not %.*s: drop ,wrap",
                      static_cast<int>(name.size()), name.data());
        return message;
    }
    return nullptr;
}

// Only the type is used here. The wrap flag is dropped with the local Conversion, but an unusable
// ",wrap" is already refused at this point.
const char* configure(const mxArray* param, TypedPorts& ports) {
    Conversion conversion;
    if (const char* refusal = parse(param, conversion)) return refusal;
    ports.inputs = 1;
    ports.outputType = conversion.type;
    // The parameter says nothing about width, so it is left open for the model to settle.
    ports.outputWidth = kDynamicWidth;
    return nullptr;
}

// The wrap flag lives in the state pointer itself: nothing to allocate.
const char* start(TypedContext& context, const mxArray* param) {
    // Parsed a second time because configure keeps nothing but the port settings. The type is not
    // needed again: outputs takes it from the context.
    Conversion conversion;
    if (const char* refusal = parse(param, conversion)) return refusal;
    // The address is only a non-null mark and is not dereferenced or owned. That is why kBehaviour
    // has no terminate; freeing this pointer would be an error.
    context.state = conversion.wrap ? &context : nullptr;
    return nullptr;
}

void outputs(const TypedContext& context, const void* const* inputs, void* output) {
    const bool wrap = context.state != nullptr;
    for (int32_t i = 0; i < context.width; ++i) {
        // Each element passes through double, which holds every value of the built-in types here
        // exactly, so only the write can change it. For a uint8 output 300.7 becomes 255, or with
        // wrap 300 - 256 = 44; -1 becomes 0, or with wrap 255.
        writeElement(output, context.outputType, i, readElement(inputs[0], context.inputTypes[0], i), wrap);
    }
}

// start and outputs must agree on what a non-null state means, since no other field carries the
// wrap flag between them.
constexpr TypedBehaviour kBehaviour{.configure = &configure, .start = &start, .outputs = &outputs};

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType, .about = "values of any built-in data type (not a bus) and width"},
};
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType,
     .about = "the same values in the named type, as wide as input 0"},
};

constexpr BlockDescription kConvert{
    .name = "std_convert",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .reference = {
        .summary = "Converts a signal to another data type, element by element.",
        .parameter = "the output type as text (\"uint32\", \"single\", ...), optionally followed by \",wrap\" for an "
                     "integer type; floating to integer rounds toward zero, out-of-range values saturate (NaN gives 0) "
                     "unless ,wrap, which wraps modulo 2^bits",
        .simulation = "writes input 0 converted to the named type to output 0 at every step",
        .example = "len32: {block: std_convert, params: [uint32], inputs: {in0: [2.7, -1, 70000]}}",
    },
    .paramClasses = kParamUint8 | kParamText,
    .typed = &kBehaviour,
};

}  // namespace

HALBLOCKS_MODULE(kConvert)
