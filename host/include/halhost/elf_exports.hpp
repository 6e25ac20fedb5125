// What a shared library exports and needs, read from its ELF dynamic sections (no tool at run time).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "halhost/limits.hpp"

namespace halhost {

// The names of the symbols the library at `path` defines and exports (global or weak, default
// or protected visibility), in table order; nothing, with `why` set, when the file is not a
// readable ELF shared library of this machine's class.
std::optional<std::vector<std::string>> definedDynamicSymbols(const std::string& path, std::string& why);

struct DynamicExport {
    std::string name;
    bool function = false;  // STT_FUNC: code, which the host may call; anything else is data
};

// The same symbols with their kind.
std::optional<std::vector<DynamicExport>> dynamicExports(const std::string& path, std::string& why);

// The libraries the ELF file at `path` names as needed (DT_NEEDED), in order; nothing, with
// `why` set, as for definedDynamicSymbols.
std::optional<std::vector<std::string>> neededLibraries(const std::string& path, std::string& why);

}  // namespace halhost
