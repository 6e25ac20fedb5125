#include "halhost/elf_exports.hpp"

#include <elf.h>
#include <link.h>

#include <cstring>

#include "halhost/host_error.hpp"
#include "halhost/input_file.hpp"

namespace halhost {
namespace {

using Ehdr = ElfW(Ehdr);
using Shdr = ElfW(Shdr);
using Sym = ElfW(Sym);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kClass = ELFCLASS64;
#define HALHOST_ST_BIND ELF64_ST_BIND
#define HALHOST_ST_TYPE ELF64_ST_TYPE
#define HALHOST_ST_VISIBILITY ELF64_ST_VISIBILITY
#else
constexpr unsigned char kClass = ELFCLASS32;
#define HALHOST_ST_BIND ELF32_ST_BIND
#define HALHOST_ST_TYPE ELF32_ST_TYPE
#define HALHOST_ST_VISIBILITY ELF32_ST_VISIBILITY
#endif

// A structure at an offset of the file, when it lies wholly inside it.
template <typename T>
bool readAt(const std::string& file, uint64_t offset, T& out) {
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

}  // namespace

std::optional<std::vector<std::string>> definedDynamicSymbols(const std::string& path, std::string& why) {
    const auto exports = dynamicExports(path, why);
    if (!exports) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& e : *exports) names.push_back(e.name);
    return names;
}

std::optional<std::vector<DynamicExport>> dynamicExports(const std::string& path, std::string& why) {
    std::string file;
    try {
        file = readInputFile(path, "module file", kMaxModuleFileBytes);
    } catch (const InputError& e) {
        why = e.what();
        return std::nullopt;
    }
    Ehdr header;
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        why = "not an ELF file";
        return std::nullopt;
    }
    if (header.e_ident[EI_CLASS] != kClass || header.e_shentsize != sizeof(Shdr)) {
        why = "an ELF file of another word size";
        return std::nullopt;
    }
    std::vector<DynamicExport> names;
    bool sawTable = false;
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        Shdr section;
        if (!readAt(file, header.e_shoff + i * sizeof(Shdr), section)) {
            why = "a section header lies outside the file";
            return std::nullopt;
        }
        if (section.sh_type != SHT_DYNSYM) continue;
        sawTable = true;
        Shdr strings;
        if (section.sh_link >= header.e_shnum ||
            !readAt(file, header.e_shoff + uint64_t{section.sh_link} * sizeof(Shdr), strings) ||
            strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size ||
            section.sh_entsize != sizeof(Sym)) {
            why = "its dynamic symbol table is malformed";
            return std::nullopt;
        }
        const uint64_t count = section.sh_size / sizeof(Sym);
        for (uint64_t k = 0; k < count; ++k) {
            Sym symbol;
            if (!readAt(file, section.sh_offset + k * sizeof(Sym), symbol) || symbol.st_name >= strings.sh_size) {
                why = "its dynamic symbol table is malformed";
                return std::nullopt;
            }
            const unsigned bind = HALHOST_ST_BIND(symbol.st_info);
            const unsigned visibility = HALHOST_ST_VISIBILITY(symbol.st_other);
            const bool exported = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
            const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
            if (symbol.st_shndx == SHN_UNDEF || !exported || !visible) continue;
            const char* name = file.data() + strings.sh_offset + symbol.st_name;
            const size_t room = static_cast<size_t>(strings.sh_size - symbol.st_name);
            names.push_back({std::string(name, strnlen(name, room)), HALHOST_ST_TYPE(symbol.st_info) == STT_FUNC});
        }
    }
    if (!sawTable) {
        why = "it has no dynamic symbol table";
        return std::nullopt;
    }
    return names;
}

}  // namespace halhost
