// Writes a run's logged signals to an HDF5 file, each port in its own type.
//
// Layout: `/<instance>/<port>` is a dataset of shape steps x width in the port's type (a
// boolean as uint8 whose `data_type` attribute says "boolean"); a bus port is a group
// `/<instance>/<port>` with one dataset per bus element, steps x (width x element count).
// `/step` (int64) numbers the rows, `/time` (double, step x step size) follows when the model
// has a step size, `/run` (int32, from 1) when the rows come from several runs.  Every port
// carries the attributes `block` (its module) and `data_type`; the root names the model.
//
// The run's thread only copies each step's values into one row of a small slice of rows
// (a few adjacent cache lines, not one page per dataset) and hands full slices on through a
// ring.  A writer thread moves each slice, dataset by dataset, into its chunk buffer (one
// region per dataset), and every rowsPerChunk() rows grows the datasets and writes each region
// as one chunk, straight to the disk past the page cache (direct_file_driver.hpp, which sends
// the chunks out from a thread of its own while the writer fills its second chunk buffer).
// A dataset's chunk of zero bytes is not written: its fill value is 0, which readers get for
// a chunk the file lacks.
// All buffers are made before the first step: a step allocates nothing and memory stays flat
// however long the run.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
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
    size_t bufferBytes = size_t{4} << 20;  // each chunk buffer aims at this size
    size_t sliceBytes = size_t{32} << 10;  // a slice of rows aims at this size (a first-level cache)
    size_t ringBytes = size_t{1} << 20;    // the ring of slices aims at this size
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
    // Copies the step's values; a full slice goes to the writer thread.  Throws Hdf5Error once
    // the writer has failed.
    void row(int64_t step, int32_t run) {
        std::byte* const at = slice_ + filled_ * rowBytes_;
        std::memcpy(at, &step, sizeof step);
        if (stepSize_) {
            const double time = static_cast<double>(step) * *stepSize_;
            std::memcpy(at + timeOffset_, &time, sizeof time);
        }
        if (runColumn_) std::memcpy(at + runOffset_, &run, sizeof run);
        copyAll<1>(copies_.ofSize[0], at);
        copyAll<2>(copies_.ofSize[1], at);
        copyAll<4>(copies_.ofSize[2], at);
        copyAll<8>(copies_.ofSize[3], at);
        for (const Copy& c : copies_.other) std::memcpy(at + c.offset, c.source, c.bytes);
        for (const Copy& c : copies_.booleans) {
            std::byte* to = at + c.offset;
            for (size_t i = 0; i < c.bytes; ++i) to[i] = std::byte{c.source[i] != std::byte{0}};
        }
        if (++filled_ == sliceRows_) handSlice();
    }
    // Writes the buffered rows and closes the file; throws Hdf5Error.
    void finish();

    size_t rowsPerChunk() const { return rowsPerChunk_; }
    size_t rowsPerSlice() const { return sliceRows_; }

private:
    struct Copy {  // one piece of a port's row: `bytes` from `source` to `offset` in a row of a slice
        const std::byte* source;
        size_t offset;
        size_t bytes;
    };
    struct Move {  // one dataset's rows: `bytes` a row from `from` in a slice's row to its region at `to`
        size_t from;
        size_t to;
        size_t bytes;
    };
    struct Dataset;
    struct Handles;
    struct AlignedFree {
        void operator()(std::byte* p) const;
    };
    using Buffer = std::unique_ptr<std::byte, AlignedFree>;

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
    using Moves = BySize<Move>;  // by bytes a row
    template <size_t Bytes>
    static void copyAll(const std::vector<Copy>& copies, std::byte* row) {
        for (const Copy& c : copies) std::memcpy(row + c.offset, c.source, Bytes);
    }
    // `count` rows of a slice from `rows` into each dataset's region of chunk_, from row `first`.
    template <size_t Bytes>
    void moveAll(const std::vector<Move>& moves, const std::byte* rows, size_t first, size_t count) const {
        for (const Move& m : moves) {
            std::byte* to = chunk_ + m.to + first * Bytes;
            const std::byte* from = rows + m.from;
            for (size_t r = 0; r < count; ++r, to += Bytes, from += rowBytes_) std::memcpy(to, from, Bytes);
        }
    }
    static Buffer allocate(size_t bytes, bool zeroed);
    Copies buildCopies(const std::vector<LoggedSignal>& signals);

    // Slice number `n`, in its place in the ring.
    std::byte* sliceAt(uint64_t n) const { return ring_.get() + (n % slices_) * sliceRows_ * rowBytes_; }
    // How far on each side sleeps until the other has come: a quarter of the ring.
    size_t wakeBatch() const { return std::max<size_t>(slices_ / 4, 1); }
    // The run's side: counts the slice being filled as handed over.
    void closeSlice();
    // Hands the filled slice to the writer, waits while the ring is full.
    void handSlice();
    [[gnu::noinline]] void waitForRoom();
    // The writer thread's side.
    void writeRows();
    void moveRows(const std::byte* rows, size_t count);
    void writeChunk(const std::byte* chunk, size_t rows);  // throws Hdf5Error
    void stopWriter(bool writeTheRest);

    std::vector<H5Signal> signals_;  // the layout the copies were built from
    std::optional<double> stepSize_;
    bool runColumn_ = false;
    size_t rowsPerChunk_ = 1;
    size_t rowBytes_ = 0;    // a row of a slice: /step, /time, /run, then each dataset's row
    size_t timeOffset_ = 0;  // of /time and /run in that row
    size_t runOffset_ = 0;
    size_t sliceRows_ = 1;
    size_t slices_ = 1;      // in the ring
    std::vector<Dataset> datasets_;
    Copies copies_;
    Moves moves_;
    Buffer ring_;
    std::unique_ptr<size_t[]> sliceCounts_;  // the rows of each slice handed over

    // The run's thread.
    std::byte* slice_ = nullptr;  // the slice being filled
    size_t filled_ = 0;
    uint64_t handed_ = 0;  // slices handed over

    // Between the two: slices handed over (the top bit once no more will come), slices done.
    static constexpr uint64_t kLastSlice = uint64_t{1} << 63;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> consumed_{0};
    // Each side wakes the other only once the other has come this far: the writer once this
    // many slices were handed over, the run's thread once this many are done.
    std::atomic<uint64_t> writerWakeAt_{1};
    std::atomic<uint64_t> runWakeAt_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> abandon_{false};  // stop without writing what is left
    std::string writerError_;  // set before failed_

    // The writer thread's.
    Buffer chunks_[2];
    size_t filling_ = 0;
    std::byte* chunk_ = nullptr;  // chunks_[filling_]
    size_t chunkRows_ = 0;
    uint64_t written_ = 0;  // rows in the file
    std::unique_ptr<Handles> handles_;
    std::thread writer_;
};

}  // namespace halhost
