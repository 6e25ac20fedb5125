/*
 * Turns the stimulus values of a model into the raw bytes a port holds, one fixed-size slot per
 * step. Encoding starts from a zeroed buffer, and each step's value goes through an encoder that
 * splits buses into elements and handles numbers, texts and lists by kind. Single numbers end in a
 * range check that either writes the typed bytes or refuses, and a refusal is reported at its mark
 * in the model. Several paths skip writing zeros, so the buffer must be zero beforehand. The
 * decimal parser and the range-checked store are separate functions, which the encoder combines.
 */
#include "halhost/stimulus.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"
#include "halhost/limits.hpp"
#include "halhost/recorded_input.hpp"

namespace halhost {

namespace {

// Copies through memcpy, so `at` needs no alignment for T. The caller must have checked the range
// first: converting a double that does not fit an integer type is undefined.
template <typename T>
void storeAs(std::byte* at, double value) {
    const T v = static_cast<T>(value);
    std::memcpy(at, &v, sizeof v);
}

// Encodes stimulus values for one port (or bus element) into its bytes; every refusal names
// the place in the model file.
class Encoder {
public:
    // Only references are kept, so the model and the registry must outlive the encoder.
    Encoder(const Model& model, const BusRegistry& buses) : model_(model), buses_(buses) {}

    // `at` holds zeros; every element of a bus port takes the same value, so the first is
    // encoded and repeated.
    void port(const StimulusValue& v, int32_t type, int32_t width, std::byte* at, const std::string& what) {
        if (const BusType* bus = buses_.byId(type)) {
            // Returns before the value is looked at, and keeps a negative width from becoming a
            // huge count in the cast below.
            if (width <= 0) return;
            busValue(v, *bus, at, what);
            repeatFirst(at, bus->size, static_cast<size_t>(width));
            return;
        }
        values(v, type, width, at, what);
    }

private:
    // Copies the first `unit` bytes at `at` over the `count - 1` units after them: doubling
    // while the copied run is small, then that run (a few KiB, in cache) again and again.
    static void repeatFirst(std::byte* at, size_t unit, size_t count) {
        // With unit 8 and count 1000, the first loop grows the run 1, 2, 4 up to 512 units (4096
        // bytes), then the second copies the remaining 488. A copy is never longer than what is
        // already done, so source and destination cannot overlap, as memcpy requires.
        if (unit == 0 || count <= 1) return;
        size_t done = 1;
        while (done < count && done * unit < 4096) {
            const size_t n = std::min(done, count - done);
            std::memcpy(at + done * unit, at, n * unit);
            done += n;
        }
        const size_t run = done;
        while (done < count) {
            const size_t n = std::min(run, count - done);
            std::memcpy(at + done * unit, at, n * unit);
            done += n;
        }
    }

    static std::string elementNames(const BusType& bus) {
        std::string names;
        for (const auto& e : bus.elements) names += (names.empty() ? "" : ", ") + e.name;
        return names;
    }

    void busValue(const StimulusValue& v, const BusType& bus, std::byte* at, const std::string& what) {
        if (v.kind != StimulusValue::Kind::kElements) {
            model_.fail(v.mark, fmt::format("{} takes the bus '{}': give a map from element to value, with elements "
                                            "from {}",
                                            what, bus.name, elementNames(bus)));
        }
        // Elements the map leaves out are not visited and keep their zeros.
        for (const auto& [name, value] : v.elements) {
            const BusElement* element = nullptr;
            for (const auto& e : bus.elements) {
                if (e.name == name) element = &e;
            }
            // The lookup result is dereferenced right after this block, so the code relies on
            // fail() not returning.
            if (element == nullptr) {
                model_.fail(value.mark, fmt::format("bus '{}' of {} has no element '{}': use {}{}", bus.name, what, name,
                                                    elementNames(bus), formHint(v)));
            }
            // Offsets count from the start of the first bus; port() repeats the whole bus
            // afterwards. The extended name makes a refusal point at the element, as in
            // "port.element".
            values(value, element->type, element->count, at + element->offset, what + "." + name);
        }
    }

    void values(const StimulusValue& v, int32_t type, int32_t width, std::byte* at, const std::string& what) {
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(type));
        switch (v.kind) {
        case StimulusValue::Kind::kNumber: {
            if (width <= 0) return;
            // One value for every element: checked and encoded once, then repeated unless it
            // encodes as zeros, which `at` already holds.
            number(v, type, at, what);
            const auto* first = at;
            // The test is on bytes, not on the value: -0.0 in a floating type has its sign bit
            // set, so it is still repeated.
            if (std::all_of(first, first + size, [](std::byte b) { return b == std::byte{0}; })) return;
            repeatFirst(at, size, static_cast<size_t>(width));
            return;
        }
        case StimulusValue::Kind::kText:
            if (type != halblocks::kUint8 && type != halblocks::kInt8) {
                model_.fail(v.mark, fmt::format("'{}' is not a number, and a text fits only uint8 or int8 ports: {} "
                                                "takes {}; give a number or a list",
                                                v.text, what, halblocks::kBuiltinTypeNames[type]));
            }
            // The length is in bytes, so a character that UTF-8 encodes in two bytes takes two
            // elements. A text of exactly `width` bytes fits, with no terminator added.
            if (v.text.size() > static_cast<size_t>(width)) {
                model_.fail(v.mark, fmt::format("the text '{}' is {} bytes but {} is {} wide: shorten it or widen the "
                                                "port",
                                                v.text, v.text.size(), what, width));
            }
            std::memcpy(at, v.text.data(), v.text.size());  // the rest stays zero
            return;
        case StimulusValue::Kind::kList:
            // Unlike a lone number, a list is never repeated or padded: [5] for a port 3 wide is
            // refused, while 5 fills all three.
            if (v.items.size() != static_cast<size_t>(width)) {
                model_.fail(v.mark, fmt::format("{} is {} wide but the list gives {} value(s): give exactly {}", what,
                                                width, v.items.size(), width));
            }
            for (size_t k = 0; k < v.items.size(); ++k) number(v.items[k], type, at + k * size, what);
            return;
        case StimulusValue::Kind::kElements:
            model_.fail(v.mark, fmt::format("{} is not a bus port: give a number, a text or a list{}", what,
                                            formHint(v)));
        }
    }

    // A map meant as one of the stimulus forms but not quite one (a key missing or too many) is
    // read as a bus's elements: the forms' keys say which was meant.
    static std::string formHint(const StimulusValue& v) {
        const auto has = [&](std::string_view key) {
            return std::any_of(v.elements.begin(), v.elements.end(), [&](const auto& e) { return e.name == key; });
        };
        if (has("steps")) return ", or per step {steps: [v0, v1, ...]} with that key only";
        if (has("times") || has("values")) {
            return ", or by time {times: [0, 0.5, ...], values: [v0, v1, ...]} with those two keys only";
        }
        if (has("column")) return ", or a recording {csv: FILE, column: NAME}";
        return "";
    }

    void number(const StimulusValue& v, int32_t type, std::byte* at, const std::string& what) {
        // A decimal text is rounded to a single from the text, as a parameter or a recorded
        // cell is; hex, true and .inf go through their double, which is exact for them.
        bool outOfRange = false;
        // Going through a double would round twice. 1.000000059604644775390626 lies just above the
        // midpoint between 1 and the next single; as a double it becomes the midpoint itself,
        // which then rounds down to 1 instead of up.
        if (type == halblocks::kSingle) {
            if (const std::optional<float> single = readDecimal<float>(v.text, outOfRange)) {
                std::memcpy(at, &*single, sizeof *single);
                return;
            }
        }
        // A single too large as text, such as 1e39, is refused here before storeNumber is tried.
        // For the other types the flag is still false and storeNumber alone decides.
        if (outOfRange || !storeNumber(v.number, type, at)) {
            model_.fail(v.mark, fmt::format("{} is out of range for {} ({}: {}): give a value in range", v.text, what,
                                            halblocks::kBuiltinTypeNames[type], typeRangeText(type)));
        }
    }

    const Model& model_;
    const BusRegistry& buses_;
};

}  // namespace

// An empty result has two meanings, told apart by `outOfRange`: false means the text is not a
// decimal, true means it is one but too large for T.
template <typename T>
std::optional<T> readDecimal(std::string_view text, bool& outOfRange) {
    outOfRange = false;
    // from_chars does not accept a leading '+', so it is removed here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars takes a '-' of its own: "+-5" would read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "0x10" stops after the 0 and is not a decimal. Testing this
    // before the range error makes "1e999x" malformed rather than too large.
    if (text.empty() || end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars says so for a text too small for T too (1e-50 for a single): that one
        // rounds to zero, only one too large is refused.
        const size_t exponent = text.find_first_of("eE");
        long double wide = 0;
        // An out-of-range value is either far above or far below 1, so comparing with 1 separates
        // them. If even long double cannot hold the value, the sign of the exponent decides:
        // 1e-99999 is tiny, 1e99999 is not.
        const bool tiny = std::from_chars(text.data(), text.data() + text.size(), wide).ec == std::errc()
                              ? std::fabs(wide) < 1
                              : exponent != text.npos && text.substr(exponent + 1).starts_with('-');
        // The sign survives: -1e-50 read as a single gives -0.0.
        if (tiny) return text.front() == '-' ? -T{0} : T{0};
        outOfRange = true;
        return std::nullopt;
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

// The template body is in this source file, so other sources can link only against the types
// instantiated here.
template std::optional<double> readDecimal<double>(std::string_view, bool&);
template std::optional<float> readDecimal<float>(std::string_view, bool&);

// Wording for refusal messages; keep it in step with the bounds in storeNumber.
std::string typeRangeText(int32_t type) {
    switch (type) {
    case halblocks::kInt8: return "-128 to 127";
    case halblocks::kUint8: return "0 to 255";
    case halblocks::kInt16: return "-32768 to 32767";
    case halblocks::kUint16: return "0 to 65535";
    case halblocks::kInt32: return "-2147483648 to 2147483647";
    case halblocks::kUint32: return "0 to 4294967295";
    case halblocks::kBoolean: return "0 or 1";
    case halblocks::kSingle: return "finite values from -3.4028235e+38 to 3.4028235e+38, or inf";
    default: return "finite values";
    }
}

// Returns false and leaves `at` untouched when x does not fit the type or the type is not listed.
bool storeNumber(double x, int32_t type, std::byte* at) {
    // Accepts whole numbers within both bounds: for uint8, 255 passes while 256 and 2.5 fail. NaN
    // fails every comparison and is refused too.
    auto integer = [&](double lo, double hi) { return x >= lo && x <= hi && std::trunc(x) == x; };
    switch (type) {
    case halblocks::kDouble: storeAs<double>(at, x); return true;
    case halblocks::kSingle:
        // Refuses a finite double that turns infinite as a single, such as 1e39, yet lets a given
        // infinity or NaN through.
        if (std::isfinite(x) && !std::isfinite(static_cast<float>(x))) return false;
        storeAs<float>(at, x);
        return true;
    // The && runs the store only after the check passes, and the comma operator then yields true.
    case halblocks::kInt8: return integer(-128, 127) && (storeAs<int8_t>(at, x), true);
    case halblocks::kUint8: return integer(0, 255) && (storeAs<uint8_t>(at, x), true);
    case halblocks::kInt16: return integer(-32768, 32767) && (storeAs<int16_t>(at, x), true);
    case halblocks::kUint16: return integer(0, 65535) && (storeAs<uint16_t>(at, x), true);
    case halblocks::kInt32: return integer(-2147483648.0, 2147483647.0) && (storeAs<int32_t>(at, x), true);
    case halblocks::kUint32: return integer(0, 4294967295.0) && (storeAs<uint32_t>(at, x), true);
    case halblocks::kBoolean: return integer(0, 1) && (storeAs<bool>(at, x), true);
    default: return false;
    }
}

// The width is that of the widest text or list over the steps: "abc", [1, 2] and 5 give 3. Numbers
// and element maps imply no width, so a stimulus of only those gives 0.
int32_t stimulusWidth(const Stimulus& stimulus, const std::string& what) {
    if (stimulus.recorded) return recordedWidth(*stimulus.recorded, what);
    size_t width = 0;
    for (const StimulusValue& v : stimulus.steps) {
        if (v.kind == StimulusValue::Kind::kText) width = std::max(width, v.text.size());
        if (v.kind == StimulusValue::Kind::kList) width = std::max(width, v.items.size());
    }
    // Checked while still a size_t, before the narrowing to int32_t.
    if (width > static_cast<size_t>(kMaxPortWidth)) {
        throw InputError(fmt::format("the stimulus of {} is {} elements wide, more than the {} a port may have: "
                                     "shorten it",
                                     what, width, kMaxPortWidth));
    }
    return static_cast<int32_t>(width);
}

// `zeroed` must hold stepBytes zero bytes for each step, and stepBytes must cover the whole
// encoded port. Only `steps` is read here, not a recording.
void encodeStimulusInto(const Model& model, const BusRegistry& buses, const Stimulus& stimulus, int32_t type,
                        int32_t width, size_t stepBytes, const std::string& what, std::byte* zeroed) {
    Encoder encoder(model, buses);
    for (size_t s = 0; s < stimulus.steps.size(); ++s) {
        // With stepBytes 16, step 3 starts at byte 48; bytes of a slot beyond the port's own stay
        // zero.
        encoder.port(stimulus.steps[s], type, width, zeroed + s * stepBytes, what);
    }
}

std::vector<std::byte> encodeStimulus(const Model& model, const BusRegistry& buses, const Stimulus& stimulus,
                                      int32_t type, int32_t width, size_t stepBytes, const std::string& what) {
    // Supplies the zeros the encoder counts on. With no steps the vector is empty and nothing is
    // written.
    std::vector<std::byte> values(stepBytes * stimulus.steps.size(), std::byte{0});
    encodeStimulusInto(model, buses, stimulus, type, width, stepBytes, what, values.data());
    return values;
}

}  // namespace halhost
