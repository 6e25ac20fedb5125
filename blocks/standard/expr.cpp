// std_expr: output 0 is a formula over in0, in1, ... evaluated element by element in double
// with muparser.  The formula names its inputs: as many input ports as the highest inK names,
// all of one width; a formula that does not parse is refused at sizing with muparser's message.
#include <muParser.h>

#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "elements.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::standard;

constexpr size_t kFormulaBytes = 1024;

// Lives from start to terminate. DefineVar gives the parser the addresses of elements of values,
// so this object must not be copied or moved once the names are bound: the parser would go on
// reading the old array.
struct Evaluator {
    mu::Parser parser;
    double values[kMaxTypedInputs] = {};
};

// Reads the formula and the number of inputs it names; gives the refusal text or null.
const char* readFormula(const mxArray* param, char (&buffer)[kFormulaBytes], std::string_view& formula,
                        int32_t& inputs) {
    // Static so that the text outlives the call; the next refusal formatted here replaces it.
    static char message[1024];
    if (!paramText(param, buffer, formula)) return "the formula is longer than 1023 characters";
    inputs = 0;
    try {
        mu::Parser parser;
        parser.SetExpr(std::string(formula));
        // muparser can list the names in a formula before they are defined, which lets the inputs
        // be found first and bound afterwards.
        for (const auto& [name, unused] : parser.GetUsedVar()) {
            int32_t k = -1;
            // Only "in" followed by one digit is a name, so "in10" with its four characters keeps
            // k at -1 and is refused, as is "x".
            if (name.size() == 3 && name.rfind("in", 0) == 0 && name[2] >= '0' && name[2] <= '9') k = name[2] - '0';
            // This bound also protects the arrays of kMaxTypedInputs elements that are later
            // indexed by input number.
            if (k < 0 || k >= kMaxTypedInputs) {
                std::snprintf(message, sizeof message,
                              "the formula names '%s', which is no input: use in0 to in%d", name.c_str(),
                              static_cast<int>(kMaxTypedInputs - 1));
                return message;
            }
            // The highest number decides, not how many names occur: "in0 + in2" gives 3 inputs,
            // in1 being a port the formula does not read. A formula without names gives 0.
            inputs = k + 1 > inputs ? k + 1 : inputs;
        }
        // Every name bound, so that what remains to refuse is the formula itself.
        double scratch[kMaxTypedInputs] = {};
        for (int32_t k = 0; k < inputs; ++k) parser.DefineVar("in" + std::to_string(k), &scratch[k]);
        // muparser parses lazily, so errors in the formula show up only on evaluation. The zeros
        // in scratch are mere placeholders and the result is dropped.
        parser.Eval();
    } catch (const mu::Parser::exception_type& e) {
        // muparser's own errors are caught apart from the rest because only they carry a message
        // about the formula. No exception leaves this function.
        std::snprintf(message, sizeof message, "the formula '%s' does not parse: %s", buffer,
                      e.GetMsg().c_str());
        return message;
    } catch (...) {
        return "out of memory while reading the formula";
    }
    return nullptr;
}

// Runs the full check of the formula, so a bad one is refused before any evaluator exists. The
// output type is fixed to double whatever the inputs are.
const char* configure(const mxArray* param, TypedPorts& ports) {
    char buffer[kFormulaBytes];
    std::string_view formula;
    int32_t inputs = 0;
    if (const char* refusal = readFormula(param, buffer, formula, inputs)) return refusal;
    ports.inputs = inputs;
    ports.outputType = kDouble;
    ports.outputWidth = kDynamicWidth;
    return nullptr;
}

const char* start(TypedContext& context, const mxArray* param) {
    char buffer[kFormulaBytes];
    std::string_view formula;
    int32_t inputs = 0;
    // Read again because the buffer and the input count of configure were local to it.
    if (const char* refusal = readFormula(param, buffer, formula, inputs)) return refusal;
    auto* evaluator = new (std::nothrow) Evaluator;
    if (evaluator == nullptr) return "Memory allocation failure";
    // Stored before the steps that can throw, so that terminate can still find and delete the
    // evaluator if preparing it fails.
    context.state = evaluator;
    try {
        // The names must be bound before Eval, which throws on a name it does not know. From here
        // on a step only has to change values.
        for (int32_t k = 0; k < inputs; ++k) evaluator->parser.DefineVar("in" + std::to_string(k), &evaluator->values[k]);
        evaluator->parser.SetExpr(std::string(formula));
        evaluator->parser.Eval();  // compiles the formula now, so that a step only evaluates it
    } catch (...) {
        return "the formula could not be prepared";
    }
    return nullptr;
}

// For "in0 + 2 * in1" with [1, 2] and [3, 4], the first pass puts 1 and 3 into values and gives 7,
// the second puts 2 and 4 there and gives 10.
void outputs(const TypedContext& context, const void* const* inputs, void* output) {
    auto* evaluator = static_cast<Evaluator*>(context.state);
    for (int32_t i = 0; i < context.width; ++i) {
        for (int32_t k = 0; k < context.inputCount; ++k) {
            // The parser reads this slot through the address bound in start, so an assignment is
            // all it takes to pass the input on.
            evaluator->values[k] = readElement(inputs[k], context.inputTypes[k], i);
        }
        double value = 0.0;
        try {
            value = evaluator->parser.Eval();
        } catch (...) {
            // An element that cannot be evaluated becomes NaN and the loop goes on, so the others
            // still get their values and no exception reaches the caller.
            value = std::numeric_limits<double>::quiet_NaN();
        }
        storeAs<double>(output, i, value);
    }
}

// The cast back to Evaluator is needed for the parser's destructor to run. Deleting null does
// nothing, so a start that stored no evaluator is covered.
void terminate(TypedContext& context) {
    delete static_cast<Evaluator*>(context.state);
    context.state = nullptr;
}

constexpr TypedBehaviour kBehaviour{.configure = &configure, .start = &start, .outputs = &outputs,
                                    .terminate = &terminate};

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kDynamicType,
     .about = "inK: the values the formula calls inK, any built-in type (not a bus), read as double; every input as wide as output 0"},
};
constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kDouble, .about = "the formula's value for each element, double"},
};

// The single entry in kInputs describes every inK; how many there are comes from the formula
// through configure.
constexpr BlockDescription kExpr{
    .name = "std_expr",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .reference = {
        .summary = "Computes a formula over its inputs, element by element, in double (muparser syntax).",
        .parameter = "the formula as text over in0, in1, ... (up to in7), e.g. \"in0 + 2 * in1\"; a formula with a "
                     "colon goes after char: (\"char:in0 == 0 ? in1 + in2 : in1\"); the block has as many inputs as "
                     "the highest inK it names",
        .simulation = "writes the formula's value for each element to output 0 at every step",
        .example = "sum: {block: std_expr, params: [\"in0 + 2 * in1\"], inputs: {in0: [1, 2], in1: [3, 4]}}",
    },
    .paramClasses = kParamUint8 | kParamText,
    .typed = &kBehaviour,
};

}  // namespace

HALBLOCKS_MODULE(kExpr)
