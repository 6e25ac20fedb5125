// Sensor sources and their conversion to single precision.  Kept free of the host so the
// conversion of every kind can be checked on its own, with sources no shipped table holds.
#pragma once

#include <cstdint>
#include <cstring>

namespace halblocks::sensor_read {

// What a source is and how one of its elements becomes a single value.
enum SourceKind : int32_t {
    U8_ARRAY = 1,
    I8_ARRAY = 2,
    U16_ARRAY = 3,
    I16_ARRAY = 4,
    U32_ARRAY = 5,
    I32_ARRAY = 6,
    SINGLE_ARRAY = 7,
    U8_GETTER = 8,
    I8_GETTER = 9,
    U16_GETTER = 10,
    I16_GETTER = 11,
    U32_GETTER = 12,
    I32_GETTER = 13,
    SINGLE_GETTER = 14,
};

constexpr bool isSourceKind(int32_t kind) { return kind >= U8_ARRAY && kind <= SINGLE_GETTER; }

// A getter source: gives element `index` (from 0); `userArg` is the binding's own argument.
// Kinds 8 to 13 return a 32-bit integer, kind 14 a single.
template <typename Result>
using SourceGetter = Result (*)(int32_t index, intptr_t userArg);

namespace detail {

template <typename Element>
void convertArray(const void* source, float* out, int32_t count) {
    const auto* elements = static_cast<const Element*>(source);
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(elements[i]);
}

// Narrow (when asked) the getter's 32-bit result to Narrow, then widen it to the nearest single.
template <typename Narrow>
void convertIntegerGetter(const void* source, intptr_t userArg, float* out, int32_t count) {
    const auto getter = reinterpret_cast<SourceGetter<int32_t>>(const_cast<void*>(source));
    for (int32_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(static_cast<Narrow>(getter(i, userArg)));
    }
}

}  // namespace detail

// Up to kFewSingles values, bit for bit, in one or two copies of a fixed size, the second ending
// at the last value (where they overlap, the same bits are written twice).  A source holds a
// handful of values, fewer than a library copy of run-time size is worth.  The output is the
// host's buffer and never the source.
inline constexpr int32_t kFewSingles = 8;
inline void copyFewSingles(float* out, const unsigned char* values, int32_t count) {
    const auto n = static_cast<size_t>(count);
    auto* bytes = reinterpret_cast<unsigned char*>(out);
    constexpr size_t kSize = sizeof(float);
    if (count >= 4) {
        std::memcpy(bytes, values, 4 * kSize);
        if (count > 4) std::memcpy(bytes + (n - 4) * kSize, values + (n - 4) * kSize, 4 * kSize);
    } else if (count >= 2) {
        std::memcpy(bytes, values, 2 * kSize);
        if (count > 2) std::memcpy(bytes + (n - 2) * kSize, values + (n - 2) * kSize, 2 * kSize);
    } else if (count == 1) {
        std::memcpy(bytes, values, kSize);
    }
}

// Converts elements 0 to count - 1 of a source into `out`, in increasing index order, one
// getter call per element for the getter kinds.  Single values are copied bit for bit, so a
// NaN keeps its payload.  Gives false, writing nothing, for a kind outside 1 to 14.
inline bool convertSource(int32_t kind, const void* source, intptr_t userArg, float* out, int32_t count) {
    using namespace detail;
    switch (kind) {
    case U8_ARRAY: convertArray<uint8_t>(source, out, count); return true;
    case I8_ARRAY: convertArray<int8_t>(source, out, count); return true;
    case U16_ARRAY: convertArray<uint16_t>(source, out, count); return true;
    case I16_ARRAY: convertArray<int16_t>(source, out, count); return true;
    case U32_ARRAY: convertArray<uint32_t>(source, out, count); return true;
    case I32_ARRAY: convertArray<int32_t>(source, out, count); return true;
    case SINGLE_ARRAY: {
        const auto* values = static_cast<const unsigned char*>(source);
        if (count <= kFewSingles) {
            copyFewSingles(out, values, count);
        } else {
            std::memcpy(out, values, static_cast<size_t>(count) * sizeof(float));
        }
        return true;
    }
    case U8_GETTER: convertIntegerGetter<uint8_t>(source, userArg, out, count); return true;
    case I8_GETTER: convertIntegerGetter<int8_t>(source, userArg, out, count); return true;
    case U16_GETTER: convertIntegerGetter<uint16_t>(source, userArg, out, count); return true;
    case I16_GETTER: convertIntegerGetter<int16_t>(source, userArg, out, count); return true;
    case U32_GETTER: convertIntegerGetter<uint32_t>(source, userArg, out, count); return true;
    case I32_GETTER: convertIntegerGetter<int32_t>(source, userArg, out, count); return true;
    case SINGLE_GETTER: {
        const auto getter = reinterpret_cast<SourceGetter<float>>(const_cast<void*>(source));
        for (int32_t i = 0; i < count; ++i) {
            const float value = getter(i, userArg);
            std::memcpy(&out[i], &value, sizeof value);
        }
        return true;
    }
    default: return false;
    }
}

// A source's address as a binding keeps it: the first element, or the getter.
inline const void* sourceAddress(const void* elements) { return elements; }
template <typename Result>
const void* sourceAddress(SourceGetter<Result> getter) {
    return reinterpret_cast<const void*>(getter);
}

}  // namespace halblocks::sensor_read
