// BlockDescription: a block as data.  A block file fills one in with designated
// initialisers, so it reads like the block's sheet, and adds its typed wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "halblocks/bus_struct.hpp"
#include "halblocks/data_types.hpp"
#include "halblocks/host_engine.hpp"

namespace halblocks {

// Bus ports a block may have; the start path sizes its look-up by it.
inline constexpr int32_t kMaxBusPorts = 4;

// One entry per bus element of an instance, filled at start from the host's layout.
struct BusElementEntry {
    int32_t offset;  // byte offset in the host's bus data, -1 when the host cannot tell
    int32_t size;    // byte size of one value, -1 when the host cannot tell
    int32_t count;   // values in the element
};

// What the framework keeps of the host's bus layout for an instance with bus ports (its user
// data): made in one allocation at start, read at every step, freed at terminate.  The element
// entries follow this header in the same allocation: input bus ports first, then output bus
// ports, each in port order and its elements in element order.
struct BusElementTable {
    // Bit b is set when the host lays bus port b (counted as the entries are) out exactly as the
    // block's temporary, every element at its temporary offset, so that the step can copy that
    // port's elements in whole runs of adjacent elements.
    uint32_t sameLayoutPorts = 0;
    int32_t entryCount = 0;

    static constexpr size_t bytesFor(int32_t entries) {
        return sizeof(BusElementTable) + static_cast<size_t>(entries) * sizeof(BusElementEntry);
    }
    BusElementEntry* entries() { return reinterpret_cast<BusElementEntry*>(this + 1); }
    const BusElementEntry* entries() const { return reinterpret_cast<const BusElementEntry*>(this + 1); }
    bool sameLayout(int32_t busPort) const { return (sameLayoutPorts >> busPort & 1U) != 0; }
};
static_assert(sizeof(BusElementTable) % alignof(BusElementEntry) == 0, "the entries follow the header aligned");
static_assert(kMaxBusPorts <= 32, "one bit per bus port");

// ---- Ports ----

struct PortSpec {
    int32_t width = 1;  // kDynamicWidth: sized by the model
    int32_t type = kDouble;
    const BusSpec* bus = nullptr;      // a bus port: carried as a structure
    const char* busMirror = nullptr;   // the bus port's data work mirror ("accBUS")
    bool byDimensionInfo = false;      // declared through set*PortDimensionInfo
    FrameData frame = FrameData::kInherited;  // declared only when not inherited
    bool directFeedthrough = true;     // false: the step reads this input only after every output is out
    const char* about = nullptr;       // what the port carries, for the block reference

    constexpr bool dynamic() const { return width == kDynamicWidth; }
};

// A port of width 1 carrying `bus` as a structure, mirrored for generated code as `mirror`.
constexpr PortSpec busPort(const BusSpec& bus, const char* mirror, const char* about = nullptr) {
    return {.width = 1, .bus = &bus, .busMirror = mirror, .about = about};
}

enum class DimensionForm { kNone, kCoupled, kForwarding };

struct DimensionRules {
    DimensionForm form = DimensionForm::kNone;
    int32_t defaultInputWidth = 1;
    int32_t defaultOutputWidth = 1;
};

// Which port data-type callbacks a block registers.
enum class TypeCallbacks {
    kForPortsPresent,  // the default callback plus the one of each port kind the block has
    kAll,              // all three, even for a kind of port the block lacks
    kNone,
};

// ---- Wrappers ----

// One argument slot of a wrapper call: a port or work address, or an int32 count or width.
union WrapperArg {
    const void* address;
    int32_t value;
};

// What one wrapper parameter is, exactly: an int32 value, or a pointer to the values of a
// built-in data type, to a bus structure or to the pointer work (void**), read-only or not.
// A parameter of any other type is `kUnfit` and fits no argument.
struct WrapperArgKind {
    enum class Form : int32_t { kValue, kData, kPointerWork, kUnfit };
    Form form = Form::kUnfit;
    bool readOnly = false;           // points to const
    int32_t type = kUnresolvedType;  // the built-in type pointed to; kDynamicType for void
    const BusSpec* bus = nullptr;    // the bus whose structure is pointed to

    constexpr bool operator==(const WrapperArgKind&) const = default;

    static constexpr WrapperArgKind value() { return {.form = Form::kValue}; }
    static constexpr WrapperArgKind pointerWork() { return {.form = Form::kPointerWork}; }
    static constexpr WrapperArgKind data(int32_t type, bool readOnly) {
        return {.form = Form::kData, .readOnly = readOnly, .type = type};
    }
    static constexpr WrapperArgKind busData(const BusSpec& bus, bool readOnly) {
        return {.form = Form::kData, .readOnly = readOnly, .bus = &bus};
    }
};

using WrapperThunk = void (*)(const WrapperArg* args);

struct WrapperBinding {
    WrapperThunk call = nullptr;
    std::span<const WrapperArgKind> kinds;
};

namespace detail {

template <typename T>
constexpr WrapperArgKind argKind() {
    if constexpr (std::is_same_v<T, int32_t>) {
        return WrapperArgKind::value();
    } else if constexpr (std::is_same_v<T, void**>) {
        return WrapperArgKind::pointerWork();
    } else if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_pointer_t<T>;
        using Value = std::remove_const_t<Pointee>;
        constexpr bool readOnly = std::is_const_v<Pointee>;
        if constexpr (std::is_volatile_v<Pointee>) {
            return {};
        } else if constexpr (std::is_void_v<Value>) {
            return WrapperArgKind::data(kDynamicType, readOnly);
        } else if constexpr (BusStructure<Value>) {
            return WrapperArgKind::busData(busSpec<Value>, readOnly);
        } else if constexpr (builtinTypeOf<Value>() != kUnresolvedType) {
            return WrapperArgKind::data(builtinTypeOf<Value>(), readOnly);
        } else {
            return {};
        }
    } else {
        return {};
    }
}

template <typename T>
T argAs(const WrapperArg& arg) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<T>(const_cast<void*>(arg.address));
    } else {
        return arg.value;
    }
}

template <typename F> struct WrapperTraits;
template <typename... Args> struct WrapperTraits<void (*)(Args...)> {
    static constexpr WrapperArgKind kinds[sizeof...(Args) == 0 ? 1 : sizeof...(Args)] = {argKind<Args>()...};
    static constexpr size_t arity = sizeof...(Args);
    template <auto Fn, size_t... I>
    static void invoke(const WrapperArg* args, std::index_sequence<I...>) {
        Fn(argAs<Args>(args[I])...);
    }
};

template <auto Fn>
void wrapperThunk(const WrapperArg* args) {
    using Traits = WrapperTraits<decltype(Fn)>;
    Traits::template invoke<Fn>(args, std::make_index_sequence<Traits::arity>{});
}

}  // namespace detail

// Binds a typed wrapper, e.g. `.outputs = wrapper<&imuOutputs>()`.
template <auto Fn>
constexpr WrapperBinding wrapper() {
    using Traits = detail::WrapperTraits<decltype(Fn)>;
    return {&detail::wrapperThunk<Fn>, std::span<const WrapperArgKind>(Traits::kinds, Traits::arity)};
}

// The Start wrapper of a block that takes one dialog parameter and, in simulation, does
// nothing at start.
inline void idleStart(const uint8_t* /*param*/, int32_t /*paramCount*/) {}

// ---- Dialog parameter classes ----

// The classes a block's dialog parameter may have.  kParamUint8 alone is the check of the HAL
// blocks (numeric, not logical, not empty, not sparse, real, uint8) with its fixed message; any
// other set is refused with a message of what was given and what the set takes.
enum ParamClasses : uint32_t {
    kParamUint8 = 1u << 0,    // a non-empty real uint8 array
    kParamNumeric = 1u << 1,  // a non-empty real array of any numeric class, or logical
    kParamText = 1u << 2,     // a non-empty char array (uint8 bytes are text too when kParamUint8 is set)
    kParamEmpty = 1u << 3,    // an empty array of an accepted class also passes
};

// ---- The block reference ----

// What a model author reads about a block: written once, beside its declarations.
struct BlockReference {
    const char* summary = nullptr;     // one line
    const char* parameter = nullptr;   // what the dialog parameter selects; none without one
    const char* simulation = nullptr;  // what the block writes in simulation
    const char* example = nullptr;     // one model line placing the block
};

// ---- Blocks typed by their parameter and their connections ----

inline constexpr int32_t kMaxTypedInputs = 8;

// The ports a typed block makes of its parameter: `inputs` inputs of any type, every one as
// wide as output 0; output 0 of `outputType` (kDynamicType: input 0's type) and `outputWidth`
// (kDynamicWidth: the inputs' width).
struct TypedPorts {
    int32_t inputs = 1;
    int32_t outputType = kDynamicType;
    int32_t outputWidth = kDynamicWidth;
    bool directFeedthrough = true;
};

// What a typed block's step sees, fixed at start.
struct TypedContext {
    int32_t inputCount = 0;
    int32_t inputTypes[kMaxTypedInputs] = {};
    int32_t outputType = kDouble;
    int32_t width = 0;          // of output 0 and of every input
    void* state = nullptr;      // the block's own, made by its start hook
};

struct TypedBehaviour {
    // Gives the refusal text (module storage) for a parameter of an accepted class but an
    // unusable value, or null after filling `ports`.
    const char* (*configure)(const mxArray* param, TypedPorts& ports) = nullptr;
    // Makes the block's state at start; gives the refusal text, or null.
    const char* (*start)(TypedContext& context, const mxArray* param) = nullptr;
    // One step: reads the inputs, writes output 0.
    void (*outputs)(const TypedContext& context, const void* const* inputs, void* output) = nullptr;
    // After every block's outputs of the step: takes in what the next step needs.
    void (*update)(const TypedContext& context, const void* const* inputs) = nullptr;
    // Frees what start made.
    void (*terminate)(TypedContext& context) = nullptr;
    // Whether the parameter suits a port of the built-in `typeId` before that type settles on
    // any port: the refusal text (module storage), or null.  None: every built-in type suits.
    const char* (*takesType)(const mxArray* param, int32_t typeId) = nullptr;
};

// ---- The description ----

inline constexpr uint32_t kDefaultOptions = 0x20080002;
inline constexpr int32_t kPworkSlots = 8;

struct BlockDescription {
    const char* name = nullptr;
    int32_t dialogParams = 0;              // 0 or 1
    const char* runTimeParamName = "P1";
    std::span<const PortSpec> inputs;
    std::span<const PortSpec> outputs;
    int32_t pworkSlots = 0;                // 0, or kPworkSlots
    DimensionRules dimensions{};
    TypeCallbacks typeCallbacks = TypeCallbacks::kForPortsPresent;
    uint32_t options = kDefaultOptions;
    const char* version = "9.2";           // null: no version tag declared
    bool registersStart = true;
    WrapperBinding outputsWrapper{};       // none: mdlOutputs does nothing
    WrapperBinding startWrapper{};         // none: mdlStart ends after the bus table
    BlockReference reference{};
    uint32_t paramClasses = kParamUint8;
    const TypedBehaviour* typed = nullptr;  // ports shaped by the parameter and the model

    constexpr int32_t operatingPointCompliance() const { return pworkSlots > 0 ? 4 : 1; }

    constexpr int32_t busPortCount() const {
        int32_t n = 0;
        for (const auto& p : inputs) n += p.bus != nullptr;
        for (const auto& p : outputs) n += p.bus != nullptr;
        return n;
    }
    constexpr int32_t busElementCount() const {
        int32_t n = 0;
        for (const auto& p : inputs) n += p.bus != nullptr ? static_cast<int32_t>(p.bus->elements.size()) : 0;
        for (const auto& p : outputs) n += p.bus != nullptr ? static_cast<int32_t>(p.bus->elements.size()) : 0;
        return n;
    }
    // True when every bus port names its bus type and its mirror, and they fit the start path.
    constexpr bool busPortsComplete() const {
        if (busPortCount() > kMaxBusPorts) return false;
        for (const auto* ports : {&inputs, &outputs}) {
            for (const auto& p : *ports) {
                if (p.bus != nullptr && (p.bus->typeName == nullptr || p.busMirror == nullptr || p.bus->elements.empty()))
                    return false;
            }
        }
        return true;
    }
    constexpr bool hasInputWidthArg() const { return !inputs.empty() && inputs[0].dynamic(); }
    constexpr bool hasOutputWidthArg() const { return !outputs.empty() && outputs[0].dynamic(); }

    // The number of arguments each wrapper takes.
    constexpr size_t outputsArity() const {
        return inputs.size() + outputs.size() + (pworkSlots > 0 ? 1 : 0) + 2 * static_cast<size_t>(dialogParams) +
               (hasOutputWidthArg() ? 1 : 0) + (hasInputWidthArg() ? 1 : 0);
    }
    constexpr size_t startArity() const { return (pworkSlots > 0 ? 1 : 0) + 2 * static_cast<size_t>(dialogParams); }

    // What argument i of the Outputs wrapper must be, in call order: a pointer per input port
    // (read-only) and per output port, to its values' C++ type or to its bus structure; the
    // pointer work (void**) where the block has it; each dialog parameter's bytes (const
    // uint8_t*) and element count; the width of output 0, then of input 0, where the model
    // sizes them (int32).
    constexpr WrapperArgKind outputsArg(size_t i) const {
        if (i < inputs.size()) return portArg(inputs[i], true);
        i -= inputs.size();
        if (i < outputs.size()) return portArg(outputs[i], false);
        return tailArg(i - outputs.size());
    }
    // What argument i of the Start wrapper must be: the pointer work and parameters as above.
    constexpr WrapperArgKind startArg(size_t i) const { return tailArg(i); }

    // -1 when the wrapper fits (or there is none); else the index of its first argument that
    // does not, or of the first one missing or too many.
    constexpr int32_t outputsWrapperMismatch() const { return mismatch(outputsWrapper, false); }
    constexpr int32_t startWrapperMismatch() const { return mismatch(startWrapper, true); }
    // True when every wrapper takes exactly the arguments this description hands it.
    constexpr bool wrappersMatch() const { return outputsWrapperMismatch() < 0 && startWrapperMismatch() < 0; }

private:
    static constexpr WrapperArgKind portArg(const PortSpec& port, bool input) {
        return port.bus != nullptr ? WrapperArgKind::busData(*port.bus, input) : WrapperArgKind::data(port.type, input);
    }
    constexpr WrapperArgKind tailArg(size_t i) const {
        if (pworkSlots > 0) {
            if (i == 0) return WrapperArgKind::pointerWork();
            --i;
        }
        if (i < 2 * static_cast<size_t>(dialogParams) && i % 2 == 0) return WrapperArgKind::data(kUint8, true);
        return WrapperArgKind::value();  // a parameter's element count, or a width
    }
    constexpr int32_t mismatch(const WrapperBinding& wrapper, bool isStart) const {
        if (wrapper.call == nullptr) return -1;
        const size_t given = wrapper.kinds.size();
        const size_t arity = isStart ? startArity() : outputsArity();
        for (size_t i = 0; i < given && i < arity; ++i) {
            if (!(wrapper.kinds[i] == (isStart ? startArg(i) : outputsArg(i)))) return static_cast<int32_t>(i);
        }
        return given == arity ? -1 : static_cast<int32_t>(given < arity ? given : arity);
    }
};

// A block whose one dialog parameter reaches its Outputs wrapper and which, in simulation, does
// nothing at start: the shape of every block that stands in for hardware set up from its parameter.
constexpr BlockDescription withIdleStart(BlockDescription block) {
    block.dialogParams = 1;
    block.startWrapper = wrapper<&idleStart>();
    return block;
}

// The description with its reference texts, for blocks built by a family helper.
constexpr BlockDescription described(BlockDescription block, BlockReference reference) {
    block.reference = reference;
    return block;
}

}  // namespace halblocks
