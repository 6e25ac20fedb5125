// The libraries halsim, its HDF5 writer and the block modules need come from their own run
// paths and the system, never from the directory halsim is started in: a model's directory is
// the user's, and a file there named after a library must not be loaded in its place.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "halhost/elf_exports.hpp"
#include "host_fixture.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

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
        std::string why;
        const auto needed = halhost::neededLibraries(binary, why);
        ASSERT_TRUE(needed && !needed->empty()) << binary << ": " << why;
        for (const std::string& name : *needed) dir.write(name, "not a library\n");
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
