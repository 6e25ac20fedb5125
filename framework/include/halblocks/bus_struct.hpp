// Bus types as the blocks know them, and the structures their wrappers see.
//
// A bus header defines each structure once, from one field list, with HALBLOCKS_BUS_STRUCT:
//
//   #define HAL_LED_COLOR_FIELDS(FIELD) FIELD(uint8_t, red) FIELD(uint8_t, green) FIELD(uint8_t, blue)
//   HALBLOCKS_BUS_STRUCT(HAL_led_color_t, HAL_LED_COLOR_FIELDS)
//
// That one list gives the structure's members, the bus's element list (`busSpec<HAL_led_color_t>`,
// host type name "HAL_led_color_t") and the compile-time check that the structure is laid out as
// the framework's temporary for that bus, so the three can never drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "halblocks/data_types.hpp"

namespace halblocks {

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
    // temporary's layout.
    constexpr bool laysOut(std::span<const size_t> fieldOffsets, size_t structSize) const {
        if (fieldOffsets.size() != elements.size() || structSize != static_cast<size_t>(tempSize())) return false;
        for (size_t i = 0; i < fieldOffsets.size(); ++i) {
            if (fieldOffsets[i] != static_cast<size_t>(tempOffset(i))) return false;
        }
        return true;
    }
};

// The bus of a structure defined by HALBLOCKS_BUS_STRUCT; no other type has one.
template <typename Struct>
struct BusStruct;

template <typename Struct>
concept BusStructure = requires { BusStruct<Struct>::layout; };

template <BusStructure Struct>
inline constexpr const BusSpec& busSpec = BusStruct<Struct>::layout;

// The element a structure field of type Field (a value or a one-dimensional array) stands for.
template <typename Field>
constexpr BusElementSpec busElement() {
    using Value = std::remove_extent_t<Field>;
    static_assert(std::rank_v<Field> <= 1, "a bus field is a value or a one-dimensional array");
    static_assert(builtinTypeOf<Value>() != kUnresolvedType, "a bus field holds values of a built-in data type");
    static_assert(sizeof(Value) == static_cast<size_t>(builtinTypeSize(builtinTypeOf<Value>())),
                  "a bus field's values have the size of their data type");
    return {builtinTypeOf<Value>(), std::rank_v<Field> == 1 ? static_cast<int32_t>(std::extent_v<Field>) : 1};
}

}  // namespace halblocks

#define HALBLOCKS_BUS_MEMBER(type, name) std::type_identity_t<type> name;
#define HALBLOCKS_BUS_ELEMENT(type, name) ::halblocks::busElement<type>(),
#define HALBLOCKS_BUS_OFFSET(type, name) offsetof(Structure, name),

// Defines structure `Name` (at global scope, named as the host's bus type) from the field list
// FIELDS, a macro that applies its argument to (type, name) of every field in element order;
// a field of N values has type `T[N]`.
#define HALBLOCKS_BUS_STRUCT(Name, FIELDS)                                                                 \
    struct Name {                                                                                          \
        FIELDS(HALBLOCKS_BUS_MEMBER)                                                                       \
    };                                                                                                     \
    template <>                                                                                            \
    struct halblocks::BusStruct<Name> {                                                                    \
        using Structure = Name;                                                                            \
        static constexpr ::halblocks::BusElementSpec elements[] = {FIELDS(HALBLOCKS_BUS_ELEMENT)};         \
        static constexpr size_t fieldOffsets[] = {FIELDS(HALBLOCKS_BUS_OFFSET)};                           \
        static constexpr ::halblocks::BusSpec layout{.typeName = #Name, .elements = elements};               \
    };                                                                                                     \
    static_assert(::halblocks::busSpec<Name>.laysOut(::halblocks::BusStruct<Name>::fieldOffsets, sizeof(Name)), \
                  #Name " is not laid out as its bus's temporary (natural alignment)")
