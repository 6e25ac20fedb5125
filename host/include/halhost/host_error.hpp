// One error type for everything the host refuses: bad input, a missing module, a module's fault.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halhost {

// Thrown for bad user input (a model, a parameter, a bus file): exit status 2 in halsim.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown when a block reports an error or breaks the host contract: exit status 1 in halsim.
struct BlockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Error messages echo what the user wrote; control characters in it are shown escaped, so
// every message stays one readable line.
inline std::string printableText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// A module's text as one line a report, a sheet or JSON can carry: control characters and
// bytes that are no UTF-8 shown escaped (\n, \x1b, \xff), the rest as it is.
std::string shownText(std::string_view text);

// What a module let out of a call into it, for the line that reports it: the exception's type
// and, for a std::exception, its text.  Only from inside a catch block.
std::string escapedExceptionText();

}  // namespace halhost
