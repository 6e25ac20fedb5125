// Recorded inputs: a CSV file of signals (the form `halsim run --csv` writes) that drives input
// ports, and the step/time arithmetic of a model with a step size.
//
// The file is read whole before a run into flat arrays (the header's names, every cell's text,
// the step each row starts at); a port's values are then encoded once into its bytes, one block
// per row, so a step only copies.  Cells stay text until the port's type is known: a single is
// read as a single and an integer exactly.
//
// Columns `step`, `time` and `run` index the rows; every other column is a signal.  Rows go by
// `time` (sample and hold) when there is a time column and the model has a step size, else by
// `step` (a row holds until the next one), else row i is step i.  Both rise from 0.  A `run`
// column must hold one value: a file of several runs is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/model.hpp"

namespace halhost {

class CsvTable {
public:
    // Throws InputError naming the file, the line and the column of the first fault.
    static std::shared_ptr<const CsvTable> load(const std::string& path);
    static std::shared_ptr<const CsvTable> parse(std::string_view text, const std::string& path);

    const std::string& path() const { return path_; }
    size_t rows() const { return lines_.size(); }
    size_t columns() const { return names_.size(); }
    const std::string& name(size_t column) const { return names_[column]; }
    std::optional<size_t> find(std::string_view name) const;
    bool isSignal(size_t column) const { return column != step_ && column != time_ && column != run_; }
    std::string_view cell(size_t row, size_t column) const;
    int line(size_t row) const { return lines_[row]; }
    // "rec.csv: line 5, column fs.in0[1]" (line 1 is the header).
    std::string place(int line, std::string_view column) const;

    // The step each row starts at (rising; row 0 at step 0).  Throws InputError when the rows
    // go by time only and there is no step size.
    std::vector<int64_t> rowSteps(std::optional<double> stepSize) const;

private:
    CsvTable() = default;
    void index();

    std::string path_;
    std::vector<std::string> names_;
    std::string text_;               // every cell's text, one after the other
    std::vector<size_t> cellEnds_;   // row-major: cell (r, c) ends at cellEnds_[r * columns + c]
    std::vector<int> lines_;         // per row: its line in the file
    std::vector<double> times_;      // per row, with a time column
    std::vector<int64_t> steps_;     // per row, with a step column
    size_t step_ = SIZE_MAX;
    size_t time_ = SIZE_MAX;
    size_t run_ = SIZE_MAX;
};

// A port's values from a recording: one block of `stepBytes` per row, and the step each row
// starts at.
struct RecordedValues {
    std::vector<std::byte> bytes;
    std::vector<int64_t> starts;
};

// Encodes the recording's columns for one port named `what` ("fs.in0") of `type` (a built-in
// type or a bus) and `width`.  Marks each column it reads in `used` (one flag per column).
// Throws InputError naming the file, the line and the column.
RecordedValues encodeRecorded(const RecordedSource& source, const BusRegistry& buses, int32_t type, int32_t width,
                              size_t stepBytes, std::optional<double> stepSize, const std::string& what,
                              std::vector<bool>& used);

// The width the recording implies for a port: columns NAME[0] .. NAME[n-1] give n; a column
// NAME alone (every element) gives 0.
int32_t recordedWidth(const RecordedSource& source, const std::string& what);

// The first step at or after `seconds` (a time within a billionth of a step, or within what
// writing it with 15 significant digits moves it by, counts as reached).
int64_t stepAtTime(double seconds, double stepSize);
// The steps of a run from time 0 to `stopTime` inclusive: 0, h, 2h, ... <= stopTime (as reached above).
int64_t stepsUntil(double stopTime, double stepSize);

}  // namespace halhost
