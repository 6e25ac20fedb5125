#include "halhost/signal_h5.hpp"

#include <fmt/format.h>
#include <hdf5.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "direct_file_driver.hpp"

#include "halblocks/data_types.hpp"
#include "halhost/bus_registry.hpp"

namespace halhost {
namespace {

// Chunks of a narrow port stay small enough for a reader that takes one chunk at a time.
constexpr uint64_t kMostRowsPerChunk = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

// HDF5's own error stack is never printed: a failure becomes one line of ours.  A thread-safe
// HDF5 keeps the setting per thread, so each thread that calls HDF5 makes it.
void silenceLibraryErrors() {
    thread_local const bool silenced = [] {
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        return true;
    }();
    (void)silenced;
}

// What HDF5 recorded about its last failure: the system's reason when a file operation
// failed ("errno = 28" in the innermost record), else the innermost description.
std::string libraryReason() {
    struct Found {
        std::string description;
        int error = 0;
    } found;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_DOWNWARD,
        [](unsigned, const H5E_error2_t* record, void* data) -> herr_t {
            auto* f = static_cast<Found*>(data);
            if (record->desc == nullptr || *record->desc == '\0') return 0;
            f->description = record->desc;
            if (const char* e = std::strstr(record->desc, "errno = "); e != nullptr) {
                f->error = std::atoi(e + 8);
            }
            return 0;
        },
        &found);
    H5Eclear2(H5E_DEFAULT);
    if (found.error > 0) return std::strerror(found.error);
    if (!found.description.empty()) return "HDF5: " + found.description;
    return "HDF5 reported an error";
}

template <typename Id>
Id check(Id id, const char* what) {
    if (id < 0) throw Hdf5Error(fmt::format("{}: {}", what, libraryReason()));
    return id;
}

// An open HDF5 object, closed with its kind's close call.
class Handle {
public:
    Handle() = default;
    Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
    Handle(Handle&& other) noexcept : id_(std::exchange(other.id_, -1)), close_(other.close_) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            id_ = std::exchange(other.id_, -1);
            close_ = other.close_;
        }
        return *this;
    }
    ~Handle() { reset(); }
    hid_t get() const { return id_; }
    // Closes now and says whether HDF5 could (the file's close writes what it still holds).
    bool close() {
        const bool ok = id_ < 0 || close_(id_) >= 0;
        id_ = -1;
        return ok;
    }

private:
    void reset() {
        if (id_ >= 0) close_(id_);
        id_ = -1;
    }
    hid_t id_ = -1;
    herr_t (*close_)(hid_t) = nullptr;
};

hid_t memoryType(int32_t type) {
    switch (type) {
    case halblocks::kDouble: return H5T_NATIVE_DOUBLE;
    case halblocks::kSingle: return H5T_NATIVE_FLOAT;
    case halblocks::kInt8: return H5T_NATIVE_INT8;
    case halblocks::kUint8: return H5T_NATIVE_UINT8;
    case halblocks::kInt16: return H5T_NATIVE_INT16;
    case halblocks::kUint16: return H5T_NATIVE_UINT16;
    case halblocks::kInt32: return H5T_NATIVE_INT32;
    case halblocks::kUint32: return H5T_NATIVE_UINT32;
    case halblocks::kBoolean: return H5T_NATIVE_UINT8;
    default: throw Hdf5Error(fmt::format("data type {} has no HDF5 type", type));
    }
}

void writeText(hid_t object, const char* name, const std::string& value) {
    Handle type(check(H5Tcopy(H5T_C_S1), "a text attribute"), H5Tclose);
    check(H5Tset_size(type.get(), H5T_VARIABLE), "a text attribute");
    check(H5Tset_cset(type.get(), H5T_CSET_UTF8), "a text attribute");
    Handle space(check(H5Screate(H5S_SCALAR), "a text attribute"), H5Sclose);
    Handle attribute(check(H5Acreate2(object, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), name),
                     H5Aclose);
    const char* text = value.c_str();
    check(H5Awrite(attribute.get(), type.get(), &text), name);
}

void writeNumber(hid_t object, const char* name, double value) {
    Handle space(check(H5Screate(H5S_SCALAR), name), H5Sclose);
    Handle attribute(
        check(H5Acreate2(object, name, H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT, H5P_DEFAULT), name), H5Aclose);
    check(H5Awrite(attribute.get(), H5T_NATIVE_DOUBLE, &value), name);
}

bool sameLayout(const LoggedSignal& a, const LoggedSignal& b) {
    return a.name == b.name && a.type == b.type && a.width == b.width &&
           (a.bus == nullptr) == (b.bus == nullptr) && (a.bus == nullptr || a.bus->name == b.bus->name);
}

}  // namespace

struct SignalH5::Handles {
    Handle file;
};

// One dataset and its rows in a chunk buffer: rank 1 holds one element per row (/step), rank 2
// `columns` elements per row (a port; 0 columns for a port of width 0).
struct SignalH5::Dataset {
    Handle id;
    hid_t memoryType = -1;
    int rank = 2;
    hsize_t columns = 0;
    size_t rowBytes = 0;
    size_t offset = 0;     // of its region in a chunk buffer
    size_t rowOffset = 0;  // of its row in a row of a slice
    std::string name;
};

void SignalH5::AlignedFree::operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{kHugePage}); }

// A large buffer on huge pages where the system has them: the writer's moves go to hundreds of
// regions, each on a page of its own when the pages are small (a miss in the TLB for nearly
// every dataset).  A chunk buffer is zeroed: the rows of a last chunk past the run's end go to
// the file too (never read as data), and must not be whatever the memory held before.
SignalH5::Buffer SignalH5::allocate(size_t bytes, bool zeroed) {
    const size_t page = bytes >= kHugePage / 2 ? kHugePage : kDirectAlignment;
    bytes = (std::max<size_t>(bytes, 1) + page - 1) / page * page;
    Buffer buffer(static_cast<std::byte*>(::operator new[](bytes, std::align_val_t{kHugePage})));
    if (page == kHugePage) madvise(buffer.get(), bytes, MADV_HUGEPAGE);
    if (zeroed) std::memset(buffer.get(), 0, bytes);
    return buffer;
}

SignalH5::SignalH5(const std::string& path, const std::vector<H5Signal>& signals, const H5Layout& layout)
    : signals_(signals),
      stepSize_(layout.stepSize),
      runColumn_(layout.runColumn),
      handles_(std::make_unique<Handles>()) {
    silenceLibraryErrors();

    // Every dataset's row, then one buffer holding rowsPerChunk_ rows of each.
    struct Planned {
        std::string group;  // "" for the root
        std::string name;
        int32_t type;
        hsize_t columns;
        std::string block;
        std::string dataType;
    };
    std::vector<Planned> planned;
    for (const H5Signal& s : signals_) {
        const LoggedSignal& signal = s.signal;
        const size_t dot = signal.name.find('.');
        const std::string instance = signal.name.substr(0, dot);
        const std::string port = signal.name.substr(dot + 1);
        if (signal.bus != nullptr) {
            for (const BusElement& e : signal.bus->elements) {
                planned.push_back({"/" + instance + "/" + port, e.name, e.type,
                                   static_cast<hsize_t>(signal.width) * static_cast<hsize_t>(e.count), "",
                                   std::string(halblocks::kBuiltinTypeNames[e.type])});
            }
        } else {
            planned.push_back({"/" + instance, port, signal.type, static_cast<hsize_t>(signal.width), s.block,
                               std::string(halblocks::kBuiltinTypeNames[signal.type])});
        }
    }
    size_t chunkRowBytes = sizeof(int64_t) + (stepSize_ ? sizeof(double) : 0) + (runColumn_ ? sizeof(int32_t) : 0);
    for (const Planned& p : planned) {
        chunkRowBytes += p.columns * static_cast<size_t>(halblocks::builtinTypeSize(p.type));
    }
    // Where the buffer limits the chunk, a power of two of rows: then each dataset's chunk is a
    // whole number of disk blocks and goes to the disk directly.
    const uint64_t fit = std::max<uint64_t>(layout.bufferBytes / chunkRowBytes, 1);
    rowsPerChunk_ = fit < layout.expectedRows ? std::bit_floor(fit) : layout.expectedRows;
    rowsPerChunk_ = std::clamp<uint64_t>(rowsPerChunk_, 1, kMostRowsPerChunk);

    // Each region of the chunk buffer starts 8-aligned, one of a disk block or more block-aligned.
    size_t chunkBytes = 0;
    auto place = [&chunkBytes](size_t bytes) {
        chunkBytes = (chunkBytes + 7) / 8 * 8;
        if (bytes >= kDirectAlignment) chunkBytes = (chunkBytes + kDirectAlignment - 1) / kDirectAlignment * kDirectAlignment;
        const size_t at = chunkBytes;
        chunkBytes += bytes;
        return at;
    };
    const size_t stepRegion = place(sizeof(int64_t) * rowsPerChunk_);
    const size_t timeRegion = stepSize_ ? place(sizeof(double) * rowsPerChunk_) : 0;
    const size_t runRegion = runColumn_ ? place(sizeof(int32_t) * rowsPerChunk_) : 0;
    std::vector<size_t> offsets;
    for (const Planned& p : planned) {
        offsets.push_back(place(p.columns * static_cast<size_t>(halblocks::builtinTypeSize(p.type)) * rowsPerChunk_));
    }
    for (auto& chunk : chunks_) chunk = allocate(chunkBytes, true);
    chunk_ = chunks_[0].get();

    // A row of a slice: /step, /time, /run, then each dataset's row in turn, at an offset its
    // element size divides.
    size_t rowAt = sizeof(int64_t);
    if (stepSize_) {
        timeOffset_ = rowAt;
        rowAt += sizeof(double);
    }
    if (runColumn_) {
        runOffset_ = rowAt;
        rowAt += sizeof(int32_t);
    }
    std::vector<size_t> rowOffsets;
    for (const Planned& p : planned) {
        const size_t size = static_cast<size_t>(halblocks::builtinTypeSize(p.type));
        rowAt = (rowAt + size - 1) / size * size;
        rowOffsets.push_back(rowAt);
        rowAt += p.columns * size;
    }
    rowBytes_ = (rowAt + 7) / 8 * 8;
    sliceRows_ = std::clamp<size_t>(std::bit_floor(std::max<size_t>(layout.sliceBytes / rowBytes_, 1)), 1, rowsPerChunk_);
    // The ring holds what the run makes while the writer is busy with a chunk of its own.
    slices_ = std::max<size_t>(layout.ringBytes / (sliceRows_ * rowBytes_), 2);
    ring_ = allocate(slices_ * sliceRows_ * rowBytes_, false);  // only what a step wrote is read
    sliceCounts_ = std::make_unique<size_t[]>(slices_);
    slice_ = sliceAt(0);

    Handle fileAccess(check(H5Pcreate(H5P_FILE_ACCESS), "file access properties"), H5Pclose);
    // The 1.10 file format indexes the chunks of a dataset that grows in one dimension with an
    // extensible array, which HDF5 keeps small in memory; the older B-tree index made the metadata
    // cache grow with the run (24 MB at 20,000 steps, 36 MB at 1,000,000).  Pinned to 1.10 both
    // ways, so every HDF5 library since 1.10 reads the files, whichever library wrote them.
    check(H5Pset_libver_bounds(fileAccess.get(), H5F_LIBVER_V110, H5F_LIBVER_V110), "file access properties");
    check(useDirectFileDriver(fileAccess.get()), "file access properties");
    handles_->file = Handle(check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fileAccess.get()),
                                  "cannot create the file"),
                            H5Fclose);
    const hid_t file = handles_->file.get();
    writeText(file, "model", layout.model);
    if (stepSize_) writeNumber(file, "step_size", *stepSize_);

    // Whole chunks are written at once, so no chunk cache, and fill values are never written.
    // A chunk of zeros is not written at all (writeChunk): the library reads a chunk the file
    // lacks as the dataset's fill value, set to 0 for that.  Without a fill value of its own a
    // dataset would have the library leave such rows as the reader's buffer held them.
    Handle create(check(H5Pcreate(H5P_DATASET_CREATE), "dataset properties"), H5Pclose);
    check(H5Pset_fill_time(create.get(), H5D_FILL_TIME_IFSET), "dataset properties");
    check(H5Pset_alloc_time(create.get(), H5D_ALLOC_TIME_INCR), "dataset properties");
    Handle access(check(H5Pcreate(H5P_DATASET_ACCESS), "dataset properties"), H5Pclose);
    check(H5Pset_chunk_cache(access.get(), 0, 0, H5D_CHUNK_CACHE_W0_DEFAULT), "dataset properties");

    std::map<std::string, Handle> groups;
    auto group = [&](const std::string& name, const std::string& block, const std::string& busName) -> hid_t {
        if (name.empty()) return file;
        auto found = groups.find(name);
        if (found != groups.end()) return found->second.get();
        const hid_t id = check(H5Gcreate2(file, name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                               ("cannot create the group " + name).c_str());
        Handle& h = groups[name] = Handle(id, H5Gclose);
        if (!block.empty()) writeText(id, "block", block);
        if (!busName.empty()) writeText(id, "data_type", busName);
        return h.get();
    };
    auto dataset = [&](hid_t where, const std::string& name, hid_t type, int rank, hsize_t columns, size_t offset) {
        const hsize_t dims[2] = {0, columns};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, columns == 0 ? H5S_UNLIMITED : columns};
        const hsize_t chunk[2] = {rowsPerChunk_, std::max<hsize_t>(columns, 1)};
        Handle space(check(H5Screate_simple(rank, dims, maxDims), name.c_str()), H5Sclose);
        check(H5Pset_chunk(create.get(), rank, chunk), name.c_str());
        static constexpr std::byte kZero[16] = {};
        static_assert(sizeof kZero >= sizeof(double) && sizeof kZero >= sizeof(int64_t));
        check(H5Pset_fill_value(create.get(), type, kZero), name.c_str());
        Dataset d;
        d.id = Handle(check(H5Dcreate2(where, name.c_str(), type, space.get(), H5P_DEFAULT, create.get(), access.get()),
                            ("cannot create the dataset " + name).c_str()),
                      H5Dclose);
        d.memoryType = type;
        d.rank = rank;
        d.columns = columns;
        d.rowBytes = (rank == 1 ? 1 : columns) * H5Tget_size(type);
        d.offset = offset;
        d.name = name;
        datasets_.push_back(std::move(d));
        return datasets_.back().id.get();
    };

    auto moved = [this](size_t rowOffset) {
        Dataset& d = datasets_.back();
        d.rowOffset = rowOffset;
        moves_.add({rowOffset, d.offset, d.rowBytes}, d.rowBytes);
    };
    dataset(file, "step", H5T_NATIVE_INT64, 1, 1, stepRegion);
    moved(0);
    if (stepSize_) {
        dataset(file, "time", H5T_NATIVE_DOUBLE, 1, 1, timeRegion);
        moved(timeOffset_);
    }
    if (runColumn_) {
        dataset(file, "run", H5T_NATIVE_INT32, 1, 1, runRegion);
        moved(runOffset_);
    }
    size_t plan = 0;
    for (const H5Signal& s : signals_) {
        const size_t dot = s.signal.name.find('.');
        const std::string instance = "/" + s.signal.name.substr(0, dot);
        group(instance, s.block, "");
        const size_t parts = s.signal.bus != nullptr ? s.signal.bus->elements.size() : 1;
        if (s.signal.bus != nullptr) group(planned[plan].group, s.block, s.signal.bus->name);
        for (size_t k = 0; k < parts; ++k, ++plan) {
            const Planned& p = planned[plan];
            const hid_t id =
                dataset(groups.at(p.group).get(), p.name, memoryType(p.type), 2, p.columns, offsets[plan]);
            moved(rowOffsets[plan]);
            if (!p.block.empty()) writeText(id, "block", p.block);
            writeText(id, "data_type", p.dataType);
        }
    }
    copies_ = buildCopies(std::vector<LoggedSignal>());

    // The writer takes no signal: a stop signal reaches the run's own thread, which ends it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        writer_ = std::thread([this] { writeRows(); });
    } catch (const std::system_error& e) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw Hdf5Error(fmt::format("cannot start the writer thread: {}", e.what()));
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

SignalH5::~SignalH5() {
    stopWriter(false);
    // A file left unfinished is thrown away: HDF5 closing it writes nothing more, so a write
    // that failed once (a full disk) cannot fail again there, which would leave the library's
    // state for the file behind.
    if (handles_->file.get() >= 0) discardWrites(handles_->file.get());
}

// The pieces each step copies, in the order of the datasets (after /step, /time and /run).
SignalH5::Copies SignalH5::buildCopies(const std::vector<LoggedSignal>& signals) {
    Copies copies;
    auto add = [&copies](const Copy& c, bool boolean) {
        if (boolean) {
            copies.booleans.push_back(c);
        } else {
            copies.add(c, c.bytes);
        }
    };
    size_t d = 1 + (stepSize_ ? 1 : 0) + (runColumn_ ? 1 : 0);
    for (size_t i = 0; i < signals_.size(); ++i) {
        const LoggedSignal& s = signals.empty() ? signals_[i].signal : signals[i];
        if (s.bus == nullptr) {
            const Dataset& set = datasets_[d++];
            const size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(halblocks::builtinTypeSize(s.type));
            if (bytes > 0) add({s.data, set.rowOffset, bytes}, s.type == halblocks::kBoolean);
            continue;
        }
        for (const BusElement& e : s.bus->elements) {
            const Dataset& set = datasets_[d++];
            const size_t bytes = static_cast<size_t>(e.count) * static_cast<size_t>(halblocks::builtinTypeSize(e.type));
            for (int32_t k = 0; k < s.width; ++k) {
                const std::byte* source =
                    s.data + static_cast<size_t>(k) * static_cast<size_t>(s.bus->size) + static_cast<size_t>(e.offset);
                add({source, set.rowOffset + static_cast<size_t>(k) * bytes, bytes}, e.type == halblocks::kBoolean);
            }
        }
    }
    return copies;
}

void SignalH5::rebind(const std::vector<LoggedSignal>& signals) {
    bool same = signals.size() == signals_.size();
    for (size_t i = 0; same && i < signals.size(); ++i) same = sameLayout(signals[i], signals_[i].signal);
    if (!same) throw Hdf5Error("the logged signals changed between runs");
    copies_ = buildCopies(signals);
}

void SignalH5::closeSlice() {
    sliceCounts_[handed_ % slices_] = filled_;
    ++handed_;
    filled_ = 0;
}

void SignalH5::handSlice() {
    closeSlice();
    published_.store(handed_, std::memory_order_seq_cst);
    if (handed_ >= writerWakeAt_.load(std::memory_order_seq_cst)) published_.notify_one();
    // The next slice is free once the writer is done with what it held.
    if (handed_ - consumed_.load(std::memory_order_acquire) >= slices_) waitForRoom();
    if (failed_.load(std::memory_order_acquire)) throw Hdf5Error(writerError_);
    slice_ = sliceAt(handed_);
}

// Woken once a few slices are free, not at every one: a wake costs both threads more than
// the rows of a slice.  The wake mark is stored before the count is read, and the writer
// stores the count before it reads the mark (both sequentially consistent), so one of the
// two always sees the other.
void SignalH5::waitForRoom() {
    runWakeAt_.store(handed_ - slices_ + wakeBatch(), std::memory_order_seq_cst);
    for (uint64_t done = consumed_.load(std::memory_order_seq_cst); handed_ - done >= slices_;
         done = consumed_.load(std::memory_order_acquire)) {
        consumed_.wait(done, std::memory_order_acquire);
    }
}

// The writer thread: each slice into the chunk buffer, each full chunk to the file.  After a
// failure it only takes the slices off the ring, so the run is never left waiting.
void SignalH5::writeRows() {
    silenceLibraryErrors();
    auto attempt = [this](auto write) {
        if (failed_.load(std::memory_order_relaxed)) return;
        try {
            write();
        } catch (const Hdf5Error& e) {
            writerError_ = e.what();
            failed_.store(true, std::memory_order_release);
        }
    };
    uint64_t done = 0;
    for (;;) {
        uint64_t published = published_.load(std::memory_order_acquire);
        if ((published & ~kLastSlice) == done && (published & kLastSlice) == 0) {
            // Nothing to do: sleep until a few slices wait, or the last has come.
            writerWakeAt_.store(done + wakeBatch(), std::memory_order_seq_cst);
            published = published_.load(std::memory_order_seq_cst);
            while ((published & ~kLastSlice) < done + wakeBatch() && (published & kLastSlice) == 0) {
                published_.wait(published, std::memory_order_acquire);
                published = published_.load(std::memory_order_acquire);
            }
        }
        const bool last = (published & kLastSlice) != 0;
        if (last && abandon_.load(std::memory_order_acquire)) return;
        for (const uint64_t upTo = published & ~kLastSlice; done < upTo; ++done) {
            attempt([&] { moveRows(sliceAt(done), sliceCounts_[done % slices_]); });
            consumed_.store(done + 1, std::memory_order_seq_cst);
            if (done + 1 >= runWakeAt_.load(std::memory_order_seq_cst)) consumed_.notify_one();
        }
        if (!last) continue;
        if (chunkRows_ > 0) attempt([&] { writeChunk(chunk_, chunkRows_); });
        return;
    }
}

void SignalH5::moveRows(const std::byte* rows, size_t count) {
    while (count > 0) {
        const size_t n = std::min(count, rowsPerChunk_ - chunkRows_);
        moveAll<1>(moves_.ofSize[0], rows, chunkRows_, n);
        moveAll<2>(moves_.ofSize[1], rows, chunkRows_, n);
        moveAll<4>(moves_.ofSize[2], rows, chunkRows_, n);
        moveAll<8>(moves_.ofSize[3], rows, chunkRows_, n);
        for (const Move& m : moves_.other) {
            std::byte* to = chunk_ + m.to + chunkRows_ * m.bytes;
            const std::byte* from = rows + m.from;
            for (size_t r = 0; r < n; ++r, to += m.bytes, from += rowBytes_) std::memcpy(to, from, m.bytes);
        }
        chunkRows_ += n;
        rows += n * rowBytes_;
        count -= n;
        if (chunkRows_ == rowsPerChunk_) {
            // The file driver sends this buffer out behind; the other one is free by then.
            writeChunk(chunk_, chunkRows_);
            chunkRows_ = 0;
            filling_ ^= 1;
            chunk_ = chunks_[filling_].get();
        }
    }
}

void SignalH5::stopWriter(bool writeTheRest) {
    if (!writer_.joinable()) return;
    if (writeTheRest) {
        if (filled_ > 0) closeSlice();
    } else {
        abandon_.store(true, std::memory_order_release);
    }
    published_.store(handed_ | kLastSlice, std::memory_order_release);
    published_.notify_one();
    writer_.join();
}

namespace {

// Whether `bytes` bytes from `at` (8-aligned) are all zero; looks no further than the first
// word that is not.
bool allZero(const std::byte* at, size_t bytes) {
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        uint64_t words[8];
        std::memcpy(words, at + i, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3] | words[4] | words[5] | words[6] | words[7]) != 0) return false;
    }
    for (; i < bytes; ++i) {
        if (at[i] != std::byte{0}) return false;
    }
    return true;
}

}  // namespace

void SignalH5::writeChunk(const std::byte* chunk, size_t rows) {
    const hid_t file = handles_->file.get();
    check(holdRawWrites(file, true), "cannot write the file");
    for (Dataset& d : datasets_) {
        const hsize_t extent[2] = {written_ + rows, d.columns};
        check(H5Dset_extent(d.id.get(), extent), ("cannot extend the dataset " + d.name).c_str());
        if (d.rowBytes == 0) continue;
        // Rows that are all zero stay out of the file: it reads them back as the fill value.  A
        // port that holds still at 0 (most of a simulated HAL's) costs no disk at all.
        if (allZero(chunk + d.offset, d.rowBytes * rows)) continue;
        // The buffer holds exactly one chunk of each dataset, so it goes in as it is; the rows
        // of a last, partial chunk past the dataset's end are never read.
        const hsize_t offset[2] = {written_, 0};
        check(H5Dwrite_chunk(d.id.get(), H5P_DEFAULT, 0, offset, d.rowBytes * rowsPerChunk_, chunk + d.offset),
              ("cannot write the dataset " + d.name).c_str());
    }
    check(writeHeldRawData(file), "cannot write the file");
    written_ += rows;
}

void SignalH5::finish() {
    stopWriter(true);
    if (failed_.load(std::memory_order_acquire)) throw Hdf5Error(writerError_);
    // Everything out first, so what can fail fails here and the closes below only let go.
    check(H5Fflush(handles_->file.get(), H5F_SCOPE_GLOBAL), "cannot write the file");
    for (Dataset& d : datasets_) {
        if (!d.id.close()) throw Hdf5Error(fmt::format("cannot close the dataset {}: {}", d.name, libraryReason()));
    }
    if (!handles_->file.close()) throw Hdf5Error(fmt::format("cannot close the file: {}", libraryReason()));
}

}  // namespace halhost
