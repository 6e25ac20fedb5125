// Streams a run's logged signals, one step at a time, as CSV or as a readable table.
// Rows are never held: each is formatted (numbers with std::to_chars) straight into the
// output's own buffer, which is written out when full, so a step allocates nothing.  The text
// of a run of values that held since the last row is copied from that row's, not made again.
//
// CSV: a header `step,<instance>.<port>[<i>]` (bus elements `<instance>.<port>.<element>[<i>]`)
// and one row per step; integers as integers, booleans 0/1, single and double in their
// shortest round-trip form.  With a step size, a `time` column follows `step`: step times the
// step size, to 15 significant digits (so 3 x 0.1 reads 0.3).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halhost/output_file.hpp"
#include "halhost/simulation.hpp"

namespace halhost {

class SignalLog {
public:
    explicit SignalLog(std::vector<LoggedSignal> signals, std::optional<double> stepSize = std::nullopt);

    // Made when asked for, from the logged signals alone.
    std::string csvHeader() const;
    // The built-in data type of each value column of the CSV, in the header's order.
    std::vector<int32_t> csvColumnTypes() const;
    void csvRow(int64_t step, OutputBuffer& out) const;

    // Header line of the table, then one line per signal and step.
    std::string tableHeader() const;
    void tableRows(int64_t step, OutputBuffer& out) const;

    // The CSV's value columns (every logged element), step and time not counted.
    size_t columnCount() const { return cellCount_; }

private:
    // Adjacent elements of one type at one stride, formatted by one loop.  Decided before the
    // first step: a row is a walk over these, with one buffer reservation per group of them.
    struct Segment {
        const std::byte* data;
        uint32_t count;
        uint32_t stride;
        int32_t type;
        uint32_t reserve;  // bytes to reserve before this segment; 0 when an earlier one covered it
        int32_t memo;      // its text kept in memos_[memo], or -1: formatted every row
    };
    // A segment's last text and the bytes it was made from: while they stay the same, a row
    // copies the text instead of formatting every value again.  A signal that holds still
    // (most of a model's, most of the time) costs a compare and a copy.  A cache, hence mutable.
    struct Memo {
        std::byte* values;     // the segment's bytes when `text` was made
        char* text;
        uint32_t valueBytes;
        uint32_t length;       // of `text`; kNoText until a row made it
        uint32_t misses;       // rows running in which the values had changed
        uint32_t rest;         // rows still to be formatted without a look at the memo
    };
    static constexpr uint32_t kNoText = UINT32_MAX;
    void addSegment(const std::byte* data, size_t count, size_t stride, int32_t type);
    void addMemos();
    char* putSegment(char* at, const Segment& segment) const;
    void tableValue(const LoggedSignal& signal, OutputBuffer& out) const;

    // The step column: a row's step is nearly always the last row's plus one, so its text is
    // the last one counted up a digit, not formatted anew.  A cache, hence mutable.  The text
    // is kept as three words and counted up in registers: a byte stored into it and read back
    // in a wider load a few nanoseconds later would wait for the store to reach the cache.
    char* putStep(char* at, int64_t step) const;
    void recountStep(int64_t step) const;  // a carry past the last digit, or another step
    // Word by word, also when stored: the compiler would read two words as one 16-byte load,
    // which cannot take them from two 8-byte stores still on their way.  Relaxed atomic
    // accesses are plain moves it does not merge.
    std::atomic_ref<uint64_t> stepWord(size_t i) const { return std::atomic_ref<uint64_t>(stepWords_[i]); }
    static constexpr size_t kStepTextBytes = 24;  // copied whole: a row's head has room for it
    mutable uint64_t stepWords_[3] = {};          // the text's bytes, in memory order
    mutable size_t stepLength_ = 0;
    mutable int64_t textStep_ = -2;  // the step stepWords_ holds; none yet
    // Where the text's last digit is: nine times in ten the count-up touches that byte alone.
    mutable uint32_t lastDigitWord_ = 0;
    mutable uint32_t lastDigitShift_ = 0;

    std::vector<LoggedSignal> signals_;
    std::optional<double> stepSize_;
    std::vector<Segment> segments_;
    mutable std::vector<Memo> memos_;
    std::unique_ptr<std::byte[]> memoStore_;  // every memo's values and text
    size_t cellCount_ = 0;
    uint32_t firstReserve_ = 0;        // step, time and the first group of segments
    std::vector<std::string> typeNames_;  // per signal, for the table
    size_t nameWidth_ = 6;
    size_t typeWidth_ = 4;
};

}  // namespace halhost
