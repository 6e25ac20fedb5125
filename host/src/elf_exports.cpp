/*
 * Reads a module file on disk as plain bytes to list the dynamic symbols it exports and the
 * libraries it names as needed. Each query starts in readElf, which loads the file and checks its
 * header, then walks the section headers and follows a table's link to its strings. Structures are
 * copied out through a bounds check against the file's size. A failure comes back as an empty
 * optional with the reason in `why`. Nothing is kept between calls, so each query reads the file
 * again.
 */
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
using Dyn = ElfW(Dyn);

#if __SIZEOF_POINTER__ == 8
// ElfW picks the structures of the host's own word size, so a file of the other class would be
// misread through them; readElf compares against this.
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
    // Subtracts instead of adding, so an offset near the top of uint64_t cannot wrap. With a
    // 100-byte file and a 64-byte structure, offset 36 passes and 37 fails, as only 63 bytes
    // remain.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    // Copied rather than cast, since an offset taken from a file need not be aligned for T.
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

// The file whole and its header, when it is an ELF file of this machine's class.
struct ElfFile {
    std::string bytes;
    Ehdr header;

    // Section header `index`, when it lies wholly inside the file.
    bool section(uint64_t index, Shdr& out) const {
        // Scaling by sizeof(Shdr) relies on readElf having matched e_shentsize to it.
        return index < header.e_shnum && readAt(bytes, header.e_shoff + index * sizeof(Shdr), out);
    }
    // The string table a section links to, when it lies wholly inside the file.
    bool linkedStrings(const Shdr& of, Shdr& strings) const {
        // sh_link holds the section index of the string table. The offset is compared first so
        // that the subtraction after it cannot go below zero.
        return section(of.sh_link, strings) && strings.sh_offset <= bytes.size() &&
               bytes.size() - strings.sh_offset >= strings.sh_size;
    }
    // The NUL-ended string at `offset` of a string table, cut at the table's end.
    std::string stringAt(const Shdr& strings, uint64_t offset) const {
        // Needs a table that passed linkedStrings and an offset below its sh_size, which both
        // callers check; a larger offset would make the remaining length wrap.
        const char* text = bytes.data() + strings.sh_offset + offset;
        return std::string(text, strnlen(text, static_cast<size_t>(strings.sh_size - offset)));
    }
};

std::optional<ElfFile> readElf(const std::string& path, std::string& why) {
    ElfFile elf;
    try {
        elf.bytes = readInputFile(path, "module file", kMaxModuleFileBytes);
    } catch (const InputError& e) {
        why = e.what();
        return std::nullopt;
    }
    // A file too short for a header fails in readAt, so the magic bytes are compared only once
    // they have been filled in.
    if (!readAt(elf.bytes, 0, elf.header) || std::memcmp(elf.header.e_ident, ELFMAG, SELFMAG) != 0) {
        why = "not an ELF file";
        return std::nullopt;
    }
    if (elf.header.e_ident[EI_CLASS] != kClass || elf.header.e_shentsize != sizeof(Shdr)) {
        why = "an ELF file of another word size";
        return std::nullopt;
    }
    return elf;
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
    const std::optional<ElfFile> elf = readElf(path, why);
    if (!elf) return std::nullopt;
    std::vector<DynamicExport> names;
    // Tells a file without the table, which is a failure, from a table that exports nothing, which
    // gives an empty list.
    bool sawTable = false;
    for (uint64_t i = 0; i < elf->header.e_shnum; ++i) {
        Shdr section;
        if (!elf->section(i, section)) {
            why = "a section header lies outside the file";
            return std::nullopt;
        }
        if (section.sh_type != SHT_DYNSYM) continue;
        sawTable = true;
        Shdr strings;
        if (!elf->linkedStrings(section, strings) || section.sh_entsize != sizeof(Sym)) {
            why = "its dynamic symbol table is malformed";
            return std::nullopt;
        }
        // Rounds down, so a partial entry at the end is ignored: with 24-byte symbols, a 50-byte
        // table counts 2.
        const uint64_t count = section.sh_size / sizeof(Sym);
        for (uint64_t k = 0; k < count; ++k) {
            Sym symbol;
            // The name offset is checked here because stringAt relies on it.
            if (!readAt(elf->bytes, section.sh_offset + k * sizeof(Sym), symbol) || symbol.st_name >= strings.sh_size) {
                why = "its dynamic symbol table is malformed";
                return std::nullopt;
            }
            const unsigned bind = HALHOST_ST_BIND(symbol.st_info);
            const unsigned visibility = HALHOST_ST_VISIBILITY(symbol.st_other);
            const bool exported = bind == STB_GLOBAL || bind == STB_WEAK || bind == STB_GNU_UNIQUE;
            const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
            // An undefined section index marks an import, and local, hidden or internal symbols
            // cannot be bound from other modules, so all of these are skipped.
            if (symbol.st_shndx == SHN_UNDEF || !exported || !visible) continue;
            names.push_back({elf->stringAt(strings, symbol.st_name), HALHOST_ST_TYPE(symbol.st_info) == STT_FUNC});
        }
    }
    if (!sawTable) {
        why = "it has no dynamic symbol table";
        return std::nullopt;
    }
    return names;
}

std::optional<std::vector<std::string>> neededLibraries(const std::string& path, std::string& why) {
    const std::optional<ElfFile> elf = readElf(path, why);
    if (!elf) return std::nullopt;
    std::vector<std::string> names;
    for (uint64_t i = 0; i < elf->header.e_shnum; ++i) {
        Shdr section;
        if (!elf->section(i, section)) {
            why = "a section header lies outside the file";
            return std::nullopt;
        }
        if (section.sh_type != SHT_DYNAMIC) continue;
        Shdr strings;
        if (!elf->linkedStrings(section, strings)) {
            why = "its dynamic section is malformed";
            return std::nullopt;
        }
        for (uint64_t k = 0; k < section.sh_size / sizeof(Dyn); ++k) {
            Dyn entry;
            if (!readAt(elf->bytes, section.sh_offset + k * sizeof(Dyn), entry)) {
                why = "its dynamic section is malformed";
                return std::nullopt;
            }
            // DT_NULL ends the array; entries after it are padding and carry no meaning.
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED) continue;
            if (entry.d_un.d_val >= strings.sh_size) {
                why = "its dynamic section is malformed";
                return std::nullopt;
            }
            names.push_back(elf->stringAt(strings, entry.d_un.d_val));
        }
    }
    // A file without a dynamic section, or one that needs nothing, gives an empty list and not a
    // failure.
    return names;
}

}  // namespace halhost
