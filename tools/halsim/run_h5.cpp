#include "run_h5.hpp"

#include <fmt/format.h>

namespace halsim {

H5Output::H5Output(const std::string& path, const std::vector<halhost::ReadFile>& reads)
    : file_(path, "HDF5 file", "--h5", reads, halhost::OutputFile::Access::kSeekable) {}

void H5Output::fail(const std::string& reason) const {
    throw halhost::OutputError(
        fmt::format("cannot write {}: {}: pick a writable place with room", file_.description(), reason));
}

void H5Output::begin(const halhost::Model& model, const std::vector<halhost::LoggedSignal>& signals, bool runColumn,
                     uint64_t rows) {
    try {
        if (writer_) {
            writer_->rebind(signals);
            return;
        }
        std::vector<halhost::H5Signal> described;
        for (const auto& s : signals) {
            const halhost::BlockSpec* instance = model.find(s.name.substr(0, s.name.find('.')));
            described.push_back({s, instance != nullptr ? instance->block : std::string()});
        }
        halhost::H5Layout layout;
        layout.model = model.name;
        layout.stepSize = model.stepSize;
        layout.runColumn = runColumn;
        layout.expectedRows = rows;
        writer_ = std::make_unique<halhost::SignalH5>(file_.writePath(), described, layout);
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
