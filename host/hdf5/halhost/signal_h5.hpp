// Writes a run's logged signals to an HDF5 file, each port in its own type.
//
// Layout: `/<instance>/<port>` is a dataset of shape steps x width in the port's type (a
// boolean as uint8 whose `data_type` attribute says "boolean"); a bus port is a group
// `/<instance>/<port>` with one dataset per bus element, steps x (width x element count).
// `/step` (int64) numbers the rows, `/time` (double, step x step size) follows when the model
// has a step size, `/run` (int32, from 1) when the rows come from several runs.  Every port
// carries the attributes `block` (its module) and `data_type`; the root names the model.
//
// A step's values go straight to their places in a chunk buffer, one region per dataset, on
// huge pages where the system has them (hundreds of regions on small pages would cost a miss
// in the TLB for nearly every value).  Every rowsPerChunk() steps the chunk buffer is handed to
// a writer thread, which grows the datasets and writes each region as one chunk, straight to
// the disk past the page cache (direct_file_driver.hpp), while the run fills a second one.
// Both are made before the first step: a step allocates nothing and memory stays flat however
// long the run.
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
    size_t bufferBytes = size_t{4} << 20;  // the chunk buffer aims at this size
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
        const size_t r = buffered_;
        std::byte* const chunk = chunk_;
        std::memcpy(chunk + stepRegion_ + r * sizeof step, &step, sizeof step);
        if (stepSize_) {
            const double time = static_cast<double>(step) * *stepSize_;
            std::memcpy(chunk + timeRegion_ + r * sizeof time, &time, sizeof time);
        }
        if (runColumn_) std::memcpy(chunk + runRegion_ + r * sizeof run, &run, sizeof run);
        copyAll<1>(copies_.ofSize[0], chunk, r);
        copyAll<2>(copies_.ofSize[1], chunk, r);
        copyAll<4>(copies_.ofSize[2], chunk, r);
        copyAll<8>(copies_.ofSize[3], chunk, r);
        for (const Copy& c : copies_.other) std::memcpy(chunk + c.offset + r * c.stride, c.source, c.bytes);
        for (const Copy& c : copies_.booleans) {
            std::byte* to = chunk + c.offset + r * c.stride;
            for (size_t i = 0; i < c.bytes; ++i) to[i] = std::byte{c.source[i] != std::byte{0}};
        }
        if (++buffered_ == rowsPerChunk_) flush();
    }
    // Writes the buffered rows and closes the file; throws Hdf5Error (a failure of the writer
    // thread is thrown by the next flush of a chunk, or here).
    void finish();

    size_t rowsPerChunk() const { return rowsPerChunk_; }

private:
    struct Copy {  // one piece of a port's row: `bytes` from `source` to `offset` + row x `stride` in a chunk
        const std::byte* source;
        size_t offset;
        size_t stride;
        size_t bytes;
    };
    struct Dataset;
    struct Handles;
    struct Writer;
    struct AlignedFree {
        void operator()(std::byte* p) const;
    };

    // The pieces by kind, so each loop copies a size known when compiled (most are one element).
    template <typename Piece>
    struct BySize {
        std::vector<Piece> ofSize[4];  // 1, 2, 4 and 8 bytes
        std::vector<Piece> other;
        void add(const Piece& piece, size_t bytes) {
            switch (bytes) {
            case 0: break;
            case 1: ofSize[0].push_back(piece); break;
            case 2: ofSize[1].push_back(piece); break;
            case 4: ofSize[2].push_back(piece); break;
            case 8: ofSize[3].push_back(piece); break;
            default: other.push_back(piece); break;
            }
        }
    };
    struct Copies : BySize<Copy> {
        std::vector<Copy> booleans;  // any non-zero byte is written as 1
    };
    template <size_t Bytes>
    static void copyAll(const std::vector<Copy>& copies, std::byte* chunk, size_t row) {
        for (const Copy& c : copies) std::memcpy(chunk + c.offset + row * c.stride, c.source, Bytes);
    }
    // Hands the chunk buffer to the writer thread and goes on in the other one.
    void flush();
    // The first `rows` rows of a chunk buffer to the file (on the writer thread); throws Hdf5Error.
    void writeChunk(const std::byte* chunk, size_t rows);
    Copies buildCopies(const std::vector<LoggedSignal>& signals);

    std::string path_;
    std::vector<H5Signal> signals_;  // the layout the copies were built from
    std::optional<double> stepSize_;
    bool runColumn_ = false;
    size_t rowsPerChunk_ = 1;
    size_t buffered_ = 0;   // rows in chunk_
    size_t stepRegion_ = 0;  // where the rows of /step, /time and /run are in a chunk buffer
    size_t timeRegion_ = 0;
    size_t runRegion_ = 0;
    uint64_t written_ = 0;  // rows in the file (the writer thread's while it runs)
    std::vector<Dataset> datasets_;
    Copies copies_;
    std::unique_ptr<std::byte, AlignedFree> chunks_[2];  // the one being filled, the one being written
    size_t filling_ = 0;
    std::byte* chunk_ = nullptr;  // chunks_[filling_]
    std::unique_ptr<Handles> handles_;
    std::unique_ptr<Writer> writer_;  // last made, first gone: joined before the rest goes
};

}  // namespace halhost
