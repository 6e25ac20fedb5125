// The generic lifecycle: one implementation of every cold callback, driven by the description.
#include <cstdio>

#include "halblocks/framework.hpp"

namespace halblocks::lifecycle {
namespace {

// Runs a block's cold callbacks from its description, with separate branches for typed blocks,
// whose parameter decides their ports, and for blocks whose ports are listed. Sizes come first:
// parameters are checked, then ports, bus mirrors and work are declared. The type and dimension
// callbacks settle what was left open, and the work-width step then sizes the mirrors from the bus
// ports. Start hangs one allocated record on the host's user data, and terminate releases it.
// Results and refusals go to the host, so a helper that returns false or null ends its callback
// early; the one value kept here between callbacks is the cached environment answer.
constexpr const char* kEnvironmentModeError = " Unable to determine a valid code generation environment mode";
constexpr const char* kEnvironmentQueryTrapped = "Unknown error during call to 'rtwenvironmentmode'.";
constexpr const char* kAllocationFailure = "Memory allocation failure";

// Null and an empty text both mean that no error is set.
bool hasError(const HostEngine& host) {
    const char* text = host.errorStatus();
    return text != nullptr && text[0] != '\0';
}

// The code-generation environment query: 1 or 0, or -1 when it cannot be determined.
int32_t queryEnvironmentMode(HostEngine& host) {
    mxArray* argument = mxCreateString(host.modelName());
    mxArray* prhs[1] = {argument};
    mxArray* plhs[1] = {nullptr};
    const bool trapped = host.callHostFunctionWithTrap("rtwenvironmentmode", 1, prhs, 1, plhs);
    // The argument belongs to this function and is released before the result is looked at, so no
    // return path below can leak it.
    mxDestroyArray(argument);
    if (trapped) {
        // A trapped call may still have made an output, and that output is the caller's to
        // release.
        if (plhs[0] != nullptr) mxDestroyArray(plhs[0]);
        host.setErrorStatus(kEnvironmentQueryTrapped);
        return -1;
    }
    // No trap and no output also gives -1, with no text set here: declareMirrors sets one for
    // every -1.
    if (plhs[0] == nullptr) return -1;
    const double answer = mxGetScalar(plhs[0]);
    mxDestroyArray(plhs[0]);
    return answer != 0.0 ? 1 : 0;  // NaN counts as not 0
}

// Mode 2 counts only for kinds 1, 3 and 4 and while the cached answer is 0; mode 3 counts only for
// kind 1. For example, mode 2 with kind 3 gives false after declareMirrors, which caches 1 for
// that kind.
bool generatingStandalone(const HostEngine& host) {
    const int32_t mode = host.simulationMode();
    const int32_t kind = host.codeGenerationKind();
    const bool codegenKind = kind == 1 || kind == 3 || kind == 4;
    return (mode == 2 && codegenKind && simulationTargetCache() == 0) || (mode == 3 && kind == 1);
}

// Mirrors are left out in one case: a standalone build whose enclosing simulation flag is off.
bool mirrorsWanted(const HostEngine& host) {
    return !generatingStandalone(host) || host.enclosingSimulationFlag();
}

// Registers a bus type by name; false when the host cannot resolve it.
bool registerBus(HostEngine& host, const BusSpec& bus, int32_t& id) {
    // The id is written even on failure, so a caller must test the result before using it.
    id = host.registerTypeFromNamedObject(bus.typeName);
    return id != kUnresolvedType;
}

// The record points into the caller's `dims`, so that array must live as long as the record is
// used. Width 4 gives dims {4, 1}: with frames both entries count, without them numDims is 1 and
// the second entry is ignored.
DimensionInfo defaultDimensions(int32_t width, bool frames, int32_t (&dims)[2]) {
    dims[0] = width;
    dims[1] = 1;
    DimensionInfo info;
    info.width = width;
    info.numDims = frames ? 2 : 1;
    info.dims = dims;
    return info;
}

bool frameTest(FrameData frame) { return frame == FrameData::kYes; }

// Port 0 of a kind takes proposed and default types, unless it carries a bus: a bus port keeps
// its bus type, since its data is copied element by element at the bus's size.
bool typeOpen(std::span<const PortSpec> ports) { return !ports.empty() && ports[0].bus == nullptr; }

// The ports a typed block makes of its current parameter; false (error set) when it refuses it.
bool typedPorts(const BlockDescription& block, HostEngine& host, TypedPorts& ports) {
    // `configure` gives null when it accepts the parameter and otherwise the reason. The host
    // reads that text after the callback returns, so it must not sit in local storage.
    if (const char* refusal = block.typed->configure(host.dialogParam(0), ports)) {
        host.setErrorStatus(refusal);
        return false;
    }
    return true;
}

bool declareTypedPorts(const BlockDescription& block, HostEngine& host) {
    TypedPorts ports;
    if (!typedPorts(block, host, ports)) return false;
    if (!host.setNumInputPorts(ports.inputs)) return false;
    for (int32_t k = 0; k < ports.inputs; ++k) {
        // Widths start open and are settled by typedDimensions. No input type is declared here;
        // that is left to typedInputType.
        host.setInputPortWidth(k, kDynamicWidth);
        host.setInputPortComplexity(k, Complexity::kReal);
        host.setInputPortDirectFeedthrough(k, ports.directFeedthrough);
        host.setInputPortRequiredContiguous(k, true);
    }
    if (!host.setNumOutputPorts(1)) return false;
    host.setOutputPortWidth(0, ports.outputWidth);
    // The output gets a type only when the parameter fixes one. Otherwise it can still take the
    // type of input 0 later.
    if (ports.outputType != kDynamicType) host.setOutputPortDataType(0, ports.outputType);
    host.setOutputPortComplexity(0, Complexity::kReal);
    return true;
}

bool declareInputs(const BlockDescription& block, HostEngine& host) {
    if (!host.setNumInputPorts(static_cast<int32_t>(block.inputs.size()))) return false;
    const bool sizesOnly = host.simulationMode() == 1;
    for (size_t i = 0; i < block.inputs.size(); ++i) {
        const auto k = static_cast<int32_t>(i);
        const PortSpec& port = block.inputs[i];
        if (port.bus != nullptr) {
            // A sizes-only run does not look the bus type up, so the port gets no data type, but
            // the rest of its declaration is still made.
            if (!sizesOnly) {
                int32_t id = 0;
                if (!registerBus(host, *port.bus, id)) return false;
                host.setInputPortDataType(k, id);
            }
            // The width counts whole bus structs, not their elements, so a bus port is 1 wide.
            host.setInputPortWidth(k, 1);
            host.setInputPortComplexity(k, Complexity::kReal);
            host.setInputPortDirectFeedthrough(k, true);
            host.setInputPortRequiredContiguous(k, true);
            host.setBusInputAsStruct(k, true);
            continue;
        }
        if (port.byDimensionInfo) {
            // Only the width is filled in. The number of dimensions stays at -1, the value the
            // later dimension callbacks test for before they give a port its default.
            DimensionInfo info;
            info.width = port.width;
            host.setInputPortDimensionInfo(k, info);
        } else {
            host.setInputPortWidth(k, port.width);
        }
        // An inherited frame setting is not declared at all, which leaves it to the host.
        if (port.frame != FrameData::kInherited) host.setInputPortFrameData(k, port.frame);
        host.setInputPortDataType(k, port.type);
        host.setInputPortComplexity(k, Complexity::kReal);
        host.setInputPortDirectFeedthrough(k, port.directFeedthrough);
        host.setInputPortRequiredContiguous(k, true);
    }
    return true;
}

bool declareOutputs(const BlockDescription& block, HostEngine& host) {
    if (!host.setNumOutputPorts(static_cast<int32_t>(block.outputs.size()))) return false;
    const bool sizesOnly = host.simulationMode() == 1;
    for (size_t i = 0; i < block.outputs.size(); ++i) {
        const auto k = static_cast<int32_t>(i);
        const PortSpec& port = block.outputs[i];
        if (port.bus != nullptr) {
            if (!sizesOnly) {
                int32_t id = 0;
                if (!registerBus(host, *port.bus, id)) return false;
                host.setOutputPortDataType(k, id);
            }
            // The bus name is given in a sizes-only run too, unlike the type id above.
            host.setBusOutputObjectName(k, port.bus->typeName);
            host.setOutputPortWidth(k, 1);
            host.setOutputPortComplexity(k, Complexity::kReal);
            host.setBusOutputAsStruct(k, true);
            continue;
        }
        if (port.byDimensionInfo) {
            DimensionInfo info;
            info.width = port.width;
            host.setOutputPortDimensionInfo(k, info);
        } else {
            host.setOutputPortWidth(k, port.width);
        }
        if (port.frame != FrameData::kInherited) host.setOutputPortFrameData(k, port.frame);
        host.setOutputPortDataType(k, port.type);
        host.setOutputPortComplexity(k, Complexity::kReal);
    }
    return true;
}

// Calls `visit(port, isInput, portIndex)` for every bus port, inputs first, in port order.
template <typename Visit>
void forEachBusPort(const BlockDescription& block, Visit visit) {
    // Mirror records, bus ids, layout entries and the sameLayoutPorts bits are all numbered by
    // this visiting order, so changing it means changing all of them together.
    for (size_t i = 0; i < block.inputs.size(); ++i) {
        if (block.inputs[i].bus != nullptr) visit(block.inputs[i], true, static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < block.outputs.size(); ++i) {
        if (block.outputs[i].bus != nullptr) visit(block.outputs[i], false, static_cast<int32_t>(i));
    }
}

bool declareMirrors(const BlockDescription& block, HostEngine& host) {
    const int32_t mode = host.simulationMode();
    const int32_t kind = host.codeGenerationKind();
    // The host is asked only in code generation of these kinds. In other modes the cache keeps
    // whatever an earlier instance stored.
    if (mode == 2 && (kind == 1 || kind == 3 || kind == 4)) {
        const int32_t answer = queryEnvironmentMode(host);
        if (answer == -1) {
            host.setErrorStatus(kEnvironmentModeError);
            return false;
        }
        // Kind 3 stores 1 whatever the answer was, but the query must still succeed, since a -1
        // has already returned above.
        simulationTargetCache() = kind == 3 ? 1 : answer;
    }
    // This must come after the cache is updated, because the decision reads it.
    const bool wanted = mirrorsWanted(host);
    // An explicit count of 0 is declared when mirrors are not wanted; setWorkWidths reads the
    // count back and then sizes none.
    if (!host.setNumDWork(wanted ? block.busPortCount() : 0)) return false;
    if (!wanted) return true;
    bool ok = true;
    int32_t index = 0;
    forEachBusPort(block, [&](const PortSpec& port, bool, int32_t) {
        // The visitor cannot stop the loop, so after a failure the remaining visits do nothing.
        if (!ok) return;
        if (mode != 1) {
            int32_t id = 0;
            if (!registerBus(host, *port.bus, id)) {
                ok = false;
                return;
            }
            host.setDWorkDataType(index, id);
        }
        host.setDWorkUsage(index, 0);
        host.setDWorkName(index, port.busMirror);
        // The width stays open here, as port widths may not be settled yet; setWorkWidths fills it
        // in.
        host.setDWorkWidth(index, -1);
        host.setDWorkComplexity(index, Complexity::kReal);
        ++index;
    });
    return ok;
}

// Start wrapper arguments: pointer work (where the block has it), then each parameter's data and count.
void callStartWrapper(const BlockDescription& block, HostEngine& host) {
    // Room for the pointer work and one data and count pair. With pointer work and one parameter
    // the order is work, data, count at 0, 1, 2; without pointer work the data moves to 0, so the
    // wrapper must expect the layout that fits its block.
    WrapperArg args[1 + 2 * 1];  // makeCallbackTable refuses a block of more than one parameter
    size_t a = 0;
    if (block.pworkSlots > 0) args[a++].address = host.pwork();
    for (int32_t p = 0; p < block.dialogParams; ++p) {
        const mxArray* param = host.dialogParam(p);
        args[a++].address = mxGetData(param);
        args[a++].value = static_cast<int32_t>(mxGetNumberOfElements(param));
    }
    block.startWrapper.call(args);
}

// A typed block's step context: the settled types and width, and the block's own state.
void startTyped(const BlockDescription& block, HostEngine& host) {
    // Allocated through the host, which counts what a block still holds after terminate and can
    // make the allocation fail in tests.
    auto* context = static_cast<TypedContext*>(mxCalloc(1, sizeof(TypedContext)));
    if (context == nullptr) {
        host.setErrorStatus(kAllocationFailure);
        return;
    }
    *context = TypedContext{};
    // The ports are worked out again from the parameter, since no earlier callback keeps them.
    TypedPorts ports;
    if (!typedPorts(block, host, ports)) {
        // The context is not in user data yet, so terminate would not find it and it has to be
        // released here.
        mxFree(context);
        return;
    }
    context->inputCount = ports.inputs;
    // Types and width are read back from the host, not taken from `ports`, because propagation may
    // have settled what the parameter left open.
    for (int32_t k = 0; k < ports.inputs && k < kMaxTypedInputs; ++k) context->inputTypes[k] = host.inputPortDataType(k);
    context->outputType = host.outputPortDataType(0);
    context->width = host.outputPortWidth(0);
    // Handed over before the block's own start runs: if that refuses, terminate still finds the
    // context and frees it.
    host.setUserData(context);
    if (block.typed->start != nullptr) {
        if (const char* refusal = block.typed->start(*context, host.dialogParam(0))) host.setErrorStatus(refusal);
    }
}

}  // namespace

// Starts at 0 and outlives every instance and run. The reference lets declareMirrors store the
// answer that generatingStandalone reads.
int32_t& simulationTargetCache() {
    static int32_t cache = 0;
    return cache;
}

void initializeSizes(const BlockDescription& block, HostEngine& host) {
    host.setNumDialogParams(block.dialogParams);
    // On a wrong parameter count nothing more is declared and no text is set here. Going on would
    // read parameters that may not be there.
    if (host.dialogParamCount() != block.dialogParams) return;
    if (block.dialogParams == 1) {
        constexpr auto kCheck = static_cast<int32_t>(abi::Callback::kCheckParameters);
        // The parameter check runs inside this callback, so the host is told where it begins and
        // ends. The error test comes after the closing call to keep the two paired on a refusal as
        // well.
        host.nestedCallback(kCheck, true);
        checkParameters(block, host);
        host.nestedCallback(kCheck, false);
        if (hasError(host)) return;
    }
    host.setArrayLayoutForCodeGen(1);
    host.setOperatingPointCompliance(block.operatingPointCompliance());
    host.setNumContStates(0);
    host.setNumDiscStates(0);
    if (block.typed != nullptr) {
        if (!declareTypedPorts(block, host)) return;
    } else {
        if (!declareInputs(block, host)) return;
        if (!declareOutputs(block, host)) return;
    }
    // A block without bus ports never asks for the environment mode and declares no data work
    // here.
    if (block.busPortCount() > 0 && !declareMirrors(block, host)) return;
    host.setNumSampleTimes(1);
    host.setNumRWork(0);
    host.setNumIWork(0);
    host.setNumPWork(block.pworkSlots);
    host.setNumModes(0);
    host.setNumNonsampledZCs(0);
    if (block.version != nullptr) host.setGeneratedInVersion(block.version);
    host.setOptions(block.options);
}

namespace {

const char* className(mxClassID id) {
    switch (id) {
    case mxLOGICAL_CLASS: return "logical";
    case mxCHAR_CLASS: return "char";
    case mxDOUBLE_CLASS: return "double";
    case mxSINGLE_CLASS: return "single";
    case mxINT8_CLASS: return "int8";
    case mxUINT8_CLASS: return "uint8";
    case mxINT16_CLASS: return "int16";
    case mxUINT16_CLASS: return "uint16";
    case mxINT32_CLASS: return "int32";
    case mxUINT32_CLASS: return "uint32";
    case mxINT64_CLASS: return "int64";
    case mxUINT64_CLASS: return "uint64";
    default: return "unknown";
    }
}

// Why `classes` do not take the parameter, or null when they do.  `scratch` holds a reason
// that names the class.
const char* classFault(uint32_t classes, const mxArray* param, char (&scratch)[64]) {
    // Null is tested first because the queries below read the array. Sparse and complex values are
    // refused whatever `classes` allows.
    if (param == nullptr) return "missing";
    if (mxIsSparse(param)) return "sparse";
    if (mxIsComplex(param)) return "complex";
    // The empty flag only lifts this refusal; the class must still match below. An empty char
    // array passes with the text and empty flags, but not with the numeric and empty flags.
    if (mxIsEmpty(param) && (classes & kParamEmpty) == 0) return "empty";
    if ((classes & kParamUint8) != 0 && mxIsUint8(param)) return nullptr;
    if ((classes & kParamText) != 0 && mxIsChar(param)) return nullptr;
    // Logical values are tested beside numeric ones because mxIsNumeric does not cover them.
    if ((classes & kParamNumeric) != 0 && (mxIsNumeric(param) || mxIsLogical(param))) return nullptr;
    // The result points into the caller's buffer, so it is good only while `scratch` is. The other
    // reasons are literals.
    std::snprintf(scratch, sizeof scratch, "of class %s", className(mxGetClassID(param)));
    return scratch;
}

// What `classes` take, in the --param syntax.
const char* classesTaken(uint32_t classes) {
    const bool numbers = (classes & kParamNumeric) != 0;
    const bool text = (classes & kParamText) != 0;
    const bool empty = (classes & kParamEmpty) != 0;
    // The wider combinations are tested first. With numbers and text both allowed, this text is
    // given whether or not empty is allowed too.
    if (numbers && text) return "numbers of one class (double:0.5, uint16:1,2) or a text (char:TEXT or a bare word)";
    if (numbers && empty) return "numbers of one class, e.g. double:0.5 or uint16:1,2, or none (double:)";
    if (numbers) return "numbers of one class, e.g. double:0.5 or uint16:1,2";
    if (text && empty) return "a text, char:TEXT or a bare word, or none (char:)";
    if (text) return "a text, char:TEXT or a bare word";
    return "uint8 values, e.g. uint8:1 or a bare word";
}

}  // namespace

void checkParameters(const BlockDescription& block, HostEngine& host) {
    // The host reads the text after this callback returns, so it lives in module storage.
    static char message[1024];
    // Stops at the first parameter refused, so one message is set. Messages count parameters from
    // 1, so index 0 is reported as parameter 1.
    for (int32_t p = 0; p < block.dialogParams; ++p) {
        const mxArray* param = host.dialogParam(p);
        // An exact comparison: uint8 combined with another flag goes through classFault instead.
        if (block.paramClasses == kParamUint8) {
            if (!(mxIsNumeric(param) && !mxIsLogical(param) && !mxIsEmpty(param) && !mxIsSparse(param) &&
                  !mxIsComplex(param) && mxIsUint8(param))) {
                std::snprintf(message, sizeof message,
                              "The data type and or complexity of parameter %d does not match the information "
                              "specified in the S-function Builder dialog. For non-double parameters you will need to "
                              "cast them using int8, int16, int32, uint8, uint16, uint32 or boolean.",
                              static_cast<int>(p + 1));
                host.setErrorStatus(message);
                return;
            }
            continue;
        }
        // Other classes get a message of what they take: the HAL blocks' fixed one would tell a
        // formula or an empty constant to cast itself to an integer class.
        char scratch[64];
        if (const char* fault = classFault(block.paramClasses, param, scratch)) {
            std::snprintf(message, sizeof message, "parameter %d is %s: give %s", static_cast<int>(p + 1), fault,
                          classesTaken(block.paramClasses));
            host.setErrorStatus(message);
            return;
        }
    }
    // A parameter of the right class can still have a value the block refuses. The ports are
    // thrown away here; the call is made for the error text it sets.
    if (block.typed != nullptr) {
        TypedPorts ports;
        typedPorts(block, host, ports);
    }
}

// A typed block's ports take types port by port; output 0 follows input 0 when the parameter
// leaves its type open.
namespace {

bool outputFollowsInput(const BlockDescription& block, HostEngine& host) {
    TypedPorts ports;
    // Also false when the parameter is refused, in which case the error is already set.
    return typedPorts(block, host, ports) && ports.outputType == kDynamicType;
}

// A typed block's step reads and writes elements of a built-in type: a bus type is refused
// before it settles on a port, not read later as zeros.
bool typedTakes(const BlockDescription& block, HostEngine& host, int32_t typeId) {
    static char message[256];
    // A positive size marks a built-in type. The block may then narrow the choice with
    // `takesType`; without one, every built-in type is accepted.
    if (builtinTypeSize(typeId) > 0) {
        if (block.typed->takesType == nullptr) return true;
        const char* refusal = block.typed->takesType(host.dialogParam(0), typeId);
        if (refusal != nullptr) host.setErrorStatus(refusal);
        return refusal == nullptr;
    }
    std::snprintf(message, sizeof message,
                  "%s takes values of a built-in data type (double, single, int8 to uint32, boolean), not a bus: "
                  "connect a port of a built-in type",
                  block.name);
    host.setErrorStatus(message);
    return false;
}

void typedInputType(const BlockDescription& block, HostEngine& host, int32_t port, int32_t typeId) {
    if (!typedTakes(block, host, typeId)) return;
    host.setInputPortDataType(port, typeId);
    // Only input 0 passes its type on, and only to an output that is still open and not fixed by
    // the parameter. If input 0 takes single, the output becomes single; a type given to input 1
    // stays there.
    if (port == 0 && host.outputPortDataType(0) == kDynamicType && outputFollowsInput(block, host)) {
        host.setOutputPortDataType(0, typeId);
    }
}

void typedOutputType(const BlockDescription& block, HostEngine& host, int32_t typeId) {
    if (!typedTakes(block, host, typeId)) return;
    // A proposal for an output that is already settled, or that the parameter fixes, is dropped
    // without an error.
    if (host.outputPortDataType(0) != kDynamicType || !outputFollowsInput(block, host)) return;
    host.setOutputPortDataType(0, typeId);
    // The type also goes back to an open input 0. It needs no second check, since typedTakes has
    // just accepted it.
    if (host.inputPortDataType(0) == kDynamicType) host.setInputPortDataType(0, typeId);
}

void typedDefaultTypes(const BlockDescription& block, HostEngine& host, int32_t inputs) {
    for (int32_t k = 0; k < inputs; ++k) {
        // Goes through typedInputType so that a block which does not take double can refuse the
        // default, and so that input 0 passes it on to an open output.
        if (host.inputPortDataType(k) == kDynamicType) typedInputType(block, host, k, kDouble);
    }
    // Reached with an open output when, for example, the block has no inputs and the loop above
    // did nothing.
    if (host.outputPortDataType(0) == kDynamicType) host.setOutputPortDataType(0, kDouble);
}

// Every port of a typed block is as wide as output 0: a width given to one is given to all open
// ones, and one already settled at another width refuses it (the step reads every input at
// output 0's width).
void typedDimensions(const BlockDescription& block, HostEngine& host, int32_t inputs, const DimensionInfo& info) {
    static char message[256];
    auto settle = [&](const char* kind, int32_t k, int32_t width) {
        // An open width or an equal one passes. With a new width of 4 and output 0 settled at 3,
        // the message ends in "output 0 is 3 wide, not 4".
        if (width == kDynamicWidth || width == info.width) return true;
        std::snprintf(message, sizeof message, "%s has one width on every port: %s %d is %d wide, not %d",
                      block.name, kind, static_cast<int>(k), static_cast<int>(width), static_cast<int>(info.width));
        host.setErrorStatus(message);
        return false;
    };
    for (int32_t k = 0; k < inputs; ++k) {
        const int32_t width = host.inputPortWidth(k);
        if (!settle("input", k, width)) return;
        if (width == kDynamicWidth) host.setInputPortDimensionInfo(k, info);
    }
    // The output is checked last, so open inputs have already taken the width when it refuses; the
    // error text is what ends the attempt.
    const int32_t width = host.outputPortWidth(0);
    if (!settle("output", 0, width)) return;
    if (width == kDynamicWidth) host.setOutputPortDimensionInfo(0, info);
}

int32_t typedInputCount(const BlockDescription& block, HostEngine& host) {
    TypedPorts ports;
    // A refused parameter gives 0, so callers loop over no inputs; the error is already set.
    return typedPorts(block, host, ports) ? ports.inputs : 0;
}

}  // namespace

void setInputPortDataType(const BlockDescription& block, HostEngine& host, int32_t port, int32_t typeId) {
    if (block.typed != nullptr) {
        typedInputType(block, host, port, typeId);
        return;
    }
    // Without a typed part, the type goes to port 0 whichever port was named, and is dropped when
    // that port carries a bus.
    if (typeOpen(block.inputs)) host.setInputPortDataType(0, typeId);
}

void setOutputPortDataType(const BlockDescription& block, HostEngine& host, int32_t /*port*/, int32_t typeId) {
    if (block.typed != nullptr) {
        typedOutputType(block, host, typeId);
        return;
    }
    if (typeOpen(block.outputs)) host.setOutputPortDataType(0, typeId);
}

void setDefaultPortDataTypes(const BlockDescription& block, HostEngine& host) {
    if (block.typed != nullptr) {
        typedDefaultTypes(block, host, typedInputCount(block, host));
        return;
    }
    if (typeOpen(block.inputs)) host.setInputPortDataType(0, kDouble);
    if (typeOpen(block.outputs)) host.setOutputPortDataType(0, kDouble);
}

void setInputPortDimensionInfo(const BlockDescription& block, HostEngine& host, int32_t port,
                               const DimensionInfo& info) {
    if (block.typed != nullptr) {
        // The named port is set first, so that the pass below finds it at this width and spreads
        // the width to the open ports.
        host.setInputPortDimensionInfo(port, info);
        typedDimensions(block, host, typedInputCount(block, host), info);
        return;
    }
    // A forwarding block settles only the port it was asked about and leaves the other side open.
    if (block.dimensions.form == DimensionForm::kForwarding) {
        host.setInputPortDimensionInfo(port, info);
        return;
    }
    const bool frames = frameTest(host.inputPortFrameData(0));
    host.setInputPortDimensionInfo(0, info);
    // The open output gets the block's own default width, not the width proposed for the input. A
    // default of 3 gives one dimension of 3, or 3 by 1 when input 0 carries frames.
    if (host.outputPortNumDimensions(0) == -1) {
        int32_t dims[2];
        host.setOutputPortDimensionInfo(0, defaultDimensions(block.dimensions.defaultOutputWidth, frames, dims));
    }
}

void setOutputPortDimensionInfo(const BlockDescription& block, HostEngine& host, int32_t port,
                                const DimensionInfo& info) {
    if (block.typed != nullptr) {
        host.setOutputPortDimensionInfo(port, info);
        typedDimensions(block, host, typedInputCount(block, host), info);
        return;
    }
    if (block.dimensions.form == DimensionForm::kForwarding) {
        host.setOutputPortDimensionInfo(port, info);
        return;
    }
    // The same steps in the other direction: here the output's frame setting shapes the default of
    // the input.
    const bool frames = frameTest(host.outputPortFrameData(0));
    host.setOutputPortDimensionInfo(0, info);
    if (host.inputPortNumDimensions(0) == -1) {
        int32_t dims[2];
        host.setInputPortDimensionInfo(0, defaultDimensions(block.dimensions.defaultInputWidth, frames, dims));
    }
}

void setDefaultPortDimensionInfo(const BlockDescription& block, HostEngine& host) {
    if (block.typed != nullptr) {
        // Every port is as wide as output 0: a width the parameter gave it (a unit delay's
        // initial values) is the default of the open inputs, not 1, which it would refuse.
        const int32_t output = host.outputPortWidth(0);
        int32_t dims[2];
        // With the output settled at 3, open inputs get 3. With the output still open, the width
        // is 1 for every open port.
        typedDimensions(block, host, typedInputCount(block, host),
                        defaultDimensions(output == kDynamicWidth ? 1 : output, false, dims));
        return;
    }
    bool frames = frameTest(host.inputPortFrameData(0));
    // In the coupled form, frames on either port make both defaults two-dimensional. Otherwise
    // input 0 alone decides for both.
    if (block.dimensions.form == DimensionForm::kCoupled) frames = frames || frameTest(host.outputPortFrameData(0));
    int32_t dims[2];
    // Each side is tested by itself, so a port that is already settled keeps its dimensions.
    if (host.inputPortNumDimensions(0) == -1) {
        host.setInputPortDimensionInfo(0, defaultDimensions(block.dimensions.defaultInputWidth, frames, dims));
    }
    if (host.outputPortNumDimensions(0) == -1) {
        host.setOutputPortDimensionInfo(0, defaultDimensions(block.dimensions.defaultOutputWidth, frames, dims));
    }
}

void initializeSampleTimes(const BlockDescription& /*block*/, HostEngine& host) {
    // In Simulink a period of -1 means that the sample time is inherited.
    host.setSampleTime(0, -1.0);
    host.setOffsetTime(0, 0.0);
    host.useDefaultSampleTimeInheritance();
}

void setWorkWidths(const BlockDescription& block, HostEngine& host) {
    if (block.busPortCount() > 0 && mirrorsWanted(host)) {
        // The cache is shared with other instances of this block, so it may have changed since
        // this instance declared its mirrors: never size a mirror it did not declare.
        const int32_t declared = host.numDWork();
        int32_t index = 0;
        forEachBusPort(block, [&](const PortSpec&, bool isInput, int32_t port) {
            // With two bus ports but no mirrors declared, both visits skip the call.
            if (index < declared) {
                host.setDWorkWidth(index, isInput ? host.inputPortWidth(port) : host.outputPortWidth(port));
            }
            ++index;
        });
    }
    if (block.dialogParams > 0) {
        // One name is enough, since a block has at most one parameter.
        const char* names[1] = {block.runTimeParamName};
        host.registerTunableParamsAsRunTimeParams(std::span<const char* const>(names, 1));
    }
}

void start(const BlockDescription& block, HostEngine& host) {
    if (block.busPortCount() > 0) {
        int32_t busIds[kMaxBusPorts] = {};
        int32_t n = 0;
        // Every type id is looked up before the table is allocated; the second pass below reads
        // them back by the same running number.
        forEachBusPort(block, [&](const PortSpec& port, bool, int32_t) {
            busIds[n++] = host.dataTypeId(port.bus->typeName);
        });
        const int32_t entryCount = block.busElementCount();
        // The header and its entries share one allocation, so terminate releases both with a
        // single mxFree.
        auto* table = static_cast<BusElementTable*>(mxCalloc(1, BusElementTable::bytesFor(entryCount)));
        if (table == nullptr) {
            host.setErrorStatus(kAllocationFailure);
            // Returning here also skips the block's start wrapper, so it does not run without its
            // table.
            return;
        }
        table->entryCount = entryCount;
        BusElementEntry* entries = table->entries();
        int32_t entry = 0;
        n = 0;
        forEachBusPort(block, [&](const PortSpec& port, bool, int32_t) {
            const int32_t busPort = n;
            const int32_t busId = busIds[n++];
            bool same = true;
            for (size_t e = 0; e < port.bus->elements.size(); ++e) {
                const BusElementSpec& element = port.bus->elements[e];
                // `entry` is not reset between ports, so entries follow one another without gaps.
                // Ports of 3 and 2 elements fill entries 0 to 2 and 3 to 4.
                BusElementEntry& t = entries[entry++];
                t.offset = host.busElementOffset(busId, static_cast<int32_t>(e));
                t.size = host.dataTypeSize(host.dataTypeId(kBuiltinTypeNames[element.type].data()));
                t.count = element.count;
                // A port matches only if each element sits at the same offset and takes as many
                // bytes in the host's layout as in the block's own. For three 8-byte values at
                // host offset 8, the block must expect offset 8 and 24 bytes. A negative size
                // never matches. The loop goes on after a mismatch because the entries are still
                // needed.
                same = same && t.offset == port.bus->tempOffset(e) && t.size >= 0 &&
                       t.size * t.count == port.bus->elementBytes(e);
            }
            // One bit per bus port, inputs and outputs counted together. With one bus input and
            // one bus output that both match, the mask is 3.
            if (same) table->sameLayoutPorts |= 1U << busPort;
        });
        host.setUserData(table);
    }
    // Runs after the bus table is in user data.
    if (block.startWrapper.call != nullptr) callStartWrapper(block, host);
    // The typed context uses the same user data pointer as the bus table, and terminate reads it
    // as a context whenever `typed` is set, so a block can have only one of the two.
    if (block.typed != nullptr) startTyped(block, host);
}

void terminate(const BlockDescription& block, HostEngine& host) {
    if (block.typed != nullptr) {
        // Null here means that start gave up before handing a context over, so there is nothing to
        // release.
        if (auto* context = static_cast<TypedContext*>(host.userData()); context != nullptr) {
            // The block's own release step reads the context, so it must run before the memory is
            // freed.
            if (block.typed->terminate != nullptr) block.typed->terminate(*context);
            mxFree(context);
            // Cleared so that a repeated terminate does not free the same memory again.
            host.setUserData(nullptr);
        }
        return;
    }
    // A block with neither a typed part nor bus ports was given no user data by start, so whatever
    // is there is left alone.
    if (block.busPortCount() == 0) return;
    if (void* table = host.userData(); table != nullptr) {
        mxFree(table);
        host.setUserData(nullptr);
    }
}

}  // namespace halblocks::lifecycle
