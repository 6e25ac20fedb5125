// What a shared library exports, read from its ELF dynamic symbol table (no tool at run time).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace halhost {

// The names of the symbols the library at `path` defines and exports (global or weak, default
// or protected visibility), in table order; nothing, with `why` set, when the file is not a
// readable ELF shared library of this machine's class.
std::optional<std::vector<std::string>> definedDynamicSymbols(const std::string& path, std::string& why);

}  // namespace halhost
