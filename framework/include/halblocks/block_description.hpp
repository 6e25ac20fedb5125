// BlockDescription: a block as data.  A block file fills one in with designated
// initialisers, so it reads like the block's sheet, and adds its typed wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>

#include "halblocks/data_types.hpp"
#include "halblocks/host_engine.hpp"

namespace halblocks {

// ---- Bus types ----

struct BusElementSpec {
    int32_t type = kDouble;  // built-in data type id
    int32_t count = 1;
};

// A bus type as the blocks know it: its host name and its element list in element order.
// The wrapper sees it as a plain structure laid out with natural alignment.
struct BusSpec {
    const char* typeName = nullptr;
    std::span<const BusElementSpec> elements;

    constexpr int32_t elementBytes(size_t i) const {
        return builtinTypeSize(elements[i].type) * elements[i].count;
    }
    // Byte offset of element i in the temporary structure.
    constexpr int32_t tempOffset(size_t i) const {
        int32_t offset = 0;
        for (size_t k = 0; k <= i; ++k) {
            const int32_t align = builtinTypeSize(elements[k].type);
            offset = (offset + align - 1) / align * align;
            if (k == i) return offset;
            offset += elementBytes(k);
        }
        return offset;
    }
    constexpr int32_t tempAlignment() const {
        int32_t align = 1;
        for (const auto& e : elements) align = builtinTypeSize(e.type) > align ? builtinTypeSize(e.type) : align;
        return align;
    }
    constexpr int32_t tempSize() const {
        if (elements.empty()) return 0;
        const size_t last = elements.size() - 1;
        const int32_t end = tempOffset(last) + elementBytes(last);
        const int32_t align = tempAlignment();
        return (end + align - 1) / align * align;
    }
    // True when a structure with these field offsets (one per element) and this size is the
    // temporary's layout; a bus header checks its struct with it at compile time.
    constexpr bool laysOut(std::initializer_list<size_t> fieldOffsets, size_t structSize) const {
        if (fieldOffsets.size() != elements.size() || structSize != static_cast<size_t>(tempSize())) return false;
        size_t i = 0;
        for (const size_t offset : fieldOffsets) {
            if (offset != static_cast<size_t>(tempOffset(i++))) return false;
        }
        return true;
    }
};

// Bus ports a block may have; the start path sizes its look-up by it.
inline constexpr int32_t kMaxBusPorts = 4;

// One entry per bus element of an instance, filled at start from the host's layout.
struct BusElementEntry {
    int32_t offset;  // byte offset in the host's bus data, -1 when the host cannot tell
    int32_t size;    // byte size of one value, -1 when the host cannot tell
    int32_t count;   // values in the element
};

// The table holds one entry more, after the elements, for the framework alone: its `offset`
// has bit b set when the host lays bus port b (inputs first, in port order) out exactly as
// the block's temporary, every element at its temporary offset, so that the step can copy
// that port's elements in whole runs of adjacent elements.
inline constexpr int32_t kLayoutEntries = 1;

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

struct WrapperArgKind {
    bool isAddress = false;
    int32_t pointee = 0;  // bytes of the pointed-to type; 0 for void* and void**
};

using WrapperThunk = void (*)(const WrapperArg* args);

struct WrapperBinding {
    WrapperThunk call = nullptr;
    std::span<const WrapperArgKind> kinds;
};

namespace detail {

template <typename T>
constexpr WrapperArgKind argKind() {
    if constexpr (std::is_pointer_v<T>) {
        using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_void_v<Pointee> || std::is_pointer_v<Pointee>) {
            return {true, 0};
        } else {
            return {true, static_cast<int32_t>(sizeof(Pointee))};
        }
    } else {
        static_assert(std::is_same_v<T, int32_t>, "wrapper arguments are addresses or int32 values");
        return {false, 0};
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
// blocks (numeric, not logical, not empty, not sparse, real, uint8) with its fixed message.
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
    // Checks the parameter against the settled width of output 0 (optional); gives the
    // refusal text, or null.  Runs whenever the host checks the parameter after sizing.
    const char* (*checkWidth)(const mxArray* param, int32_t width) = nullptr;
    // Makes the block's state at start; gives the refusal text, or null.
    const char* (*start)(TypedContext& context, const mxArray* param) = nullptr;
    // One step: reads the inputs, writes output 0.
    void (*outputs)(const TypedContext& context, const void* const* inputs, void* output) = nullptr;
    // After every block's outputs of the step: takes in what the next step needs.
    void (*update)(const TypedContext& context, const void* const* inputs) = nullptr;
    // Frees what start made.
    void (*terminate)(TypedContext& context) = nullptr;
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

    // The argument kinds the Outputs wrapper must take, in call order.
    constexpr size_t outputsArity() const {
        return inputs.size() + outputs.size() + (pworkSlots > 0 ? 1 : 0) + 2 * static_cast<size_t>(dialogParams) +
               (hasOutputWidthArg() ? 1 : 0) + (hasInputWidthArg() ? 1 : 0);
    }
    constexpr size_t startArity() const { return (pworkSlots > 0 ? 1 : 0) + 2 * static_cast<size_t>(dialogParams); }

    // True when every wrapper takes exactly the arguments this description hands it.
    constexpr bool wrappersMatch() const {
        if (outputsWrapper.call != nullptr) {
            if (outputsWrapper.kinds.size() != outputsArity()) return false;
            size_t a = 0;
            for (const auto& p : inputs) {
                if (!portArgMatches(p, outputsWrapper.kinds[a++])) return false;
            }
            for (const auto& p : outputs) {
                if (!portArgMatches(p, outputsWrapper.kinds[a++])) return false;
            }
            if (!tailMatches(outputsWrapper.kinds.subspan(a), true)) return false;
        }
        if (startWrapper.call != nullptr) {
            if (startWrapper.kinds.size() != startArity()) return false;
            if (!tailMatches(startWrapper.kinds, false)) return false;
        }
        return true;
    }

private:
    static constexpr bool portArgMatches(const PortSpec& port, WrapperArgKind kind) {
        if (!kind.isAddress) return false;
        const int32_t expected = port.bus != nullptr ? port.bus->tempSize() : builtinTypeSize(port.type);
        return kind.pointee == expected;
    }
    constexpr bool tailMatches(std::span<const WrapperArgKind> kinds, bool withWidths) const {
        size_t a = 0;
        if (pworkSlots > 0 && !(kinds[a++].isAddress)) return false;
        for (int32_t i = 0; i < dialogParams; ++i) {
            if (!kinds[a].isAddress || kinds[a].pointee > 1) return false;  // byte data
            ++a;
            if (kinds[a++].isAddress) return false;                        // element count
        }
        if (withWidths) {
            for (; a < kinds.size(); ++a) {
                if (kinds[a].isAddress) return false;
            }
        }
        return true;
    }
};

// The description with its reference texts, for blocks built by a family helper.
constexpr BlockDescription described(BlockDescription block, BlockReference reference) {
    block.reference = reference;
    return block;
}

}  // namespace halblocks
