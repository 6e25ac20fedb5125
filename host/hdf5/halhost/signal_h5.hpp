// Writes a run's logged signals to an HDF5 file, each port in its own type.
//
// Layout: `/<instance>/<port>` is a dataset of shape steps x width in the port's type (a
// boolean as uint8 whose `data_type` attribute says "boolean"); a bus port is a group
// `/<instance>/<port>` with one dataset per bus element, steps x (width x element count).
// `/step` (int64) numbers the rows, `/time` (double, step x step size) follows when the model
// has a step size, `/run` (int32, from 1) when the rows come from several runs.  Every port
// carries the attributes `block` (its module) and `data_type`; the root names the model.
//
// Rows are copied into one buffer made before the first step and written out as one chunk
// per dataset every rowsPerChunk() steps, the datasets growing as they go: a step allocates
// nothing and memory stays flat however long the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "halhost/simulation.hpp"

namespace halhost {

// Raised when the HDF5 library fails; the text says what failed, in one line.
struct Hdf5Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct H5Signal {
    LoggedSignal signal;
    std::string block;  // the instance's module, for the `block` attribute
};

struct H5Layout {
    std::string model;
    std::optional<double> stepSize;
    bool runColumn = false;  // rows of several runs: a /run dataset
    size_t bufferBytes = size_t{4} << 20;  // the row buffer aims at this size
    uint64_t expectedRows = UINT64_MAX;    // a short run gets chunks no longer than itself
};

class SignalH5 {
public:
    // Creates (truncates) the HDF5 file at `path`, which must be a seekable regular file.
    // Throws Hdf5Error.
    SignalH5(const std::string& path, const std::vector<H5Signal>& signals, const H5Layout& layout);
    ~SignalH5();  // closes what is open without writing the buffered rows
    SignalH5(const SignalH5&) = delete;
    SignalH5& operator=(const SignalH5&) = delete;

    // The signals of the next run: the same ports as before, at the new run's addresses.
    void rebind(const std::vector<LoggedSignal>& signals);
    // Copies the step's values; every rowsPerChunk() rows they go to the file.
    void row(int64_t step, int32_t run) {
        steps_[buffered_] = step;
        if (times_) times_[buffered_] = static_cast<double>(step) * *stepSize_;
        if (runs_) runs_[buffered_] = run;
        const size_t row = buffered_;
        copyAll<1>(copies_.ofSize[0], row);
        copyAll<2>(copies_.ofSize[1], row);
        copyAll<4>(copies_.ofSize[2], row);
        copyAll<8>(copies_.ofSize[3], row);
        for (const Copy& c : copies_.other) std::memcpy(c.target + row * c.rowStride, c.source, c.bytes);
        for (const Copy& c : copies_.booleans) {
            std::byte* to = c.target + row * c.rowStride;
            for (size_t i = 0; i < c.bytes; ++i) to[i] = std::byte{c.source[i] != std::byte{0}};
        }
        if (++buffered_ == rowsPerChunk_) flush();
    }
    // Writes the buffered rows and closes the file; throws Hdf5Error.
    void finish();

    size_t rowsPerChunk() const { return rowsPerChunk_; }

private:
    struct Copy {  // one piece of a port's row: `bytes` from `source` to each buffered row
        const std::byte* source;
        std::byte* target;  // row 0's place in the buffer
        size_t rowStride;
        size_t bytes;
    };
    struct Dataset;
    struct Handles;

    // The pieces by kind, so each loop copies a size known when compiled (most are one element).
    struct Copies {
        std::vector<Copy> ofSize[4];  // 1, 2, 4 and 8 bytes
        std::vector<Copy> other;
        std::vector<Copy> booleans;  // any non-zero byte is written as 1
    };
    template <size_t Bytes>
    static void copyAll(const std::vector<Copy>& copies, size_t row) {
        for (const Copy& c : copies) std::memcpy(c.target + row * c.rowStride, c.source, Bytes);
    }
    void flush();
    Copies buildCopies(const std::vector<LoggedSignal>& signals);

    std::string path_;
    std::vector<H5Signal> signals_;  // the layout the copies were built from
    std::optional<double> stepSize_;
    size_t rowsPerChunk_ = 1;
    size_t buffered_ = 0;
    uint64_t written_ = 0;  // rows in the file
    std::vector<Dataset> datasets_;
    Copies copies_;
    std::unique_ptr<std::byte[]> buffer_;
    std::unique_ptr<int64_t[]> steps_;
    std::unique_ptr<double[]> times_;
    std::unique_ptr<int32_t[]> runs_;
    std::unique_ptr<Handles> handles_;
};

}  // namespace halhost
