// halsim run --h5 FILE: the logged signals as an HDF5 file.
//
// HDF5 writes a seekable regular file by its name, so the file goes where every output of the
// host goes (see halhost/output_file.hpp, Access::kSeekable): a temporary beside a regular
// target that replaces it only when the run has succeeded, or, for a FIFO, a device or
// standard output ('-'), a temporary copied in at the end.  A failed or stopped run leaves the
// target as it was and no temporary behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halhost/model.hpp"
#include "halhost/output_file.hpp"
#include "halhost/h5_writer.hpp"
#include "halhost/simulation.hpp"

namespace halsim {

class H5Output {
public:
    // Decides where the file goes and makes the temporary; throws InputError for a path that
    // cannot be written or names a file the run reads, or when the writer module is missing.
    H5Output(const std::string& path, const std::vector<halhost::ReadFile>& reads);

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
    // throw a one-line OutputError naming the file (exit status 1).
    void finish();
    void commit() { file_.commit(); }

private:
    [[noreturn]] void fail(const std::string& reason) const;

    halhost::OutputFile file_;
    halhost::MakeH5Writer make_;
    std::unique_ptr<halhost::H5Writer> writer_;  // closed before file_ commits or goes
};

}  // namespace halsim
