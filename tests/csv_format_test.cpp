// The CSV rows against a plain reference: every element written as std::to_chars writes its
// value (integers as integers, booleans 0/1, single and double in their shortest round-trip
// form), whatever the type, the width, the bus layout or the size of the output's buffer.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "halblocks/data_types.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/signal_log.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

// One element's text, made the plain way.
std::string reference(const std::byte* at, int32_t type) {
    char text[64];
    char* end = text;
    auto as = [at]<typename T>(T) {
        T v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    switch (type) {
    case halblocks::kDouble: end = std::to_chars(text, text + 64, as(double{})).ptr; break;
    case halblocks::kSingle: end = std::to_chars(text, text + 64, as(float{})).ptr; break;
    case halblocks::kInt8: end = std::to_chars(text, text + 64, int64_t{as(int8_t{})}).ptr; break;
    case halblocks::kUint8: end = std::to_chars(text, text + 64, uint64_t{as(uint8_t{})}).ptr; break;
    case halblocks::kInt16: end = std::to_chars(text, text + 64, int64_t{as(int16_t{})}).ptr; break;
    case halblocks::kUint16: end = std::to_chars(text, text + 64, uint64_t{as(uint16_t{})}).ptr; break;
    case halblocks::kInt32: end = std::to_chars(text, text + 64, int64_t{as(int32_t{})}).ptr; break;
    case halblocks::kUint32: end = std::to_chars(text, text + 64, uint64_t{as(uint32_t{})}).ptr; break;
    case halblocks::kBoolean: *end++ = as(uint8_t{}) != 0 ? '1' : '0'; break;
    default: ADD_FAILURE() << "type " << type;
    }
    return std::string(text, end);
}

// A logged signal over its own storage, pattern-filled around the data so a stray read shows.
struct Signal {
    std::string name;
    int32_t type;
    int32_t width;
    const halhost::BusType* bus = nullptr;
    std::vector<std::byte> storage;
    std::vector<std::byte> saved;  // an element's bytes before a row changed it

    size_t bytes() const {
        return static_cast<size_t>(width) *
               static_cast<size_t>(bus != nullptr ? bus->size : halblocks::builtinTypeSize(type));
    }
    std::byte* data() { return storage.data() + 8; }
    halhost::LoggedSignal logged() {
        halhost::LoggedSignal s;
        s.name = name;
        s.type = type;
        s.width = width;
        s.bus = bus;
        s.data = data();
        return s;
    }
};

Signal makeSignal(std::string name, int32_t type, int32_t width, const halhost::BusType* bus = nullptr) {
    Signal s{std::move(name), type, width, bus, {}, {}};
    s.storage.assign(s.bytes() + 16, std::byte{0xA5});
    return s;
}

// Each element's address and type, in the CSV's order.
std::vector<std::pair<const std::byte*, int32_t>> elements(Signal& s) {
    std::vector<std::pair<const std::byte*, int32_t>> out;
    if (s.bus == nullptr) {
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(s.type));
        for (int32_t i = 0; i < s.width; ++i) out.emplace_back(s.data() + i * size, s.type);
        return out;
    }
    for (int32_t k = 0; k < s.width; ++k) {
        for (const auto& e : s.bus->elements) {
            const auto size = static_cast<size_t>(halblocks::builtinTypeSize(e.type));
            for (int32_t j = 0; j < e.count; ++j) {
                out.emplace_back(s.data() + static_cast<size_t>(k * s.bus->size + e.offset) + j * size, e.type);
            }
        }
    }
    return out;
}

template <typename T>
void store(std::byte* at, T v) {
    std::memcpy(at, &v, sizeof v);
}

// Values that sit on the edges a formatter might take shortcuts around, then random bits.
void fill(std::byte* at, int32_t type, size_t index, std::mt19937_64& random) {
    const uint64_t bits = random();
    switch (type) {
    case halblocks::kDouble: {
        const double edges[] = {0.0, -0.0, 1.0, -1.0, 0.1, 1e22, 1e23, -2.2250738585072014e-308, 5e-324,
                                std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                                123456789012345680.0, 255.0, 256.0};
        if (index < std::size(edges)) return store(at, edges[index]);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return store(at, v);
    }
    case halblocks::kSingle: {
        const float edges[] = {0.0f, -0.0f, 1.0f, 0.1f, -1.17549435e-38f, 1e-45f, 3.4028235e38f,
                               std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                               16777216.0f, 127.0f, 128.0f};
        if (index < std::size(edges)) return store(at, edges[index]);
        return store(at, static_cast<uint32_t>(bits));
    }
    case halblocks::kInt8:
    case halblocks::kUint8:
    case halblocks::kBoolean:
        return store(at, static_cast<uint8_t>(index < 256 ? index : bits));  // every byte value first
    case halblocks::kInt16: {
        const int16_t edges[] = {0, -1, 9, 10, 99, 100, 127, 128, -128, -129, 255, 256, 32767, -32768};
        return store(at, index < std::size(edges) ? edges[index] : static_cast<int16_t>(bits >> (bits & 15)));
    }
    case halblocks::kUint16: {
        const uint16_t edges[] = {0, 9, 10, 99, 100, 127, 128, 255, 256, 999, 1000, 65535};
        return store(at, index < std::size(edges) ? edges[index] : static_cast<uint16_t>(bits >> (bits & 15)));
    }
    case halblocks::kInt32: {
        const int32_t edges[] = {0, -1, 127, 128, -128, -129, 255, 256, 2147483647, -2147483647 - 1, -1000000000};
        return store(at, index < std::size(edges) ? edges[index] : static_cast<int32_t>(bits >> (bits & 31)));
    }
    case halblocks::kUint32: {
        const uint32_t edges[] = {0, 127, 128, 255, 256, 4294967295u, 1000000000u, 999999999u};
        return store(at, index < std::size(edges) ? edges[index] : static_cast<uint32_t>(bits >> (bits & 31)));
    }
    default: ADD_FAILURE() << "type " << type;
    }
}

// How the values move from one row to the next.
enum class Moves {
    kEveryRow,  // every value changes in every row
    // Held for many rows, with one element changed and put back, a stretch where every value
    // changes in every row and a long hold after it: what a writer that keeps the text of
    // values that hold must get right.
    kHeldAndChanged,
};
enum class RowMove { kFillAll, kHold, kChangeLast, kRestoreLast, kChangeFirst, kRestoreFirst };
RowMove rowMove(Moves moves, int row) {
    if (moves == Moves::kEveryRow || row == 0) return RowMove::kFillAll;
    if (row == 21) return RowMove::kChangeLast;
    if (row == 23) return RowMove::kRestoreLast;
    if (row >= 24 && row <= 30) return RowMove::kFillAll;
    if (row == 61) return RowMove::kChangeFirst;
    if (row == 62) return RowMove::kRestoreFirst;
    return RowMove::kHold;
}

// Writes the header and `rows` rows (values moved between rows as `moves` says) through a
// buffer of `capacity` bytes and compares every byte with the reference.
void expectRowsAsReference(std::vector<Signal>& signals, size_t capacity, int rows, std::optional<double> stepSize,
                           Moves moves = Moves::kEveryRow) {
    std::vector<halhost::LoggedSignal> logged;
    for (Signal& s : signals) logged.push_back(s.logged());
    const halhost::SignalLog log(logged, stepSize);
    TempDir dir;
    const std::string path = dir.file("rows.csv");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string expected = stepSize ? "step,time" : "step";
    size_t columns = 0;
    for (Signal& s : signals) {
        if (s.bus == nullptr) {
            for (int32_t i = 0; i < s.width; ++i) expected += "," + s.name + "[" + std::to_string(i) + "]";
        } else {
            for (int32_t k = 0; k < s.width; ++k) {
                for (const auto& e : s.bus->elements) {
                    for (int32_t j = 0; j < e.count; ++j) {
                        expected += "," + s.name + "." + e.name + "[" + std::to_string(k * e.count + j) + "]";
                    }
                }
            }
        }
        columns += elements(s).size();
    }
    expected += "\n";
    EXPECT_EQ(log.csvHeader(), expected);
    EXPECT_EQ(log.columnCount(), columns);
    std::mt19937_64 random(7);
    {
        halhost::OutputBuffer out(fd, capacity);
        out.write(log.csvHeader());
        for (int row = 0; row < rows; ++row) {
            const int64_t step = row == 0 ? 0 : int64_t{1} << (row * 7 % 63);
            expected += std::to_string(step);
            if (stepSize) {
                char text[32];
                expected += ",";
                expected.append(text, std::to_chars(text, text + 32, static_cast<double>(step) * *stepSize,
                                                    std::chars_format::general, 15).ptr);
            }
            const RowMove move = rowMove(moves, row);
            for (Signal& s : signals) {
                size_t index = static_cast<size_t>(row) * 3;  // each row starts further into the edge values
                const auto cells = elements(s);
                for (size_t e = 0; e < cells.size(); ++e) {
                    auto* at = const_cast<std::byte*>(cells[e].first);
                    const int32_t type = cells[e].second;
                    const size_t size = static_cast<size_t>(halblocks::builtinTypeSize(type));
                    const bool first = e == 0;
                    const bool last = e + 1 == cells.size();
                    if (move == RowMove::kFillAll) {
                        fill(at, type, index, random);
                    } else if ((move == RowMove::kChangeLast && last) || (move == RowMove::kChangeFirst && first)) {
                        s.saved.assign(at, at + size);
                        // A value whose bits differ in one byte: its neighbours in the run unchanged.
                        at[size - 1] ^= std::byte{0x40};
                    } else if ((move == RowMove::kRestoreLast && last) || (move == RowMove::kRestoreFirst && first)) {
                        std::memcpy(at, s.saved.data(), size);
                    }
                    ++index;
                    expected += "," + reference(at, type);
                }
            }
            expected += "\n";
            log.csvRow(step, out);
        }
        out.flush();
        EXPECT_EQ(out.error(), 0);
    }
    close(fd);
    const std::string written = slurpFile(path);
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] != expected[i]) {
            const size_t line = static_cast<size_t>(std::count(expected.begin(), expected.begin() + static_cast<long>(i), '\n'));
            FAIL() << "first difference at byte " << i << " (line " << line + 1 << "): \""
                   << written.substr(i > 20 ? i - 20 : 0, 60) << "\" against \"" << expected.substr(i > 20 ? i - 20 : 0, 60)
                   << "\"";
        }
    }
    for (Signal& s : signals) {  // the pattern around each signal's data is untouched
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(s.storage[i], std::byte{0xA5}) << s.name;
            EXPECT_EQ(s.storage[8 + s.bytes() + i], std::byte{0xA5}) << s.name;
        }
    }
}

struct TypeCase {
    int32_t type;
    int32_t width;
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << halblocks::kBuiltinTypeNames[c.type] << "[" << c.width << "]"; }

class CsvEveryType : public testing::TestWithParam<TypeCase> {};

// One signal per case, alone and between neighbours of other types, through a small buffer
// (4,096 bytes: rows cross its end) and a large one; values that change in every row, and
// values that hold and change by turns.
TEST_P(CsvEveryType, RowsAreToCharsOfEachValue) {
    const TypeCase c = GetParam();
    for (const auto& [moves, rows] : {std::pair{Moves::kEveryRow, 5}, std::pair{Moves::kHeldAndChanged, 70}}) {
        for (const size_t capacity : {size_t{4096}, size_t{1} << 20}) {
            std::vector<Signal> alone;
            alone.push_back(makeSignal("x.out0", c.type, c.width));
            expectRowsAsReference(alone, capacity, rows, std::nullopt, moves);
            std::vector<Signal> between;
            between.push_back(makeSignal("a.out0", halblocks::kUint8, 3));
            between.push_back(makeSignal("x.out0", c.type, c.width));
            between.push_back(makeSignal("b.out0", halblocks::kDouble, 2));
            between.push_back(makeSignal("c.out0", c.type, 1));
            expectRowsAsReference(between, capacity, rows, 0.1, moves);
        }
    }
}

// Every type, one element and wider than a segment (2,048) and a reservation (16 KiB).
INSTANTIATE_TEST_SUITE_P(
    Types, CsvEveryType,
    testing::Values(TypeCase{halblocks::kDouble, 1}, TypeCase{halblocks::kDouble, 5000}, TypeCase{halblocks::kSingle, 1},
                    TypeCase{halblocks::kSingle, 3000}, TypeCase{halblocks::kInt8, 300}, TypeCase{halblocks::kUint8, 1},
                    TypeCase{halblocks::kUint8, 9000}, TypeCase{halblocks::kInt16, 40}, TypeCase{halblocks::kUint16, 40},
                    TypeCase{halblocks::kInt32, 2100}, TypeCase{halblocks::kUint32, 40},
                    TypeCase{halblocks::kBoolean, 300}),
    [](const testing::TestParamInfo<TypeCase>& info) {
        return std::string(halblocks::kBuiltinTypeNames[info.param.type]) + "_" + std::to_string(info.param.width);
    });

// A signal wider than the text a writer keeps for values that hold (about 1 MiB of it): the
// part past that is formatted in every row, the rest copied while it holds.
TEST(CsvWide, ValuesPastTheKeptTextAreWrittenAsTheyAre) {
    std::vector<Signal> signals;
    signals.push_back(makeSignal("x.out0", halblocks::kDouble, 33000));
    signals.push_back(makeSignal("y.out0", halblocks::kSingle, 8));
    expectRowsAsReference(signals, size_t{1} << 20, 70, std::nullopt, Moves::kHeldAndChanged);
}

// A bus laid out with gaps and elements of several types and counts, as a --buses file may:
// each element from its own offset, the padding never read as a value.
TEST(CsvBus, ElementsComeFromTheirOffsetsInEveryBusOfAVector) {
    halhost::BusType bus;
    bus.name = "gapped_t";
    bus.id = 100;
    bus.alignment = 8;
    bus.elements = {{"a", halblocks::kUint8, 3, 0},   {"b", halblocks::kUint8, 2, 3},  {"c", halblocks::kUint8, 1, 8},
                    {"d", halblocks::kDouble, 2, 16}, {"e", halblocks::kInt16, 3, 32}, {"f", halblocks::kBoolean, 1, 38},
                    {"g", halblocks::kSingle, 1, 44}};
    bus.size = 48;
    for (const int32_t width : {1, 3}) {
        std::vector<Signal> signals;
        signals.push_back(makeSignal("bus.out0", bus.id, width, &bus));
        signals.push_back(makeSignal("after.out0", halblocks::kUint8, 2));
        expectRowsAsReference(signals, 4096, 4, std::nullopt);
    }
}

}  // namespace

// The step column counts up from one row to the next, over every carry; a step that does not
// follow the last (a new run, the same step written to a second output, a jump) is written as
// it is.
TEST(CsvSteps, EveryRowsStepWhateverCameBefore) {
    std::vector<int64_t> steps;
    for (int64_t s = 0; s <= 1100; ++s) steps.push_back(s);
    for (const int64_t s : {int64_t{0}, int64_t{0}, int64_t{1}, int64_t{1}, int64_t{10}, int64_t{9}, int64_t{10}}) {
        steps.push_back(s);
    }
    for (int64_t s = 9'999'999'998; s <= 10'000'000'001; ++s) steps.push_back(s);
    // Carries from the text's second and third 8-byte word into the words before them.
    for (int64_t s = 1'234'567'898; s <= 1'234'567'901; ++s) steps.push_back(s);
    for (int64_t s = 1'234'567'899'999'999'998; s <= 1'234'567'900'000'000'001; ++s) steps.push_back(s);
    for (int64_t s = INT64_MAX - 2; s < INT64_MAX; ++s) steps.push_back(s);
    steps.push_back(INT64_MAX);
    steps.push_back(99);
    steps.push_back(100);
    for (int64_t s = -3; s <= 1; ++s) steps.push_back(s);  // not a run's, but a step all the same

    std::vector<Signal> signals;
    signals.push_back(makeSignal("x.out0", halblocks::kUint8, 1));
    std::vector<halhost::LoggedSignal> logged;
    for (Signal& s : signals) logged.push_back(s.logged());
    const halhost::SignalLog log(logged, std::nullopt);
    TempDir dir;
    const std::string path = dir.file("steps.csv");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::mt19937_64 random(1);
    std::string expected;
    {
        halhost::OutputBuffer out(fd, 4096);
        size_t index = 0;
        for (const int64_t step : steps) {
            auto [at, type] = elements(signals[0])[0];
            fill(const_cast<std::byte*>(at), type, index++, random);
            expected += std::to_string(step) + "," + reference(at, type) + "\n";
            log.csvRow(step, out);
        }
        out.flush();
        EXPECT_EQ(out.error(), 0);
    }
    close(fd);
    const std::string written = slurpFile(path);
    EXPECT_EQ(written, expected);
}

// A file buffer writes through its first part until a long file has gone out, then through all
// of it; a piece larger than the part in use takes the whole buffer at once.  Every byte arrives
// in order either way.
TEST(CsvBuffer, ALongFileWidensTheBufferAndKeepsEveryByte) {
    using halhost::OutputBuffer;
    TempDir dir;
    const std::string path = dir.file("long.csv");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    auto byteAt = [](size_t i) { return static_cast<char>('!' + (i * 131 + i / 4093) % 90); };
    std::mt19937_64 random(3);
    size_t total = 0;
    {
        OutputBuffer out(fd, "the long file", true, OutputBuffer::kFileCapacity);
        EXPECT_EQ(out.capacity(), OutputBuffer::kFirstWindow);
        auto put = [&](size_t bytes, bool reserved) {
            if (reserved) {
                char* at = out.reserve(bytes);
                for (size_t i = 0; i < bytes; ++i) at[i] = byteAt(total + i);
                out.commit(at + bytes);
            } else {
                std::string piece(bytes, '\0');
                for (size_t i = 0; i < bytes; ++i) piece[i] = byteAt(total + i);
                out.write(piece);
            }
            total += bytes;
        };
        while (total < OutputBuffer::kWidenAfter - 100'000) put(1 + random() % 70'000, random() % 2 == 0);
        EXPECT_EQ(out.capacity(), OutputBuffer::kFirstWindow);
        while (total < OutputBuffer::kWidenAfter + 3 * OutputBuffer::kFirstWindow) put(1 + random() % 70'000, true);
        EXPECT_EQ(out.capacity(), OutputBuffer::kFileCapacity);
        put(3 * OutputBuffer::kFileCapacity / 2, false);  // longer than the whole buffer: in pieces
        out.flush();
        EXPECT_EQ(out.error(), 0);
    }
    close(fd);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    {
        OutputBuffer fresh(devNull, "a fresh buffer", true, OutputBuffer::kFileCapacity);
        fresh.reserve(OutputBuffer::kFirstWindow + 1);
        EXPECT_EQ(fresh.capacity(), OutputBuffer::kFileCapacity);
    }
    close(devNull);
    const std::string written = slurpFile(path);
    ASSERT_EQ(written.size(), total);
    size_t firstWrong = 0;
    while (firstWrong < total && written[firstWrong] == byteAt(firstWrong)) ++firstWrong;
    EXPECT_EQ(firstWrong, total);
}
