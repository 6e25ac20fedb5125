/*
 * Turns the text of one parameter into an mxArray. parseParam splits the text at its first colon
 * into a class head, with optional suffixes, and a list of values; text without a colon is stored
 * as uint8 bytes. In a numeric list, each item passes through parseNumber and then the limits in
 * kClasses. The array is created only after the whole list has passed, because the number of items
 * sets its size. Whatever is refused leaves through fail as an InputError.
 */
#include "halhost/param_parser.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "halhost/host_error.hpp"
#include "halhost/stimulus.hpp"

namespace halhost {
namespace {

// One row per accepted class name. min and max are inclusive and are checked only when integer is
// set.
struct ClassInfo {
    std::string_view name;
    mxClassID id;
    bool integer;
    double min;
    double max;
};

// A double holds each of these integer limits exactly, so range checks in double lose nothing at
// the edges. char has no row because parseParam handles it before the lookup.
constexpr ClassInfo kClasses[] = {
    {"double", mxDOUBLE_CLASS, false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"single", mxSINGLE_CLASS, false, -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
    {"int8", mxINT8_CLASS, true, -128, 127},
    {"uint8", mxUINT8_CLASS, true, 0, 255},
    {"int16", mxINT16_CLASS, true, -32768, 32767},
    {"uint16", mxUINT16_CLASS, true, 0, 65535},
    {"int32", mxINT32_CLASS, true, -2147483648.0, 2147483647.0},
    {"uint32", mxUINT32_CLASS, true, 0, 4294967295.0},
    {"boolean", mxLOGICAL_CLASS, true, 0, 1},
    {"logical", mxLOGICAL_CLASS, true, 0, 1},
};

// Must not return: callers dereference an optional or a pointer straight after the check that
// calls it.
[[noreturn]] void fail(std::string_view text, const std::string& why) {
    throw InputError(printableText(fmt::format("bad parameter '{}': {}", text, why)));
}

// Strips spaces only, not tabs. The result still points into the caller's text, and an item of
// nothing but spaces comes back empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// What a class holds, for messages.
std::string rangeText(const ClassInfo& info) {
    if (info.integer) return fmt::format("whole numbers from {} to {}", info.min, info.max);
    if (info.id == mxSINGLE_CLASS) return fmt::format("finite values from {} to {}, or inf", -FLT_MAX, FLT_MAX);
    return "finite values a double holds, or inf";
}

// Checks only that the item reads as a double. The limits of the class are left to parseParam, so
// 300 for int8 passes here and is refused there.
double parseNumber(std::string_view text, std::string_view item, const ClassInfo& info) {
    std::string_view s = trimmed(item);
    bool outOfRange = false;
    const std::optional<double> value = readDecimal<double>(s, outOfRange);
    // Tested before the missing value, so a number flagged as too large gets the range message and
    // is not called "not a number".
    if (outOfRange) fail(text, fmt::format("{} is out of range for {}: use {}", item, info.name, rangeText(info)));
    if (!value) fail(text, fmt::format("'{}' is not a number: write VALUES as comma-separated numbers", item));
    return *value;
}

// The value must already be checked against T, since casting a double that does not fit an integer
// type is undefined. index counts elements, not bytes: index 3 of int16_t lands at byte 6.
template <typename T>
void store(void* data, size_t index, double value) {
    const T v = static_cast<T>(value);
    std::memcpy(static_cast<unsigned char*>(data) + index * sizeof(T), &v, sizeof v);
}

}  // namespace

MxPtr parseParam(std::string_view text) {
    // Only the first colon splits, so char:a:b holds "a:b". A bare word cannot contain a colon, as
    // the part before it would be read as a class.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        if (text.empty()) fail(text, "give CLASS:VALUES or a bare word");
        MxPtr array(mxCreateNumericMatrix(1, text.size(), mxUINT8_CLASS, mxREAL));
        if (!array) throw InputError("out of memory for a parameter");
        std::memcpy(mxGetData(array.get()), text.data(), text.size());
        return array;
    }
    std::string_view head = text.substr(0, colon);
    const std::string_view values = text.substr(colon + 1);
    bool complex = false;
    bool sparse = false;
    // Peels suffixes off from the right until no plus is left, so their order is free and a repeat
    // changes nothing. double+sparse+complex sets complex, then sparse, and leaves the head
    // "double".
    while (true) {
        const size_t plus = head.rfind('+');
        if (plus == std::string_view::npos) break;
        const std::string_view suffix = head.substr(plus + 1);
        if (suffix == "complex") {
            complex = true;
        } else if (suffix == "sparse") {
            sparse = true;
        } else {
            fail(text, fmt::format("unknown suffix '+{}': use +complex or +sparse", suffix));
        }
        head = head.substr(0, plus);
    }
    // Taken before the list is split, so commas and spaces stay part of the text: char:a,b is
    // three characters.
    if (head == "char") {
        if (complex || sparse) fail(text, "char parameters cannot be complex or sparse");
        MxPtr array(mxCreateCharArrayFromBytes(values.data(), values.size()));
        if (!array) throw InputError("out of memory for a parameter");
        return array;
    }
    const ClassInfo* info = nullptr;
    for (const auto& c : kClasses) {
        if (c.name == head) info = &c;
    }
    if (info == nullptr) {
        fail(text, fmt::format("unknown class '{}': use double, single, int8, uint8, int16, uint16, int32, uint32, "
                               "boolean, logical or char",
                               head));
    }
    std::vector<double> numbers;
    std::vector<float> singles;
    // An empty list is allowed and ends as a 0 by 0 array. A trailing comma is not dropped: "1,"
    // still sends an empty second item to parseNumber.
    if (!values.empty()) {
        size_t start = 0;
        while (true) {
            const size_t comma = values.find(',', start);
            const std::string_view item = values.substr(start, comma == std::string_view::npos ? values.npos : comma - start);
            const double value = parseNumber(text, item, *info);
            // Infinity equals its own trunc, so it is the range test that refuses it. For int8,
            // -128 passes, while 128 fails the maximum and 1.5 fails the trunc test.
            if (info->integer && (std::isnan(value) || value != std::trunc(value) || value < info->min || value > info->max)) {
                fail(text, fmt::format("{} is not a {} value: use {}", item, info->name, rangeText(*info)));
            }
            // As for a stimulus: rounded to a single from the text; one that rounds to infinity
            // is refused, not stored as inf.
            if (info->id == mxSINGLE_CLASS) {
                bool outOfRange = false;
                const std::optional<float> single = readDecimal<float>(trimmed(item), outOfRange);
                if (!single) {
                    fail(text, fmt::format("{} is out of range for single: use {}", item, rangeText(*info)));
                }
                // Grows in step with numbers for this class, which keeps singles[i] valid in the
                // fill loop.
                singles.push_back(*single);
            }
            numbers.push_back(value);
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    if (sparse && info->id != mxDOUBLE_CLASS) fail(text, "only double parameters can be sparse: write double+sparse:...");
    if (info->id == mxLOGICAL_CLASS && complex) fail(text, "logical parameters cannot be complex");
    const size_t n = numbers.size();
    MxPtr array(sparse ? mxCreateSparse(n == 0 ? 0 : 1, n, n, complex ? mxCOMPLEX : mxREAL)
                       : info->id == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(n == 0 ? 0 : 1, n)
                                                     : mxCreateNumericMatrix(n == 0 ? 0 : 1, n, info->id,
                                                                             complex ? mxCOMPLEX : mxREAL));
    if (!array) throw InputError("out of memory for a parameter");
    void* data = mxGetData(array.get());
    for (size_t i = 0; i < n; ++i) {
        // Each class in kClasses needs a case here; a row added without one would reach default
        // and its values would not be stored.
        switch (info->id) {
        case mxDOUBLE_CLASS: store<double>(data, i, numbers[i]); break;
        // Copies the float read from the text; casting numbers[i] instead would round twice.
        case mxSINGLE_CLASS: std::memcpy(static_cast<float*>(data) + i, &singles[i], sizeof(float)); break;
        case mxINT8_CLASS: store<int8_t>(data, i, numbers[i]); break;
        case mxUINT8_CLASS: store<uint8_t>(data, i, numbers[i]); break;
        case mxINT16_CLASS: store<int16_t>(data, i, numbers[i]); break;
        case mxUINT16_CLASS: store<uint16_t>(data, i, numbers[i]); break;
        case mxINT32_CLASS: store<int32_t>(data, i, numbers[i]); break;
        case mxUINT32_CLASS: store<uint32_t>(data, i, numbers[i]); break;
        case mxLOGICAL_CLASS: store<uint8_t>(data, i, numbers[i]); break;
        default: break;
        }
    }
    return array;
}

}  // namespace halhost
