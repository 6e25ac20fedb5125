/*
 * Runs the HDF5 output of a simulation through a writer created by a function looked up in a
 * shared module at run time. The constructor claims the output file and fetches that function, the
 * first begin() creates the writer, and later begin() calls only rebind it. Writer errors of type
 * Hdf5Error leave here as an OutputError naming the file. begin() must come before finish(), which
 * uses the writer unchecked.
 */
#include "run_h5.hpp"

#include <dlfcn.h>
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "halhost/host_error.hpp"

namespace halsim {

namespace {

// The writer module beside the program (the build tree has the same layout), loaded once and
// never unloaded: the HDF5 library ends itself at exit.
halhost::MakeH5Writer loadWriterModule() {
    // If the initialiser throws, the static stays unset and the next call tries again.
    static halhost::MakeH5Writer make = [] {
        std::error_code ec;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
        const std::string path = (self.parent_path() / halhost::kH5WriterModule).lexically_normal().string();
        // RTLD_NOW resolves the module's functions here, so an unresolved one fails at start-up
        // instead of in the middle of a run.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            throw halhost::InputError(fmt::format("--h5 needs halsim's HDF5 writer {}, which cannot be loaded ({}): "
                                                  "install halsim whole, or leave out --h5",
                                                  path, why != nullptr ? why : "unknown reason"));
        }
        auto* found = reinterpret_cast<halhost::MakeH5Writer>(dlsym(handle, halhost::kMakeH5WriterSymbol));
        if (found == nullptr) {
            throw halhost::InputError(fmt::format("{} is not halsim's HDF5 writer (it lacks {}): install halsim whole",
                                                  path, halhost::kMakeH5WriterSymbol));
        }
        return found;
    }();
    return make;
}

}  // namespace

// Members are initialised in declaration order, so a bad path is reported before a missing module.
H5Output::H5Output(const std::string& path, const std::vector<halhost::ReadFile>& reads)
    : file_(path, "HDF5 file", "--h5", reads, halhost::OutputFile::Access::kSeekable), make_(loadWriterModule()) {}

void H5Output::fail(const std::string& reason) const {
    throw halhost::OutputError(
        fmt::format("cannot write {}: {}: pick a writable place with room", file_.description(), reason));
}

void H5Output::begin(const halhost::Model& model, const std::vector<halhost::LoggedSignal>& signals, bool runColumn,
                     uint64_t rows) {
    try {
        // Later runs keep the layout of the first: model, runColumn and rows are ignored here.
        if (writer_) {
            writer_->rebind(signals);
            return;
        }
        std::vector<halhost::H5Signal> described;
        for (const auto& s : signals) {
            // The instance is the text before the first dot, so "fs.out0" looks up "fs"; a name
            // without a dot is looked up whole. An unknown instance gets an empty block name.
            const halhost::BlockSpec* instance = model.find(s.name.substr(0, s.name.find('.')));
            described.push_back({s, instance != nullptr ? instance->block : std::string()});
        }
        halhost::H5Layout layout;
        layout.model = model.name;
        layout.stepSize = model.stepSize;
        layout.runColumn = runColumn;
        layout.expectedRows = rows;
        writer_.reset(make_(file_.writePath(), described, layout));
    } catch (const halhost::Hdf5Error& e) {
        fail(e.what());
    }
}

void H5Output::finish() {
    try {
        writer_->finish();
    } catch (const halhost::Hdf5Error& e) {
        fail(e.what());
    }
}

}  // namespace halsim
