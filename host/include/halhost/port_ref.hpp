// A port named the way users name it: in0, out3.
#pragma once

#include <cstdint>
#include <string>

namespace halhost {

struct PortRef {
    bool input = true;
    int32_t port = 0;

    bool operator==(const PortRef&) const = default;
    auto operator<=>(const PortRef&) const = default;
    std::string text() const { return (input ? "in" : "out") + std::to_string(port); }
};

// Parses "in0" / "out3"; throws InputError.
PortRef parsePortRef(const std::string& text);

}  // namespace halhost
