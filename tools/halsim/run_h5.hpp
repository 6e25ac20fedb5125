// halsim run --h5 FILE: the logged signals as an HDF5 file.
//
// HDF5 writes a seekable regular file, so the run writes a temporary one.  A regular target
// (or a new one) is replaced by it, with the old file's mode, only when the run has succeeded;
// for a FIFO, a device or standard output ('-') the finished file is copied in.  A failed run
// leaves the target as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halhost/model.hpp"
#include "halhost/signal_h5.hpp"
#include "halhost/simulation.hpp"

namespace halsim {

class H5Output {
public:
    // Decides where the file goes and makes the temporary; throws InputError for a path that
    // cannot be written.
    H5Output(const std::string& path, const std::string& modelPath);
    ~H5Output();  // removes the temporary unless committed
    H5Output(const H5Output&) = delete;
    H5Output& operator=(const H5Output&) = delete;

    // Each run's signals: the first run lays out the file for `rows` rows in all, the later
    // runs append to it.
    void begin(const halhost::Model& model, const std::vector<halhost::LoggedSignal>& signals, bool runColumn,
               uint64_t rows);
    void row(int64_t step, int32_t run) {
        try {
            writer_->row(step, run);
        } catch (const halhost::Hdf5Error& e) {
            fail(e.what());
        }
    }
    // Writes what is buffered and closes the file; then commit() puts it in place.  Both
    // throw a one-line error naming the file (exit status 1).
    void finish();
    void commit();

private:
    [[noreturn]] void fail(const std::string& reason) const;

    std::string path_;       // as the user gave it, for messages
    std::string target_;     // the file a regular target's temporary replaces
    std::string temp_;
    int inPlaceFd_ = -1;     // a FIFO, device or standard output, written in place
    bool ownsFd_ = false;
    std::unique_ptr<halhost::SignalH5> writer_;
};

}  // namespace halsim
