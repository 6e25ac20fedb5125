#include "halhost/signal_log.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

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

}  // namespace

// ---- SignalLog ----

SignalLog::SignalLog(std::vector<LoggedSignal> signals, std::optional<double> stepSize)
    : signals_(std::move(signals)), stepSize_(stepSize) {
    for (const LoggedSignal& s : signals_) {
        Column column;
        column.name = s.name;
        column.firstCell = cells_.size();
        column.bus = s.bus;
        column.width = s.width;
        if (s.bus != nullptr) {
            column.type = s.width == 1 ? s.bus->name : fmt::format("{}[{}]", s.bus->name, s.width);
            for (int32_t k = 0; k < s.width; ++k) {
                const std::byte* base = s.data + static_cast<size_t>(k) * static_cast<size_t>(s.bus->size);
                for (const BusElement& e : s.bus->elements) {
                    const auto size = static_cast<size_t>(halblocks::builtinTypeSize(e.type));
                    for (int32_t j = 0; j < e.count; ++j) {
                        cells_.push_back({base + static_cast<size_t>(e.offset) + static_cast<size_t>(j) * size, e.type});
                        headers_.push_back(fmt::format("{}.{}[{}]", s.name, e.name, k * e.count + j));
                    }
                }
            }
        } else {
            const std::string typeText(halblocks::kBuiltinTypeNames[s.type]);
            column.type = s.width == 1 ? typeText : fmt::format("{}[{}]", typeText, s.width);
            const auto size = static_cast<size_t>(halblocks::builtinTypeSize(s.type));
            for (int32_t i = 0; i < s.width; ++i) {
                cells_.push_back({s.data + static_cast<size_t>(i) * size, s.type});
                headers_.push_back(fmt::format("{}[{}]", s.name, i));
            }
        }
        column.cellCount = cells_.size() - column.firstCell;
        nameWidth_ = std::max(nameWidth_, column.name.size());
        typeWidth_ = std::max(typeWidth_, column.type.size());
        columns_.push_back(std::move(column));
    }
}

std::string SignalLog::csvHeader() const {
    std::string header = stepSize_ ? "step,time" : "step";
    for (const auto& h : headers_) header += "," + h;
    return header + "\n";
}

void SignalLog::csvRow(int64_t step, OutputBuffer& out) const {
    char* at = out.reserve(2 * kCellChars + 1);
    at = put(at, step);
    if (stepSize_) {
        *at++ = ',';
        at = std::to_chars(at, at + kCellChars, static_cast<double>(step) * *stepSize_, std::chars_format::general, 15).ptr;
    }
    out.commit(at);
    for (const Cell& cell : cells_) {
        at = out.reserve(kCellChars + 1);
        *at++ = ',';
        out.commit(formatCell(at, cell.data, cell.type));
    }
    at = out.reserve(1);
    *at++ = '\n';
    out.commit(at);
}

std::string SignalLog::tableHeader() const {
    return fmt::format("{:>6}  {:<{}}  {:<{}}  {}\n", "step", "signal", nameWidth_, "type", typeWidth_, "value");
}

void SignalLog::tableRows(int64_t step, OutputBuffer& out) const {
    bool first = true;
    for (const Column& column : columns_) {
        char* at = out.reserve(kCellChars + nameWidth_ + typeWidth_ + 8);
        if (first) {
            char number[kCellChars];
            const size_t digits = static_cast<size_t>(put(number, step) - number);
            at = pad(at, digits, 6);
            at = copy(at, std::string_view(number, digits));
        } else {
            at = pad(at, 0, 6);
        }
        first = false;
        at = copy(at, "  ");
        at = copy(at, column.name);
        at = pad(at, column.name.size(), nameWidth_);
        at = copy(at, "  ");
        at = copy(at, column.type);
        at = pad(at, column.type.size(), typeWidth_);
        at = copy(at, "  ");
        out.commit(at);
        tableValue(column, out);
        at = out.reserve(1);
        *at++ = '\n';
        out.commit(at);
    }
}

// Values separated by spaces; a run of four or more equal values is written once as v*n.
// A byte vector that starts with printable text also shows that text.
void SignalLog::tableValue(const Column& column, OutputBuffer& out) const {
    auto writeRange = [&](size_t from, size_t count) {
        const int32_t type = cells_[from].type;
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(type));
        size_t i = 0;
        while (i < count) {
            size_t run = 1;
            while (i + run < count && std::memcmp(cells_[from + i].data, cells_[from + i + run].data, size) == 0) ++run;
            char* at = out.reserve(2 * kCellChars);
            if (i > 0) *at++ = ' ';
            at = formatCell(at, cells_[from + i].data, type);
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

    if (column.bus != nullptr) {
        size_t cell = column.firstCell;
        bool firstElement = true;
        for (int32_t k = 0; k < column.width; ++k) {
            for (const BusElement& e : column.bus->elements) {
                char* at = out.reserve(e.name.size() + 4);
                if (!firstElement) *at++ = ' ';
                firstElement = false;
                at = copy(at, e.name);
                *at++ = '=';
                if (e.count > 1) *at++ = '[';
                out.commit(at);
                writeRange(cell, static_cast<size_t>(e.count));
                cell += static_cast<size_t>(e.count);
                if (e.count > 1) {
                    at = out.reserve(1);
                    *at++ = ']';
                    out.commit(at);
                }
            }
        }
        return;
    }
    writeRange(column.firstCell, column.cellCount);

    if (cells_[column.firstCell].type != halblocks::kUint8 || column.cellCount < 2) return;
    size_t length = 0;
    bool printable = true;
    for (; length < column.cellCount; ++length) {
        const auto c = static_cast<unsigned char>(*cells_[column.firstCell + length].data);
        if (c == 0) break;
        printable = printable && ((c >= 0x20 && c < 0x7f) || c == '\t');
    }
    if (length == 0 || !printable) return;
    char* at = out.reserve(3);
    at = copy(at, "  \"");
    out.commit(at);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char>(*cells_[column.firstCell + i].data);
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
