// Writes a run's logged signals to an HDF5 file, each port in its own type.
//
// Layout: `/<instance>/<port>` is a dataset of shape steps x width in the port's type (a
// boolean as uint8 whose `data_type` attribute says "boolean"); a bus port is a group
// `/<instance>/<port>` with one dataset per bus element, steps x (width x element count).
// `/step` (int64) numbers the rows, `/time` (double, step x step size) follows when the model
// has a step size, `/run` (int32, from 1) when the rows come from several runs.  Every port
// carries the attributes `block` (its module) and `data_type`; the root names the model.
//
// A step's values go into one small row of a staging block; every few dozen rows the block is
// moved, dataset by dataset, into the chunk buffer (one region per dataset), so a step's stores
// land on a few adjacent cache lines instead of one page per dataset.  Every rowsPerChunk()
// steps each dataset's region goes out as one chunk, the datasets growing as they go.  Both
// buffers are made before the first step: a step allocates nothing and memory stays flat
// however long the run.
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
    size_t stageBytes = size_t{32} << 10;  // the staging block aims at this size (a first-level cache)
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
        std::byte* const stage = stage_.get() + staged_ * stageRowBytes_;
        copyAll<1>(copies_.ofSize[0], stage);
        copyAll<2>(copies_.ofSize[1], stage);
        copyAll<4>(copies_.ofSize[2], stage);
        copyAll<8>(copies_.ofSize[3], stage);
        for (const Copy& c : copies_.other) std::memcpy(stage + c.offset, c.source, c.bytes);
        for (const Copy& c : copies_.booleans) {
            std::byte* to = stage + c.offset;
            for (size_t i = 0; i < c.bytes; ++i) to[i] = std::byte{c.source[i] != std::byte{0}};
        }
        ++buffered_;
        if (++staged_ == stageRows_) unstage();
        if (buffered_ == rowsPerChunk_) flush();
    }
    // Writes the buffered rows and closes the file; throws Hdf5Error.
    void finish();

    size_t rowsPerChunk() const { return rowsPerChunk_; }
    size_t rowsPerStage() const { return stageRows_; }

private:
    struct Copy {  // one piece of a port's row: `bytes` from `source` to `offset` in a staged row
        const std::byte* source;
        size_t offset;
        size_t bytes;
    };
    struct Move {  // one dataset's staged rows: `bytes` a row from `from` to its chunk region `to`
        const std::byte* from;
        std::byte* to;
        size_t bytes;
    };
    struct Dataset;
    struct Handles;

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
    static void copyAll(const std::vector<Copy>& copies, std::byte* stage) {
        for (const Copy& c : copies) std::memcpy(stage + c.offset, c.source, Bytes);
    }
    template <size_t Bytes>
    void moveAll(const std::vector<Move>& moves, size_t first) const {
        for (const Move& m : moves) {
            std::byte* to = m.to + first * Bytes;
            const std::byte* from = m.from;
            for (size_t r = 0; r < staged_; ++r, to += Bytes, from += stageRowBytes_) std::memcpy(to, from, Bytes);
        }
    }
    // Moves the staged rows into the chunk buffer, after the rows already there.
    void unstage();
    void flush();
    Copies buildCopies(const std::vector<LoggedSignal>& signals);

    std::string path_;
    std::vector<H5Signal> signals_;  // the layout the copies were built from
    std::optional<double> stepSize_;
    size_t rowsPerChunk_ = 1;
    size_t buffered_ = 0;   // rows of the current chunk, the staged ones included
    size_t stageRows_ = 1;
    size_t stageRowBytes_ = 0;
    size_t staged_ = 0;     // rows in the staging block, the last of the chunk's rows
    uint64_t written_ = 0;  // rows in the file
    std::vector<Dataset> datasets_;
    Copies copies_;
    Moves moves_;
    std::unique_ptr<std::byte[]> buffer_;
    std::unique_ptr<std::byte[]> stage_;
    std::unique_ptr<int64_t[]> steps_;
    std::unique_ptr<double[]> times_;
    std::unique_ptr<int32_t[]> runs_;
    std::unique_ptr<Handles> handles_;
};

}  // namespace halhost
