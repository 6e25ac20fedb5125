// The libraries halsim, its HDF5 writer and the block modules need come from their own run
// paths and the system, never from the directory halsim is started in: a model's directory is
// the user's, and a file there named after a library must not be loaded in its place.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// The DT_NEEDED names of the ELF file at `path` (this machine's class), read from its
// dynamic section and the string table that section links to.
std::vector<std::string> neededLibraries(const std::string& path) {
    std::vector<std::string> names;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return names;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < sizeof(Elf64_Ehdr)) {
        close(fd);
        return names;
    }
    const auto size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return names;
    const auto* base = static_cast<const char*>(map);
    const auto* header = static_cast<const Elf64_Ehdr*>(map);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_shoff + size_t{header->e_shnum} * sizeof(Elf64_Shdr) > size) {
        munmap(map, size);
        return names;
    }
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(base + header->e_shoff);
    for (int i = 0; i < header->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_DYNAMIC) continue;
        const char* strings = base + sections[sections[i].sh_link].sh_offset;
        const auto* entry = reinterpret_cast<const Elf64_Dyn*>(base + sections[i].sh_offset);
        for (; entry->d_tag != DT_NULL; ++entry) {
            if (entry->d_tag == DT_NEEDED) names.emplace_back(strings + entry->d_un.d_val);
        }
    }
    munmap(map, size);
    return names;
}

}  // namespace

TEST(LibrarySearch, AFileInTheWorkingDirectoryNamedAfterALibraryIsNotLoaded) {
    const std::filesystem::path halsim = HALBLOCKS_HALSIM;
    const std::filesystem::path lib = halsim.parent_path().parent_path() / "lib";
    std::vector<std::string> binaries = {halsim.string(), (lib / "halsim/h5_writer.so").string()};
    for (const auto& module : std::filesystem::directory_iterator(lib / "halblocks")) {
        if (module.path().extension() == ".so") binaries.push_back(module.path().string());
    }
    // What the loader would take for each library, were it to look here: it stops at the
    // first file of the name and fails on this one.
    TempDir dir;
    for (const std::string& binary : binaries) {
        const std::vector<std::string> needed = neededLibraries(binary);
        ASSERT_FALSE(needed.empty()) << binary;
        for (const std::string& name : needed) dir.write(name, "not a library\n");
    }
    ASSERT_TRUE(std::filesystem::exists(dir.file("libmuparser.so.2"))) << "std_expr's parser, not loaded by halsim itself";

    // Every block, the HDF5 writer, and std_expr (its library is not one halsim has loaded).
    const std::string h5 = dir.file("run.h5");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"run", example("all_blocks.yaml"), "--steps", "2", "--h5", h5, "--quiet"},
          std::vector<std::string>{"run", example("file_reader.yaml"), "--quiet"}}) {
        SCOPED_TRACE(args[1]);
        const CommandResult run = runHalsim(args, [&] { (void)chdir(dir.path().c_str()); });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("not a library"), std::string::npos) << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(h5));
}
