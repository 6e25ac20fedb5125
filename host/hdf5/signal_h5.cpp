#include "halhost/signal_h5.hpp"

#include <fmt/format.h>
#include <hdf5.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "halblocks/data_types.hpp"
#include "halhost/bus_registry.hpp"

namespace halhost {
namespace {

// Chunks of a narrow port stay small enough for a reader that takes one chunk at a time.
constexpr uint64_t kMostRowsPerChunk = 4096;

// HDF5's own error stack is never printed: a failure becomes one line of ours.
void silenceLibraryErrors() {
    static const bool silenced = [] {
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

// One dataset and its rows in the buffer: rank 1 holds one element per row (/step), rank 2
// `columns` elements per row (a port; 0 columns for a port of width 0), staged at `stageOffset`.
struct SignalH5::Dataset {
    Handle id;
    hid_t memoryType = -1;
    int rank = 2;
    hsize_t columns = 0;
    size_t rowBytes = 0;
    std::byte* rows = nullptr;
    size_t stageOffset = 0;
    std::string name;
};

SignalH5::SignalH5(const std::string& path, const std::vector<H5Signal>& signals, const H5Layout& layout)
    : path_(path), signals_(signals), stepSize_(layout.stepSize), handles_(std::make_unique<Handles>()) {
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
    size_t rowBytes = sizeof(int64_t) + (stepSize_ ? sizeof(double) : 0) + (layout.runColumn ? sizeof(int32_t) : 0);
    for (const Planned& p : planned) rowBytes += p.columns * static_cast<size_t>(halblocks::builtinTypeSize(p.type));
    rowsPerChunk_ = std::clamp<uint64_t>(std::min<uint64_t>(layout.bufferBytes / rowBytes, layout.expectedRows), 1,
                                         kMostRowsPerChunk);

    size_t total = 0;
    for (const Planned& p : planned) {
        const size_t bytes = p.columns * static_cast<size_t>(halblocks::builtinTypeSize(p.type)) * rowsPerChunk_;
        total += (bytes + 7) / 8 * 8;  // each dataset's rows start 8-aligned
    }
    buffer_ = std::make_unique<std::byte[]>(std::max<size_t>(total, 1));

    // A staged row: each dataset's row in turn, at an offset its element size divides.
    std::vector<size_t> stageOffsets;
    size_t stageRowBytes = 0;
    for (const Planned& p : planned) {
        const size_t size = static_cast<size_t>(halblocks::builtinTypeSize(p.type));
        stageRowBytes = (stageRowBytes + size - 1) / size * size;
        stageOffsets.push_back(stageRowBytes);
        stageRowBytes += p.columns * size;
    }
    stageRowBytes_ = std::max<size_t>(stageRowBytes, 1);
    stageRows_ = std::clamp<size_t>(layout.stageBytes / stageRowBytes_, 1, rowsPerChunk_);
    stage_ = std::make_unique<std::byte[]>(stageRows_ * stageRowBytes_);
    steps_ = std::make_unique<int64_t[]>(rowsPerChunk_);
    if (stepSize_) times_ = std::make_unique<double[]>(rowsPerChunk_);
    if (layout.runColumn) runs_ = std::make_unique<int32_t[]>(rowsPerChunk_);

    Handle fileAccess(check(H5Pcreate(H5P_FILE_ACCESS), "file access properties"), H5Pclose);
    // The 1.10 file format indexes the chunks of a dataset that grows in one dimension with an
    // extensible array, which HDF5 keeps small in memory; the older B-tree index made the metadata
    // cache grow with the run (24 MB at 20,000 steps, 36 MB at 1,000,000).  Pinned to 1.10 both
    // ways, so every HDF5 library since 1.10 reads the files, whichever library wrote them.
    check(H5Pset_libver_bounds(fileAccess.get(), H5F_LIBVER_V110, H5F_LIBVER_V110), "file access properties");
    handles_->file = Handle(check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fileAccess.get()),
                                  "cannot create the file"),
                            H5Fclose);
    const hid_t file = handles_->file.get();
    writeText(file, "model", layout.model);
    if (stepSize_) writeNumber(file, "step_size", *stepSize_);

    // Whole chunks are written at once, so no chunk cache and no fill values.
    Handle create(check(H5Pcreate(H5P_DATASET_CREATE), "dataset properties"), H5Pclose);
    check(H5Pset_fill_time(create.get(), H5D_FILL_TIME_NEVER), "dataset properties");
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
    auto dataset = [&](hid_t where, const std::string& name, hid_t type, int rank, hsize_t columns, std::byte* rows,
                       size_t stageOffset) {
        const hsize_t dims[2] = {0, columns};
        const hsize_t maxDims[2] = {H5S_UNLIMITED, columns == 0 ? H5S_UNLIMITED : columns};
        const hsize_t chunk[2] = {rowsPerChunk_, std::max<hsize_t>(columns, 1)};
        Handle space(check(H5Screate_simple(rank, dims, maxDims), name.c_str()), H5Sclose);
        check(H5Pset_chunk(create.get(), rank, chunk), name.c_str());
        Dataset d;
        d.id = Handle(check(H5Dcreate2(where, name.c_str(), type, space.get(), H5P_DEFAULT, create.get(), access.get()),
                            ("cannot create the dataset " + name).c_str()),
                      H5Dclose);
        d.memoryType = type;
        d.rank = rank;
        d.columns = columns;
        d.rowBytes = (rank == 1 ? 1 : columns) * H5Tget_size(type);
        d.rows = rows;
        d.stageOffset = stageOffset;
        d.name = name;
        datasets_.push_back(std::move(d));
        return datasets_.back().id.get();
    };

    // /step, /time and /run are written straight into their rows, never staged.
    dataset(file, "step", H5T_NATIVE_INT64, 1, 1, reinterpret_cast<std::byte*>(steps_.get()), 0);
    if (times_) dataset(file, "time", H5T_NATIVE_DOUBLE, 1, 1, reinterpret_cast<std::byte*>(times_.get()), 0);
    if (runs_) dataset(file, "run", H5T_NATIVE_INT32, 1, 1, reinterpret_cast<std::byte*>(runs_.get()), 0);
    const size_t firstPort = datasets_.size();
    std::byte* next = buffer_.get();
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
                dataset(groups.at(p.group).get(), p.name, memoryType(p.type), 2, p.columns, next, stageOffsets[plan]);
            if (!p.block.empty()) writeText(id, "block", p.block);
            writeText(id, "data_type", p.dataType);
            const size_t bytes = p.columns * static_cast<size_t>(halblocks::builtinTypeSize(p.type)) * rowsPerChunk_;
            next += (bytes + 7) / 8 * 8;
        }
    }
    copies_ = buildCopies(std::vector<LoggedSignal>());
    for (size_t i = firstPort; i < datasets_.size(); ++i) {
        const Dataset& d = datasets_[i];
        moves_.add({stage_.get() + d.stageOffset, d.rows, d.rowBytes}, d.rowBytes);
    }
}

SignalH5::~SignalH5() = default;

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
    size_t d = 1 + (times_ ? 1 : 0) + (runs_ ? 1 : 0);
    for (size_t i = 0; i < signals_.size(); ++i) {
        const LoggedSignal& s = signals.empty() ? signals_[i].signal : signals[i];
        if (s.bus == nullptr) {
            const Dataset& set = datasets_[d++];
            const size_t bytes = static_cast<size_t>(s.width) * static_cast<size_t>(halblocks::builtinTypeSize(s.type));
            if (bytes > 0) add({s.data, set.stageOffset, bytes}, s.type == halblocks::kBoolean);
            continue;
        }
        for (const BusElement& e : s.bus->elements) {
            const Dataset& set = datasets_[d++];
            const size_t bytes = static_cast<size_t>(e.count) * static_cast<size_t>(halblocks::builtinTypeSize(e.type));
            for (int32_t k = 0; k < s.width; ++k) {
                const std::byte* source =
                    s.data + static_cast<size_t>(k) * static_cast<size_t>(s.bus->size) + static_cast<size_t>(e.offset);
                add({source, set.stageOffset + static_cast<size_t>(k) * bytes, bytes}, e.type == halblocks::kBoolean);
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

void SignalH5::unstage() {
    if (staged_ == 0) return;
    const size_t first = buffered_ - staged_;
    moveAll<1>(moves_.ofSize[0], first);
    moveAll<2>(moves_.ofSize[1], first);
    moveAll<4>(moves_.ofSize[2], first);
    moveAll<8>(moves_.ofSize[3], first);
    for (const Move& m : moves_.other) {
        std::byte* to = m.to + first * m.bytes;
        const std::byte* from = m.from;
        for (size_t r = 0; r < staged_; ++r, to += m.bytes, from += stageRowBytes_) std::memcpy(to, from, m.bytes);
    }
    staged_ = 0;
}

void SignalH5::flush() {
    unstage();
    if (buffered_ == 0) return;
    const hsize_t rows = buffered_;
    buffered_ = 0;
    for (Dataset& d : datasets_) {
        const hsize_t extent[2] = {written_ + rows, d.columns};
        check(H5Dset_extent(d.id.get(), extent), ("cannot extend the dataset " + d.name).c_str());
        if (d.rowBytes == 0) continue;
        // The buffer holds exactly one chunk of each dataset, so it goes in as it is; the rows
        // of a last, partial chunk past the dataset's end are never read.
        const hsize_t offset[2] = {written_, 0};
        check(H5Dwrite_chunk(d.id.get(), H5P_DEFAULT, 0, offset, d.rowBytes * rowsPerChunk_, d.rows),
              ("cannot write the dataset " + d.name).c_str());
    }
    written_ += rows;
}

void SignalH5::finish() {
    flush();
    for (Dataset& d : datasets_) {
        if (!d.id.close()) throw Hdf5Error(fmt::format("cannot close the dataset {}: {}", d.name, libraryReason()));
    }
    if (!handles_->file.close()) throw Hdf5Error(fmt::format("cannot close the file: {}", libraryReason()));
}

}  // namespace halhost
