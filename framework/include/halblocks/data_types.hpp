// Data type identifiers shared by the blocks and every host.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace halblocks {

enum DataTypeId : int32_t {
    kDouble = 0,
    kSingle = 1,
    kInt8 = 2,
    kUint8 = 3,
    kInt16 = 4,
    kUint16 = 5,
    kInt32 = 6,
    kUint32 = 7,
    kBoolean = 8,
};

inline constexpr int32_t kDynamicWidth = -1;
inline constexpr int32_t kDynamicType = -1;
inline constexpr int32_t kUnresolvedType = -10;  // registerTypeFromNamedObject / dataTypeId failure
inline constexpr int32_t kBuiltinTypeCount = 9;

inline constexpr std::string_view kBuiltinTypeNames[kBuiltinTypeCount] = {
    "double", "single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "boolean"};

inline constexpr int32_t kBuiltinTypeSizes[kBuiltinTypeCount] = {8, 4, 1, 1, 2, 2, 4, 4, 1};

constexpr int32_t builtinTypeId(std::string_view name) {
    for (int32_t id = 0; id < kBuiltinTypeCount; ++id) {
        if (kBuiltinTypeNames[id] == name) return id;
    }
    return kUnresolvedType;
}

constexpr int32_t builtinTypeSize(int32_t id) {
    return id >= 0 && id < kBuiltinTypeCount ? kBuiltinTypeSizes[id] : -1;
}

// The C++ type that carries one element of a built-in data type.
template <int32_t Id> struct CType;
template <> struct CType<kDouble> { using type = double; };
template <> struct CType<kSingle> { using type = float; };
template <> struct CType<kInt8> { using type = int8_t; };
template <> struct CType<kUint8> { using type = uint8_t; };
template <> struct CType<kInt16> { using type = int16_t; };
template <> struct CType<kUint16> { using type = uint16_t; };
template <> struct CType<kInt32> { using type = int32_t; };
template <> struct CType<kUint32> { using type = uint32_t; };
template <> struct CType<kBoolean> { using type = bool; };

// The built-in data type whose element is exactly the C++ type T, or kUnresolvedType.
template <typename T>
constexpr int32_t builtinTypeOf() {
    return []<int32_t... Id>(std::integer_sequence<int32_t, Id...>) {
        int32_t found = kUnresolvedType;
        ((found = std::is_same_v<T, typename CType<Id>::type> ? Id : found), ...);
        return found;
    }(std::make_integer_sequence<int32_t, kBuiltinTypeCount>{});
}

}  // namespace halblocks
