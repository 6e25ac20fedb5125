// The floor of `halsim run MODEL --steps N --csv FILE`: the same bytes, made with the least
// work.  Before the timed loop the model is simulated for its first steps (until its stimuli
// hold) and every logged value is recorded as a number; after that each row is the step, the
// time when the model has a step size, and the recorded values, each formatted with
// std::to_chars into a buffer that is written with write() when full (1 MiB, first used in
// part as halsim's is).  Nothing else: no simulation in the loop, no host, no checks.  The
// header is written as halsim writes it.
//
//   csv_floor MODEL STEPS FILE [--fsync]   (prints the seconds of the loop on standard error)
//
// With --fsync the file is synced to the disk before it is closed, as halsim syncs a regular
// file it writes whole: the floor of a durable write, which the disk's speed bounds.
//
// scripts/bench.sh times it beside halsim, whole process against whole process, and checks
// that both wrote the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halblocks/data_types.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/output_file.hpp"
#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"

namespace {

// One logged value as a number of the kind it is written as.
enum class Kind : uint8_t { kSigned, kUnsigned, kSingle, kDouble };
union Number {
    int64_t i;
    uint64_t u;
    float f;
    double d;
};
struct Value {
    Kind kind;
    Number n;
};
// Adjacent values of one kind: the kind is looked at once per run, as a formatter that
// decides per column before the first step would.
struct Run {
    Kind kind;
    size_t count;
};

Value read(const std::byte* at, int32_t type) {
    Value v{};
    auto load = [at]<typename T>(T) {
        T x;
        std::memcpy(&x, at, sizeof x);
        return x;
    };
    switch (type) {
    case halblocks::kDouble: v.kind = Kind::kDouble; v.n.d = load(double{}); break;
    case halblocks::kSingle: v.kind = Kind::kSingle; v.n.f = load(float{}); break;
    case halblocks::kInt8: v.kind = Kind::kSigned; v.n.i = load(int8_t{}); break;
    case halblocks::kInt16: v.kind = Kind::kSigned; v.n.i = load(int16_t{}); break;
    case halblocks::kInt32: v.kind = Kind::kSigned; v.n.i = load(int32_t{}); break;
    case halblocks::kUint8: v.kind = Kind::kUnsigned; v.n.u = load(uint8_t{}); break;
    case halblocks::kUint16: v.kind = Kind::kUnsigned; v.n.u = load(uint16_t{}); break;
    case halblocks::kUint32: v.kind = Kind::kUnsigned; v.n.u = load(uint32_t{}); break;
    case halblocks::kBoolean: v.kind = Kind::kUnsigned; v.n.u = load(uint8_t{}) != 0 ? 1 : 0; break;
    default: std::fprintf(stderr, "csv_floor: a logged type it does not know (%d)\n", type); std::exit(1);
    }
    return v;
}

// Every logged element's address and type, in the CSV's column order.
std::vector<std::pair<const std::byte*, int32_t>> cellsOf(const std::vector<halhost::LoggedSignal>& signals) {
    std::vector<std::pair<const std::byte*, int32_t>> cells;
    for (const auto& s : signals) {
        if (s.bus == nullptr) {
            const auto size = static_cast<size_t>(halblocks::builtinTypeSize(s.type));
            for (int32_t i = 0; i < s.width; ++i) cells.emplace_back(s.data + static_cast<size_t>(i) * size, s.type);
            continue;
        }
        for (int32_t k = 0; k < s.width; ++k) {
            const std::byte* base = s.data + static_cast<size_t>(k) * static_cast<size_t>(s.bus->size);
            for (const auto& e : s.bus->elements) {
                const auto size = static_cast<size_t>(halblocks::builtinTypeSize(e.type));
                for (int32_t j = 0; j < e.count; ++j) {
                    cells.emplace_back(base + static_cast<size_t>(e.offset) + static_cast<size_t>(j) * size, e.type);
                }
            }
        }
    }
    return cells;
}

// A 1 MiB buffer used as halsim uses its own: its first 256 KiB until 32 MiB have been written
// (the first touch of a page is dear on some virtual machines), then all of it.
class Buffer {
public:
    // Not zeroed: only the bytes written are read.
    explicit Buffer(int fd) : fd_(fd), data_(std::make_unique_for_overwrite<char[]>(kSize)) {}
    char* at() { return data_.get() + used_; }
    void done(char* end) { used_ = static_cast<size_t>(end - data_.get()); }
    void room(size_t bytes) {
        if (window_ - used_ < bytes) flush();
    }
    void flush() {
        for (size_t off = 0; off < used_;) {
            const ssize_t n = ::write(fd_, data_.get() + off, used_ - off);
            if (n <= 0) {
                std::perror("csv_floor: write");
                std::exit(1);
            }
            off += static_cast<size_t>(n);
        }
        written_ += used_;
        used_ = 0;
        if (written_ >= halhost::OutputBuffer::kWidenAfter) window_ = kSize;
    }

private:
    static constexpr size_t kSize = halhost::OutputBuffer::kFileCapacity;
    int fd_;
    std::unique_ptr<char[]> data_;
    size_t window_ = halhost::OutputBuffer::kFirstWindow;
    size_t used_ = 0;
    size_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool durable = argc == 5 && std::strcmp(argv[4], "--fsync") == 0;
    if (argc != 4 && !durable) {
        std::fprintf(stderr, "usage: csv_floor MODEL STEPS FILE [--fsync]\n");
        return 2;
    }
    const int64_t steps = std::atoll(argv[2]);
    const halhost::Model model = halhost::loadModel(argv[1]);
    halhost::ModuleLoader loader;
    const halhost::BusRegistry buses = halhost::BusRegistry::withShippedDefinitions();
    halhost::Simulation sim(model, loader, buses, {});
    const auto cells = cellsOf(sim.logged());
    const std::string header = halhost::SignalLog(sim.logged(), model.stepSize).csvHeader();

    // The rows of the first steps, until every stimulus holds; the last one repeats.
    constexpr int64_t kRecorded = 64;
    std::vector<std::vector<Number>> rows;
    std::vector<Run> runs;
    sim.start();
    for (int64_t s = 0; s < std::min(steps, kRecorded); ++s) {
        sim.step();
        std::vector<Number> row;
        row.reserve(cells.size());
        for (const auto& [data, type] : cells) {
            const Value v = read(data, type);
            row.push_back(v.n);
            if (s > 0) continue;
            if (runs.empty() || runs.back().kind != v.kind) runs.push_back({v.kind, 0});
            ++runs.back().count;
        }
        rows.push_back(std::move(row));
    }
    sim.terminate();

    const int fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror("csv_floor: open");
        return 1;
    }
    const auto begin = std::chrono::steady_clock::now();
    Buffer out(fd);
    out.room(header.size());
    out.done(static_cast<char*>(std::memcpy(out.at(), header.data(), header.size())) + header.size());
    const size_t rowBound = 2 * 32 + 25 * cells.size() + 1;
    for (int64_t s = 0; s < steps; ++s) {
        const Number* v = rows[static_cast<size_t>(std::min(s, kRecorded - 1))].data();
        out.room(rowBound);
        char* at = out.at();
        at = std::to_chars(at, at + 32, s).ptr;
        if (model.stepSize) {
            *at++ = ',';
            at = std::to_chars(at, at + 32, static_cast<double>(s) * *model.stepSize, std::chars_format::general, 15).ptr;
        }
        for (const Run& run : runs) {
            const Number* end = v + run.count;
            switch (run.kind) {
            case Kind::kSigned:
                for (; v != end; ++v) *at++ = ',', at = std::to_chars(at, at + 24, v->i).ptr;
                break;
            case Kind::kUnsigned:
                for (; v != end; ++v) *at++ = ',', at = std::to_chars(at, at + 24, v->u).ptr;
                break;
            case Kind::kSingle:
                for (; v != end; ++v) *at++ = ',', at = std::to_chars(at, at + 24, v->f).ptr;
                break;
            case Kind::kDouble:
                for (; v != end; ++v) *at++ = ',', at = std::to_chars(at, at + 24, v->d).ptr;
                break;
            }
        }
        *at++ = '\n';
        out.done(at);
    }
    out.flush();
    if (durable && ::fsync(fd) != 0) {
        std::perror("csv_floor: fsync");
        return 1;
    }
    if (::close(fd) != 0) {
        std::perror("csv_floor: close");
        return 1;
    }
    std::fprintf(stderr, "csv_floor: %lld steps, %.3f s\n", static_cast<long long>(steps),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    return 0;
}
