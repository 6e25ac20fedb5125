// Element access by data type id for the standard blocks, whose port types are settled by
// the model: every element read as double, every element written from double.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "halblocks/framework.hpp"

namespace halblocks::standard {

// Copies the bytes with memcpy instead of casting the pointer, so the data needs no particular
// alignment and no aliasing rule is broken. The index counts elements of T, not bytes, and is not
// checked against a width.
template <typename T>
T loadAs(const void* data, int32_t i) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(data) + static_cast<size_t>(i) * sizeof(T), sizeof value);
    return value;
}

// The counterpart of loadAs, with the same element indexing and the same duty on the caller to
// stay inside the buffer.
template <typename T>
void storeAs(void* data, int32_t i, T value) {
    std::memcpy(static_cast<unsigned char*>(data) + static_cast<size_t>(i) * sizeof(T), &value, sizeof value);
}

// The widest integers here have 32 bits and a double holds 53 bits of precision, so reading loses
// nothing. An unknown type id reads as 0.
inline double readElement(const void* data, int32_t type, int32_t i) {
    switch (type) {
    case kDouble: return loadAs<double>(data, i);
    case kSingle: return loadAs<float>(data, i);
    case kInt8: return loadAs<int8_t>(data, i);
    case kUint8: return loadAs<uint8_t>(data, i);
    case kInt16: return loadAs<int16_t>(data, i);
    case kUint16: return loadAs<uint16_t>(data, i);
    case kInt32: return loadAs<int32_t>(data, i);
    case kUint32: return loadAs<uint32_t>(data, i);
    // Any non-zero byte counts as true and reads as exactly 1, so a stored 2 does not reach
    // arithmetic as 2.
    case kBoolean: return loadAs<uint8_t>(data, i) != 0 ? 1.0 : 0.0;
    default: return 0.0;
    }
}

// An integer of `bits` bits: toward zero, then saturated (NaN gives 0), or with `wrap`
// taken modulo 2^bits.
template <typename T>
T toInteger(double value, bool wrap) {
    // NaN has to leave first: it fails every comparison below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    const double whole = std::trunc(value);
    if (wrap) {
        // fmod of an infinity is NaN, which has no integer value to cast.
        if (!std::isfinite(whole)) return 0;
        // The 1 is added in double, because in uint32 the maximum plus 1 would come out as 0. For
        // int8 and uint8 the modulus is 256.
        constexpr double modulus = static_cast<double>(std::numeric_limits<std::make_unsigned_t<T>>::max()) + 1.0;
        double rest = std::fmod(whole, modulus);
        // fmod keeps the sign of its first operand, so a negative rest is lifted into 0 to modulus
        // - 1. For int8, -1 becomes 255, and the casts through uint8 turn that back into -1; 200
        // stays 200 and comes out as -56.
        if (rest < 0) rest += modulus;
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(rest));
    }
    // Both limits are exact in double for types up to 32 bits. Comparing before the cast matters,
    // as casting a double outside the target's range is undefined; infinities end at the limits as
    // well.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (whole <= lo) return std::numeric_limits<T>::min();
    if (whole >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(whole);
}

// A finite value beyond the range of float becomes the largest float of its sign and not an
// infinity: 1e39 gives about 3.4028235e+38. Infinities and NaN pass through as they are.
inline float toSingle(double value) {
    constexpr double most = std::numeric_limits<float>::max();
    if (std::isfinite(value) && std::fabs(value) > most) return value > 0 ? std::numeric_limits<float>::max()
                                                                          : -std::numeric_limits<float>::max();
    return static_cast<float>(value);
}

// The wrap flag reaches only the integer cases; double, single and boolean ignore it. An unknown
// type id writes nothing, so the element keeps its old bytes.
inline void writeElement(void* data, int32_t type, int32_t i, double value, bool wrap = false) {
    switch (type) {
    case kDouble: storeAs<double>(data, i, value); return;
    case kSingle: storeAs<float>(data, i, toSingle(value)); return;
    case kInt8: storeAs<int8_t>(data, i, toInteger<int8_t>(value, wrap)); return;
    case kUint8: storeAs<uint8_t>(data, i, toInteger<uint8_t>(value, wrap)); return;
    case kInt16: storeAs<int16_t>(data, i, toInteger<int16_t>(value, wrap)); return;
    case kUint16: storeAs<uint16_t>(data, i, toInteger<uint16_t>(value, wrap)); return;
    case kInt32: storeAs<int32_t>(data, i, toInteger<int32_t>(value, wrap)); return;
    case kUint32: storeAs<uint32_t>(data, i, toInteger<uint32_t>(value, wrap)); return;
    // NaN compares unequal to 0, so without the isnan test it would be stored as true.
    case kBoolean: storeAs<uint8_t>(data, i, (!std::isnan(value) && value != 0.0) ? 1 : 0); return;
    default: return;
    }
}

// Whether an element of `type` holds `value` as it is: integers whole and in range, a single
// finite where the value is, a boolean 0 or 1.
inline bool holdsExactly(int32_t type, double value) {
    // NaN fails the first comparison and infinities fail one of the two, so neither counts as a
    // whole number in range. 300.7 fails for uint8 by range, and 2.5 because trunc gives 2.
    auto whole = [&](double lo, double hi) { return value >= lo && value <= hi && std::trunc(value) == value; };
    switch (type) {
    case kDouble: return true;
    // Rounding is allowed here, overflow is not: 0.1 passes although a float only comes near it,
    // while 1e39 is refused because it would turn infinite.
    case kSingle: return !std::isfinite(value) || std::isfinite(static_cast<float>(value));
    case kInt8: return whole(-128, 127);
    case kUint8: return whole(0, 255);
    case kInt16: return whole(-32768, 32767);
    case kUint16: return whole(0, 65535);
    case kInt32: return whole(-2147483648.0, 2147483647.0);
    case kUint32: return whole(0, 4294967295.0);
    case kBoolean: return value == 0.0 || value == 1.0;
    default: return false;
    }
}

// What `type` holds, for messages.
inline const char* rangeText(int32_t type) {
    switch (type) {
    case kSingle: return "finite values from -3.4028235e+38 to 3.4028235e+38, or inf";
    case kInt8: return "whole numbers from -128 to 127";
    case kUint8: return "whole numbers from 0 to 255";
    case kInt16: return "whole numbers from -32768 to 32767";
    case kUint16: return "whole numbers from 0 to 65535";
    case kInt32: return "whole numbers from -2147483648 to 2147483647";
    case kUint32: return "whole numbers from 0 to 4294967295";
    case kBoolean: return "0 or 1";
    default: return "any number";
    }
}

// The data type of a numeric or logical parameter's class; kUnresolvedType for any other.
inline int32_t typeOfClass(mxClassID id) {
    // Classes such as char, cell, struct and the 64-bit integers end in the default, which callers
    // use to refuse a parameter.
    switch (id) {
    case mxDOUBLE_CLASS: return kDouble;
    case mxSINGLE_CLASS: return kSingle;
    case mxINT8_CLASS: return kInt8;
    case mxUINT8_CLASS: return kUint8;
    case mxINT16_CLASS: return kInt16;
    case mxUINT16_CLASS: return kUint16;
    case mxINT32_CLASS: return kInt32;
    case mxUINT32_CLASS: return kUint32;
    case mxLOGICAL_CLASS: return kBoolean;
    default: return kUnresolvedType;
    }
}

// A text parameter (char, or uint8 bytes) copied into `buffer`; false when it does not fit.
template <size_t N>
bool paramText(const mxArray* param, char (&buffer)[N], std::string_view& text) {
    // A null parameter is treated as empty text: the count is 0, the loop below does not run and
    // the null data pointer is not read.
    const size_t count = param == nullptr ? 0 : mxGetNumberOfElements(param);
    // A count equal to N is refused too, since the closing zero byte needs a place: a buffer of 64
    // takes 63 characters.
    if (count >= N) return false;
    const auto* data = static_cast<const unsigned char*>(param == nullptr ? nullptr : mxGetData(param));
    const bool wide = param != nullptr && mxIsChar(param);  // char arrays hold 16-bit characters
    for (size_t i = 0; i < count; ++i) {
        // For a char array the index must step over 16-bit elements; taking it byte by byte would
        // put the halves of each character side by side.
        buffer[i] = static_cast<char>(wide ? loadAs<uint16_t>(data, static_cast<int32_t>(i)) & 0xFF : data[i]);
    }
    buffer[count] = '\0';
    // The view points into the caller's buffer and is good only as long as that buffer lives and
    // is unchanged.
    text = std::string_view(buffer, count);
    return true;
}

// Narrows the view without copying, so the result still depends on the original text. Zero bytes
// are dropped at the end only, and text made up of blanks comes back empty.
inline std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

}  // namespace halblocks::standard
