#include "halhost/signal_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "halblocks/data_types.hpp"
#include "halhost/describe.hpp"

namespace halhost {
namespace {

constexpr size_t kCellChars = 32;  // the longest number to_chars writes here is 24 characters

template <typename T>
T load(const std::byte* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

template <typename T>
char* put(char* at, T value) {
    return std::to_chars(at, at + kCellChars, value).ptr;
}

char* formatCell(char* at, const std::byte* data, int32_t type) {
    switch (type) {
    case halblocks::kDouble: return put(at, load<double>(data));
    case halblocks::kSingle: return put(at, load<float>(data));
    case halblocks::kInt8: return put(at, static_cast<int>(load<int8_t>(data)));
    case halblocks::kUint8: return put(at, static_cast<unsigned>(load<uint8_t>(data)));
    case halblocks::kInt16: return put(at, load<int16_t>(data));
    case halblocks::kUint16: return put(at, load<uint16_t>(data));
    case halblocks::kInt32: return put(at, load<int32_t>(data));
    case halblocks::kUint32: return put(at, load<uint32_t>(data));
    case halblocks::kBoolean: *at = load<uint8_t>(data) != 0 ? '1' : '0'; return at + 1;
    default: *at = '?'; return at + 1;
    }
}

char* pad(char* at, size_t used, size_t width) {
    for (; used < width; ++used) *at++ = ' ';
    return at;
}

char* copy(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

// ---- CSV cells ----

// A CSV cell of a small integer, comma first, as one 8-byte copy: the text and its length.
struct SmallCell {
    char text[7];
    uint8_t length;
};
static_assert(sizeof(SmallCell) == 8);
constexpr size_t kCellSlack = sizeof(SmallCell);  // a small cell's copy may run this far ahead

// Indexed by the byte's bits: 0..255 as uint8, -128..127 as int8 (bytes 128..255), 0/1 as boolean.
enum class Small { kUnsigned, kSigned, kBoolean };
constexpr std::array<SmallCell, 256> smallCells(Small kind) {
    std::array<SmallCell, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        int value = kind == Small::kSigned && byte >= 128 ? byte - 256 : byte;
        if (kind == Small::kBoolean) value = byte != 0 ? 1 : 0;
        SmallCell& cell = table[static_cast<size_t>(byte)];
        char digits[4] = {};
        int n = 0;
        for (int v = value < 0 ? -value : value; n == 0 || v > 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
        size_t at = 0;
        cell.text[at++] = ',';
        if (value < 0) cell.text[at++] = '-';
        while (n > 0) cell.text[at++] = digits[--n];
        cell.length = static_cast<uint8_t>(at);
    }
    return table;
}
constexpr auto kUint8Cells = smallCells(Small::kUnsigned);
constexpr auto kInt8Cells = smallCells(Small::kSigned);
constexpr auto kBooleanCells = smallCells(Small::kBoolean);

inline char* putSmall(char* at, const SmallCell& cell) {
    std::memcpy(at, &cell, sizeof cell);
    return at + cell.length;
}

// The most characters one cell of a type takes, its comma included (to_chars' shortest
// round trip of a double is at most 24 characters, of a single 15).
constexpr uint32_t kCellBound[halblocks::kBuiltinTypeCount] = {25, 16, 5, 4, 7, 6, 12, 11, 2};

// One cell: to_chars gives the same text for every value; the small values' table only saves
// its work.
template <typename T>
inline char* putCell(char* at, T v) {
    if constexpr (std::is_same_v<T, uint8_t>) {
        return putSmall(at, kUint8Cells[v]);
    } else if constexpr (std::is_same_v<T, int8_t>) {
        return putSmall(at, kInt8Cells[static_cast<uint8_t>(v)]);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v == 0 && !std::signbit(v)) return putSmall(at, kUint8Cells[0]);
    } else if constexpr (std::is_signed_v<T>) {
        if (v >= -128 && v < 128) return putSmall(at, kInt8Cells[static_cast<uint8_t>(v)]);
    } else {
        if (v < 256) return putSmall(at, kUint8Cells[v]);
    }
    *at++ = ',';
    return put(at, v);
}

// One loop per type over a segment.
template <typename T>
char* putCells(char* at, const std::byte* data, uint32_t count, uint32_t stride) {
    for (const std::byte* end = data + static_cast<size_t>(count) * stride; data != end; data += stride) {
        if constexpr (std::is_same_v<T, bool>) {  // any nonzero byte is true
            at = putSmall(at, kBooleanCells[load<uint8_t>(data)]);
        } else {
            at = putCell(at, load<T>(data));
        }
    }
    return at;
}

// Segments longer than this are split, so one reservation stays far below the buffer's size.
constexpr size_t kSegmentCells = 2048;
// Segments are grouped under one reservation up to this many bytes.
constexpr uint32_t kGroupBytes = 16384;
constexpr uint32_t kRowHeadBytes = 2 * kCellChars + 2;  // step, time and their commas

}  // namespace

// ---- SignalLog ----

SignalLog::SignalLog(std::vector<LoggedSignal> signals, std::optional<double> stepSize)
    : signals_(std::move(signals)), stepSize_(stepSize) {
    for (const LoggedSignal& s : signals_) {
        if (s.bus != nullptr) {
            typeNames_.push_back(s.width == 1 ? s.bus->name : fmt::format("{}[{}]", s.bus->name, s.width));
            for (int32_t k = 0; k < s.width; ++k) {
                const std::byte* base = s.data + static_cast<size_t>(k) * static_cast<size_t>(s.bus->size);
                for (const BusElement& e : s.bus->elements) {
                    const auto size = static_cast<size_t>(halblocks::builtinTypeSize(e.type));
                    addSegment(base + static_cast<size_t>(e.offset), static_cast<size_t>(e.count), size, e.type);
                }
            }
        } else {
            const std::string typeText(halblocks::kBuiltinTypeNames[s.type]);
            typeNames_.push_back(s.width == 1 ? typeText : fmt::format("{}[{}]", typeText, s.width));
            const auto size = static_cast<size_t>(halblocks::builtinTypeSize(s.type));
            addSegment(s.data, static_cast<size_t>(s.width), size, s.type);
        }
        nameWidth_ = std::max(nameWidth_, s.name.size());
        typeWidth_ = std::max(typeWidth_, typeNames_.back().size());
    }
    // Group the segments under reservations: the first group's goes with the step and time,
    // the last one's covers the line's end.
    uint32_t* groupReserve = &firstReserve_;
    firstReserve_ = kRowHeadBytes;
    for (Segment& segment : segments_) {
        const uint32_t cell = segment.type >= 0 && segment.type < halblocks::kBuiltinTypeCount ? kCellBound[segment.type] : 2;
        const uint32_t bytes = segment.count * cell + static_cast<uint32_t>(kCellSlack);
        if (*groupReserve + bytes > kGroupBytes && *groupReserve > (groupReserve == &firstReserve_ ? kRowHeadBytes : 0)) {
            groupReserve = &segment.reserve;
        }
        *groupReserve += bytes;
    }
    *groupReserve += 1;  // the newline
    addMemos();
}

namespace {

// A segment's text is kept when formatting it costs more than comparing its bytes and copying
// the text: always for floating-point values (to_chars' shortest form is the dearest cell),
// from this many cells for integers (a small one is a table look-up).
constexpr uint32_t kMemoIntegerCells = 8;
// The kept text and values of all segments together, at most: a very wide signal is formatted
// every row rather than doubling its memory.
constexpr size_t kMemoBytes = size_t{1} << 20;
// A segment that changed in this many rows running is formatted for the next kRestRows rows
// without being compared: one that changes every row pays for its text's keeping once in
// every 17 rows.
constexpr uint32_t kMissesBeforeRest = 2;
constexpr uint32_t kRestRows = 16;

}  // namespace

void SignalLog::addMemos() {
    auto kept = [](const Segment& segment) -> size_t {  // bytes of values and text, 0: not kept
        const bool floating = segment.type == halblocks::kDouble || segment.type == halblocks::kSingle;
        if (segment.type < 0 || segment.type >= halblocks::kBuiltinTypeCount) return 0;
        if (!floating && segment.count < kMemoIntegerCells) return 0;
        const auto size = static_cast<uint32_t>(halblocks::builtinTypeSize(segment.type));
        if (segment.stride != size) return 0;  // its values are compared as one run of bytes
        return static_cast<size_t>(segment.count) * (size + kCellBound[segment.type]);
    };
    size_t total = 0;
    for (const Segment& segment : segments_) {
        const size_t bytes = kept(segment);
        if (bytes != 0 && total + bytes <= kMemoBytes) total += bytes;
    }
    if (total == 0) return;
    memoStore_ = std::make_unique_for_overwrite<std::byte[]>(total);
    std::byte* free = memoStore_.get();
    const std::byte* const end = free + total;
    for (Segment& segment : segments_) {
        const size_t bytes = kept(segment);
        if (bytes == 0 || bytes > static_cast<size_t>(end - free)) continue;
        const uint32_t values = segment.count * segment.stride;
        segment.memo = static_cast<int32_t>(memos_.size());
        memos_.push_back({free, reinterpret_cast<char*>(free + values), values, kNoText, 0, 0});
        free += bytes;
    }
}

void SignalLog::addSegment(const std::byte* data, size_t count, size_t stride, int32_t type) {
    cellCount_ += count;
    while (count > 0) {
        if (!segments_.empty()) {  // the next elements of the last segment: one longer loop
            Segment& last = segments_.back();
            if (last.type == type && last.stride == stride && last.count < kSegmentCells &&
                last.data + static_cast<size_t>(last.count) * stride == data) {
                const size_t more = std::min(count, kSegmentCells - last.count);
                last.count += static_cast<uint32_t>(more);
                data += more * stride;
                count -= more;
                continue;
            }
        }
        const size_t cells = std::min(count, kSegmentCells);
        segments_.push_back({data, static_cast<uint32_t>(cells), static_cast<uint32_t>(stride), type, 0, -1});
        data += cells * stride;
        count -= cells;
    }
}

std::string SignalLog::csvHeader() const {
    std::string header = stepSize_ ? "step,time" : "step";
    auto out = std::back_inserter(header);
    for (const LoggedSignal& s : signals_) {
        if (s.bus == nullptr) {
            for (int32_t i = 0; i < s.width; ++i) fmt::format_to(out, ",{}[{}]", s.name, i);
            continue;
        }
        for (int32_t k = 0; k < s.width; ++k) {
            for (const BusElement& e : s.bus->elements) {
                for (int32_t j = 0; j < e.count; ++j) fmt::format_to(out, ",{}.{}[{}]", s.name, e.name, k * e.count + j);
            }
        }
    }
    header += '\n';
    return header;
}

std::vector<int32_t> SignalLog::csvColumnTypes() const {
    std::vector<int32_t> types;
    types.reserve(cellCount_);
    for (const LoggedSignal& s : signals_) {
        if (s.bus == nullptr) {
            types.insert(types.end(), static_cast<size_t>(s.width), s.type);
            continue;
        }
        for (int32_t k = 0; k < s.width; ++k) {
            for (const BusElement& e : s.bus->elements) types.insert(types.end(), static_cast<size_t>(e.count), e.type);
        }
    }
    return types;
}

namespace {

// Counts up the decimal digit in byte `last` of `word` (bytes in memory order, little-endian),
// carrying into the bytes below it; true when every one of them was a nine (the carry goes on).
inline bool countUpDigits(uint64_t& word, unsigned last) {
    for (unsigned byte = last + 1; byte-- > 0;) {
        const unsigned shift = 8 * byte;
        if (((word >> shift) & 0xFF) != '9') {
            word += uint64_t{1} << shift;
            return false;
        }
        word -= uint64_t{9} << shift;  // '9' becomes '0'
    }
    return true;
}

}  // namespace

[[gnu::always_inline]] inline char* SignalLog::putStep(char* at, int64_t step) const {
    static_assert(kStepTextBytes == sizeof stepWords_ && kStepTextBytes <= kRowHeadBytes);
    if (step != textStep_) [[likely]] {
        const uint64_t last = stepWord(lastDigitWord_).load(std::memory_order_relaxed);
        if (step - 1 == textStep_ && step > 0 && ((last >> lastDigitShift_) & 0xFF) != '9') [[likely]] {
            stepWord(lastDigitWord_).store(last + (uint64_t{1} << lastDigitShift_), std::memory_order_relaxed);
            textStep_ = step;
        } else {
            recountStep(step);
        }
    }
    const uint64_t w0 = stepWord(0).load(std::memory_order_relaxed);
    const uint64_t w1 = stepWord(1).load(std::memory_order_relaxed);
    const uint64_t w2 = stepWord(2).load(std::memory_order_relaxed);
    std::memcpy(at, &w0, 8);
    std::memcpy(at + 8, &w1, 8);
    std::memcpy(at + 16, &w2, 8);
    return at + stepLength_;
}

[[gnu::noinline]] void SignalLog::recountStep(int64_t step) const {
    uint64_t w0 = stepWord(0).load(std::memory_order_relaxed);
    uint64_t w1 = stepWord(1).load(std::memory_order_relaxed);
    uint64_t w2 = stepWord(2).load(std::memory_order_relaxed);
    bool carried = true;  // true: the text could not be counted up (another step, all nines)
    if (step > 0 && step - 1 == textStep_) {
        const size_t last = stepLength_ - 1;
        if (last >= 16) {
            carried = countUpDigits(w2, static_cast<unsigned>(last - 16)) && countUpDigits(w1, 7) && countUpDigits(w0, 7);
        } else if (last >= 8) {
            carried = countUpDigits(w1, static_cast<unsigned>(last - 8)) && countUpDigits(w0, 7);
        } else {
            carried = countUpDigits(w0, static_cast<unsigned>(last));
        }
    }
    if (carried) {  // formatted anew, one digit more or another number
        char text[kStepTextBytes] = {};
        stepLength_ = static_cast<size_t>(std::to_chars(text, text + kStepTextBytes, step).ptr - text);
        std::memcpy(&w0, text, 8);
        std::memcpy(&w1, text + 8, 8);
        std::memcpy(&w2, text + 16, 8);
        lastDigitWord_ = static_cast<uint32_t>((stepLength_ - 1) / 8);
        lastDigitShift_ = static_cast<uint32_t>((stepLength_ - 1) % 8 * 8);
    }
    stepWord(0).store(w0, std::memory_order_relaxed);
    stepWord(1).store(w1, std::memory_order_relaxed);
    stepWord(2).store(w2, std::memory_order_relaxed);
    textStep_ = step;
}

[[gnu::always_inline]] inline char* SignalLog::putSegment(char* at, const Segment& segment) const {
    switch (segment.type) {
    case halblocks::kDouble: return putCells<double>(at, segment.data, segment.count, segment.stride);
    case halblocks::kSingle: return putCells<float>(at, segment.data, segment.count, segment.stride);
    case halblocks::kInt8: return putCells<int8_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kUint8: return putCells<uint8_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kInt16: return putCells<int16_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kUint16: return putCells<uint16_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kInt32: return putCells<int32_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kUint32: return putCells<uint32_t>(at, segment.data, segment.count, segment.stride);
    case halblocks::kBoolean: return putCells<bool>(at, segment.data, segment.count, segment.stride);
    default:
        for (uint32_t i = 0; i < segment.count; ++i) at = copy(at, ",?");
        return at;
    }
}

void SignalLog::csvRow(int64_t step, OutputBuffer& out) const {
    char* at = out.reserve(firstReserve_);
    at = putStep(at, step);
    if (stepSize_) {
        *at++ = ',';
        at = std::to_chars(at, at + kCellChars, static_cast<double>(step) * *stepSize_, std::chars_format::general, 15).ptr;
    }
    for (const Segment& segment : segments_) {
        if (segment.reserve != 0) {
            out.commit(at);
            at = out.reserve(segment.reserve);
        }
        Memo* const memo = segment.memo < 0 ? nullptr : &memos_[static_cast<size_t>(segment.memo)];
        const bool looked = memo != nullptr && memo->rest == 0;
        if (looked && memo->length != kNoText && std::memcmp(segment.data, memo->values, memo->valueBytes) == 0) {
            std::memcpy(at, memo->text, memo->length);
            at += memo->length;
            memo->misses = 0;
            continue;
        }
        char* const text = at;
        at = putSegment(at, segment);
        if (looked) {
            memo->length = static_cast<uint32_t>(at - text);
            std::memcpy(memo->text, text, memo->length);
            std::memcpy(memo->values, segment.data, memo->valueBytes);
            // Changed twice running: likely to change every row, so the next rows format it
            // without the compare and the copies; it is looked at again after them.
            if (++memo->misses >= kMissesBeforeRest) memo->rest = kRestRows;
        } else if (memo != nullptr) {
            --memo->rest;
        }
    }
    *at++ = '\n';
    out.commit(at);
}

std::string SignalLog::tableHeader() const {
    return fmt::format("{:>6}  {:<{}}  {:<{}}  {}\n", "step", "signal", nameWidth_, "type", typeWidth_, "value");
}

void SignalLog::tableRows(int64_t step, OutputBuffer& out) const {
    for (size_t c = 0; c < signals_.size(); ++c) {
        const LoggedSignal& signal = signals_[c];
        const std::string& type = typeNames_[c];
        char* at = out.reserve(kCellChars + nameWidth_ + typeWidth_ + 8);
        if (c == 0) {
            char number[kCellChars];
            const size_t digits = static_cast<size_t>(put(number, step) - number);
            at = pad(at, digits, 6);
            at = copy(at, std::string_view(number, digits));
        } else {
            at = pad(at, 0, 6);
        }
        at = copy(at, "  ");
        at = copy(at, signal.name);
        at = pad(at, signal.name.size(), nameWidth_);
        at = copy(at, "  ");
        at = copy(at, type);
        at = pad(at, type.size(), typeWidth_);
        at = copy(at, "  ");
        out.commit(at);
        tableValue(signal, out);
        at = out.reserve(1);
        *at++ = '\n';
        out.commit(at);
    }
}

// Values separated by spaces; a run of four or more equal values is written once as v*n.
// A byte vector that starts with printable text also shows that text.
void SignalLog::tableValue(const LoggedSignal& signal, OutputBuffer& out) const {
    auto writeRange = [&](const std::byte* first, size_t count, int32_t type) {
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(type));
        size_t i = 0;
        while (i < count) {
            const std::byte* value = first + i * size;
            size_t run = 1;
            while (i + run < count && std::memcmp(value, value + run * size, size) == 0) ++run;
            char* at = out.reserve(2 * kCellChars);
            if (i > 0) *at++ = ' ';
            at = formatCell(at, value, type);
            if (run >= 4) {
                *at++ = '*';
                at = put(at, run);
                i += run;
            } else {
                ++i;
            }
            out.commit(at);
        }
    };

    if (signal.bus != nullptr) {
        bool firstElement = true;
        for (int32_t k = 0; k < signal.width; ++k) {
            const std::byte* base = signal.data + static_cast<size_t>(k) * static_cast<size_t>(signal.bus->size);
            for (const BusElement& e : signal.bus->elements) {
                char* at = out.reserve(e.name.size() + 4);
                if (!firstElement) *at++ = ' ';
                firstElement = false;
                at = copy(at, e.name);
                *at++ = '=';
                if (e.count > 1) *at++ = '[';
                out.commit(at);
                writeRange(base + e.offset, static_cast<size_t>(e.count), e.type);
                if (e.count > 1) {
                    at = out.reserve(1);
                    *at++ = ']';
                    out.commit(at);
                }
            }
        }
        return;
    }
    const auto count = static_cast<size_t>(signal.width);
    writeRange(signal.data, count, signal.type);

    if (signal.type != halblocks::kUint8 || count < 2) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(signal.data);
    size_t length = 0;
    bool printable = true;
    for (; length < count; ++length) {
        const unsigned char c = bytes[length];
        if (c == 0) break;
        printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\t');
    }
    if (length == 0 || !printable) return;
    char* at = out.reserve(3);
    at = copy(at, "  \"");
    out.commit(at);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(bytes[i]);
        at = out.reserve(3);
        if (c == '\t') {
            at = copy(at, "\\t");
        } else {
            if (c == '"' || c == '\\') *at++ = '\\';
            *at++ = c;
        }
        out.commit(at);
    }
    at = out.reserve(1);
    *at++ = '"';
    out.commit(at);
}

}  // namespace halhost
