// Streams a run's logged signals, one step at a time, as CSV or as a readable table.
// Rows are never held: each is formatted (numbers with std::to_chars) straight into the
// output's own buffer, which is written out when full, so a step allocates nothing.
//
// CSV: a header `step,<instance>.<port>[<i>]` (bus elements `<instance>.<port>.<element>[<i>]`)
// and one row per step; integers as integers, booleans 0/1, single and double in their
// shortest round-trip form.  With a step size, a `time` column follows `step`: step times the
// step size, to 15 significant digits (so 3 x 0.1 reads 0.3).
#pragma once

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

    std::string csvHeader() const;
    void csvRow(int64_t step, OutputBuffer& out) const;

    // Header line of the table, then one line per signal and step.
    std::string tableHeader() const;
    void tableRows(int64_t step, OutputBuffer& out) const;

    size_t columnCount() const { return cells_.size(); }

private:
    struct Cell {
        const std::byte* data;
        int32_t type;
    };
    struct Column {  // one logged signal in the table
        std::string name;
        std::string type;
        size_t firstCell = 0;
        size_t cellCount = 0;
        const BusType* bus = nullptr;
        int32_t width = 0;
    };

    void tableValue(const Column& column, OutputBuffer& out) const;

    std::vector<LoggedSignal> signals_;
    std::optional<double> stepSize_;
    std::vector<Cell> cells_;
    std::vector<std::string> headers_;
    std::vector<Column> columns_;
    size_t nameWidth_ = 6;
    size_t typeWidth_ = 4;
};

}  // namespace halhost
