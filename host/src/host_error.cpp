/*
 * Turns text of unknown content, and the exception being handled, into strings fit for a message.
 * shownText walks its input from left to right, keeps the UTF-8 sequences that utf8Length accepts,
 * and escapes other bytes. escapedExceptionText rethrows the current exception to read it, so it
 * must be called while one is being handled.
 */
#include "halhost/host_error.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

namespace halhost {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF), or 0.
size_t utf8Length(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 are left out, as they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Only the second byte has a narrower range: E0 9F BF would be an overlong U+07FF, and ED
        // A0 80 the surrogate U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Must precede the reads below, which a sequence cut off at the end would overrun.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            shown += printableText(text.substr(i, 1));
            ++i;
        } else if (const size_t n = utf8Length(text, i); n > 0) {
            shown.append(text.substr(i, n));
            i += n;
        } else {
            // Skips a single byte, so a stray C3 before "(" gives "\xc3(" and the bracket
            // survives.
            shown += fmt::format("\\x{:02x}", byte);
            ++i;
        }
    }
    return shown;
}

std::string escapedExceptionText() {
    std::string type = "an exception of unknown type";
    if (const std::type_info* info = abi::__cxa_current_exception_type(); info != nullptr) {
        int status = 0;
        const std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(info->name(), nullptr, nullptr, &status),
                                                          std::free);
        // Falls back to the mangled name when demangling fails.
        type = status == 0 && name ? name.get() : info->name();
    }
    try {
        throw;
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", type, e.what());
    } catch (...) {
        return type;
    }
}

}  // namespace halhost
