/*
 * Reads a CSV recording and turns its columns into the bytes that drive a model's input ports. The
 * text is split into cells once, the columns that order the rows are checked, and the table is
 * then handed out as shared and const, so later calls only read it. Encoding a port first settles
 * which column feeds each of its elements, then converts that column row by row into one block of
 * bytes per row, paired with the step at which each row starts. Bad input ends in an InputError,
 * in most cases naming the file, line and column.
 */
#include "halhost/recorded_input.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"
#include "halhost/stimulus.hpp"

namespace halhost {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// How far off a step a time may be and still count as on it: a billionth of a step, and what
// writing the time with 15 significant digits (the CSV's time column) moves it by, which grows
// with the step count: 10000.0333333334 is step 600002 of 0.0166666666666667 s.  Held below half a
// step, so that no time is taken for a step it is nearer the other side of.
double onStepSlack(double steps) { return std::min(1e-9 + std::fabs(steps) * 1e-14, 0.4); }

}  // namespace

// Gives the first step at or after the time. With steps of 0.1 s, 0.25 s is 2.5 steps and gives 3.
// A time of 0.30000000000000004 s divides to slightly more than 3; the slack is taken off before
// rounding up, so it gives 3 and not 4.
int64_t stepAtTime(double seconds, double stepSize) {
    const double exact = seconds / stepSize;
    const double steps = std::ceil(exact - onStepSlack(exact));
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // at step 0 along with negative times.
    if (!(steps > 0)) return 0;
    // Converting a double beyond the int64_t range is undefined behaviour, so huge counts are
    // capped before the cast; 9e18 lies just below the type's limit of about 9.22e18.
    if (steps >= 9e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(steps);
}

// Counts the steps from time 0 up to and including the stop time, hence the + 1: a stop time of 1
// s with steps of 0.1 s gives 11, steps 0 to 10, and a stop time of 0 still gives 1. The slack is
// added here, because rounding goes down: a quotient just under a whole number must not lose its
// last step.
int64_t stepsUntil(double stopTime, double stepSize) {
    const double exact = stopTime / stepSize;
    const double steps = std::floor(exact + onStepSlack(exact)) + 1;
    if (steps >= 9e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(steps);
}

// ---- CsvTable ----

std::shared_ptr<const CsvTable> CsvTable::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(fmt::format("cannot read the CSV file '{}': {}: check the path", path, std::strerror(errno)));
    }
    // A directory opens and reads as no bytes: it would be refused as an empty file.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw InputError(fmt::format("the CSV file '{}' is a directory: name a file in it", path));
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) throw InputError(fmt::format("cannot read the CSV file '{}': check the file", path));
    return parse(text.str(), path);
}

std::string CsvTable::place(int line, std::string_view column) const {
    if (column.empty()) return fmt::format("{}: line {}", path_, line);
    return fmt::format("{}: line {}, column {}", path_, line, column);
}

// The header may not repeat a name, so the first match is the only one.
std::optional<size_t> CsvTable::find(std::string_view name) const {
    for (size_t c = 0; c < names_.size(); ++c) {
        if (names_[c] == name) return c;
    }
    return std::nullopt;
}

// Cells lie end to end in one string, row after row, and cellEnds_ holds where each one stops; a
// cell begins where the one before it ended. With two columns and the rows "1,20" and "3,4", the
// text is "12034" and the ends are 1, 3, 4, 5, so row 1 column 0 is entry 2, from 3 to 4: "3".
// Indexes are not checked, and the view points into the table, so it must not outlive it.
std::string_view CsvTable::cell(size_t row, size_t column) const {
    const size_t at = row * names_.size() + column;
    const size_t begin = at == 0 ? 0 : cellEnds_[at - 1];
    return std::string_view(text_).substr(begin, cellEnds_[at] - begin);
}

// Lines split at '\n' (a '\r' before it is dropped), cells at ','; a cell in double quotes may
// hold commas and "" for a quote; spaces around a cell are dropped; empty lines are skipped.
std::shared_ptr<const CsvTable> CsvTable::parse(std::string_view text, const std::string& path) {
    std::shared_ptr<CsvTable> table(new CsvTable());
    table->path_ = path;
    // A UTF-8 byte order mark would otherwise become part of the first column's name, and looking
    // that name up would fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Always throws. The code after each call relies on that and goes on as if the check had
    // passed.
    const auto fail = [&](int line, const std::string& what) {
        throw InputError(printableText(fmt::format("{}: {}", table->place(line, ""), what)));
    };

    std::vector<std::string> cells;
    int lineNumber = 0;
    bool header = true;
    while (!text.empty()) {
        // Counted before blank lines are skipped, so messages give the line number an editor
        // shows.
        ++lineNumber;
        const size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (trim(line).empty()) continue;

        cells.clear();
        size_t at = 0;
        while (true) {
            std::string value;
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            if (at < line.size() && line[at] == '"') {
                ++at;
                while (true) {
                    // The text is cut into lines before cells are read, so a quoted cell cannot
                    // run over a line break.
                    if (at >= line.size()) fail(lineNumber, "a quoted cell is not closed: end it with '\"'");
                    if (line[at] == '"') {
                        // A doubled quote stands for one: "a""b" in quotes yields a"b. A single
                        // quote closes the cell.
                        if (at + 1 < line.size() && line[at + 1] == '"') {
                            value += '"';
                            at += 2;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    value += line[at++];
                }
                while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
                if (at < line.size() && line[at] != ',') fail(lineNumber, "text after a quoted cell: put a ',' after it");
            } else {
                // A cell that does not start with a quote runs to the next comma, and a quote
                // further inside it is an ordinary character.
                const size_t comma = line.find(',', at);
                value = trim(line.substr(at, comma == std::string_view::npos ? line.size() - at : comma - at));
                at = comma == std::string_view::npos ? line.size() : comma;
            }
            cells.push_back(std::move(value));
            // Tested before stepping over the comma, so a trailing comma counts: "1,2," gives
            // three cells, the last one empty.
            if (at >= line.size()) break;
            ++at;  // the comma
        }

        if (header) {
            header = false;
            for (size_t c = 0; c < cells.size(); ++c) {
                if (cells[c].empty()) fail(lineNumber, fmt::format("column {} of the header has no name: name every column", c + 1));
                // Lookup by name needs unique names; a second column of the same name could never
                // be found.
                for (size_t prior = 0; prior < c; ++prior) {
                    if (cells[prior] == cells[c]) {
                        fail(lineNumber, fmt::format("column {} appears twice in the header: keep one", cells[c]));
                    }
                }
            }
            table->names_ = cells;
            continue;
        }
        // cell() computes a position as row times column count plus column, which holds only if
        // every row has exactly as many cells as the header.
        if (cells.size() != table->names_.size()) {
            fail(lineNumber, fmt::format("{} cell(s) but the header has {} column(s): give one cell per column",
                                         cells.size(), table->names_.size()));
        }
        for (const auto& c : cells) {
            table->text_ += c;
            table->cellEnds_.push_back(table->text_.size());
        }
        table->lines_.push_back(lineNumber);
    }
    // Still set only if no line held anything but blanks.
    if (header) fail(1, "the file is empty: it needs a header of column names and one row per step");
    if (table->lines_.empty()) fail(lineNumber, "the file has a header but no rows: give one row per step");
    // Runs last because it reads the first row's cells and line number, so there must be at least
    // one row.
    table->index();
    return table;
}

// Finds and checks the columns that index the rows.
void CsvTable::index() {
    // SIZE_MAX marks an ordering column that the file does not have.
    step_ = find("step").value_or(SIZE_MAX);
    time_ = find("time").value_or(SIZE_MAX);
    run_ = find("run").value_or(SIZE_MAX);
    bool signals = false;
    for (size_t c = 0; c < names_.size(); ++c) signals = signals || isSignal(c);
    if (!signals) throw InputError(fmt::format("{}: the file has no signal column: name input ports in its header", place(1, "")));

    const auto fail = [&](size_t row, size_t column, const std::string& what) {
        throw InputError(printableText(fmt::format("{}: {}", place(lines_[row], names_[column]), what)));
    };
    for (size_t r = 0; r < rows(); ++r) {
        // Runs are compared as text with the first row's, so "1" and "01" count as two different
        // runs.
        if (run_ != SIZE_MAX && cell(r, run_) != cell(0, run_)) {
            fail(r, run_, fmt::format("the file holds more than one run (run {} from line {}, run {} here): a recording "
                                      "drives one run, keep the rows of one",
                                      cell(0, run_), lines_[0], cell(r, run_)));
        }
        if (step_ != SIZE_MAX) {
            const std::string_view text = cell(r, step_);
            int64_t step = -1;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), step);
            // The whole cell must be consumed: "3.0" stops at the point and is refused, as is a
            // number too large for int64_t.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || step < 0) {
                fail(r, step_, fmt::format("'{}' is not a step: give a whole number of 0 or more", text));
            }
            if (r == 0 && step != 0) fail(r, step_, fmt::format("the first row is step {}: rows start at step 0", step));
            // Steps must rise but may skip: 0, 5, 9 is accepted. The last entry of steps_ is the
            // row before, since each earlier row either added its step or threw.
            if (r > 0 && step <= steps_.back()) {
                fail(r, step_, fmt::format("step {} does not follow step {}: give rows in rising order", step, steps_.back()));
            }
            steps_.push_back(step);
        }
        if (time_ != SIZE_MAX) {
            const std::string_view text = cell(r, time_);
            bool outOfRange = false;
            const std::optional<double> seconds = readDecimal<double>(text, outOfRange);
            // NaN has to be stopped here, as it would pass the rising-order test below, where
            // comparing with it is false.
            if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
                fail(r, time_, fmt::format("'{}' is not a time: give seconds, a number of 0 or more", text));
            }
            if (r == 0 && *seconds != 0) fail(r, time_, fmt::format("the first row is at time {}: rows start at time 0", text));
            if (r > 0 && *seconds <= times_.back()) {
                fail(r, time_, fmt::format("time {} does not follow {}: give rows in rising order", text, times_.back()));
            }
            times_.push_back(*seconds);
        }
    }
}

// Gives the step at which each row starts. Times win when the step size is known, then the step
// column, and with neither column the row number serves. Starts never fall, but times closer than
// a step can share one: at 0.1 s per step, the times 0, 0.01 and 0.02 give 0, 1, 1.
std::vector<int64_t> CsvTable::rowSteps(std::optional<double> stepSize) const {
    std::vector<int64_t> starts(rows());
    if (time_ != SIZE_MAX && stepSize) {
        for (size_t r = 0; r < rows(); ++r) starts[r] = stepAtTime(times_[r], *stepSize);
    } else if (step_ != SIZE_MAX) {
        starts = steps_;
    } else if (time_ != SIZE_MAX) {
        throw InputError(fmt::format("{}: the rows go by time but the model has no step_size: add step_size: SECONDS to "
                                     "the model, or a step column to the file",
                                     place(1, "time")));
    } else {
        for (size_t r = 0; r < rows(); ++r) starts[r] = static_cast<int64_t>(r);
    }
    return starts;
}

// ---- a port's values ----

namespace {

// A column NAME drives every element of the port: a column NAME[i] beside it names element i
// again, and which of the two drives it would be a guess.
void refuseElementBesideWhole(const CsvTable& table, const std::string& name, const std::string& what, int32_t i) {
    const std::optional<size_t> whole = table.find(name);
    const std::optional<size_t> element = table.find(fmt::format("{}[{}]", name, i));
    // No clash unless both columns exist, and a whole column that orders the rows drives no
    // element.
    if (!whole || !element || !table.isSignal(*whole)) return;
    // The message is placed at whichever of the two comes later in the header, as the one that
    // repeats.
    const size_t later = std::max(*whole, *element);
    const size_t earlier = std::min(*whole, *element);
    throw InputError(printableText(fmt::format(
        "{}: column {} names input element {}[{}], which column {} already names ({} gives every element of {}): keep "
        "one of the two",
        table.place(1, table.name(later)), table.name(later), what, i, table.name(earlier), name, what)));
}

// Ties one scalar element of a port to the column that feeds it; the type decides how the cell's
// text is encoded.
struct ElementColumn {
    size_t column;
    int32_t type;
    size_t offset;  // within one row's bytes
};

}  // namespace

// Infers a port's width from the header by counting NAME[0], NAME[1] and so on up to the first
// gap: with [0], [1] and [3] it is 2. A result of 0 means the file does not settle the width:
// there is no table, no NAME[0], or a single column NAME, which fits any width.
int32_t recordedWidth(const RecordedSource& source, const std::string& what) {
    if (!source.table) return 0;
    const std::string& name = source.column.empty() ? what : source.column;
    if (source.table->find(name)) {
        // Before the width is known: a width left open would hide the two spellings.
        refuseElementBesideWhole(*source.table, name, what, 0);
        return 0;
    }
    int32_t width = 0;
    while (source.table->find(fmt::format("{}[{}]", name, width))) ++width;
    return width;
}

// Builds stepBytes bytes for each row. The caller must make stepBytes large enough for every
// element's offset plus size, and give used one entry per table column; entries are only ever set
// here, so one vector can gather the columns used by several ports.
RecordedValues encodeRecorded(const RecordedSource& source, const BusRegistry& buses, int32_t type, int32_t width,
                              size_t stepBytes, std::optional<double> stepSize, const std::string& what,
                              std::vector<bool>& used) {
    if (!source.table) throw InputError(fmt::format("{}: the CSV file '{}' was not loaded", what, source.path));
    const CsvTable& table = *source.table;
    const std::string& name = source.column.empty() ? what : source.column;
    const BusType* bus = buses.byId(type);

    std::vector<ElementColumn> columns;
    auto need = [&](const std::string& column, int32_t elementType, size_t offset) {
        const std::optional<size_t> c = table.find(column);
        // Tested apart from a missing column, so that a port named like an ordering column gets a
        // message that explains the clash.
        if (c && !table.isSignal(*c)) {
            throw InputError(printableText(fmt::format("{}: the column {} orders the rows, it is no signal: name another "
                                                       "for {}",
                                                       table.place(1, column), column, what)));
        }
        if (!c) {
            throw InputError(printableText(fmt::format("{}: no column {} for {} ({} wide): add the column, or name "
                                                       "another with column:",
                                                       table.place(1, column), column, what, width)));
        }
        columns.push_back({*c, elementType, offset});
    };
    if (bus != nullptr) {
        for (int32_t k = 0; k < width; ++k) {
            for (const BusElement& e : bus->elements) {
                const auto size = static_cast<size_t>(halblocks::builtinTypeSize(e.type));
                // Indexes in the header run on across the buses of an array: for an element of
                // count 3, item 2 of bus 1 is column NAME.ELEMENT[5], while its bytes lie one bus
                // size further on, at the element's offset plus two items.
                for (int32_t j = 0; j < e.count; ++j) {
                    need(fmt::format("{}.{}[{}]", name, e.name, k * e.count + j), e.type,
                         static_cast<size_t>(k) * bus->size + static_cast<size_t>(e.offset) + static_cast<size_t>(j) * size);
                }
            }
        }
    } else {
        const auto size = static_cast<size_t>(halblocks::builtinTypeSize(type));
        const std::optional<size_t> whole = table.find(name);
        if (whole && table.isSignal(*whole)) {
            for (int32_t i = 0; i < width; ++i) refuseElementBesideWhole(table, name, what, i);
            // One column feeds every element, so each row's value is repeated across the width.
            for (int32_t i = 0; i < width; ++i) columns.push_back({*whole, type, static_cast<size_t>(i) * size});
        } else {
            // Neither NAME nor NAME[0]: name the column as it was asked for.
            if (!table.find(name + "[0]")) need(name, type, 0);
            // Reached only when NAME[0] exists, so a file with too few columns is refused with the
            // first missing index.
            for (int32_t i = 0; i < width; ++i) need(fmt::format("{}[{}]", name, i), type, static_cast<size_t>(i) * size);
        }
    }

    RecordedValues values;
    values.starts = table.rowSteps(stepSize);
    // Zeroed first, so bytes that no element covers, such as padding inside a bus, have a fixed
    // value.
    values.bytes.assign(stepBytes * table.rows(), std::byte{0});
    for (const ElementColumn& element : columns) {
        used[element.column] = true;
        const std::string typeText(halblocks::kBuiltinTypeNames[element.type]);
        for (size_t r = 0; r < table.rows(); ++r) {
            const std::string_view text = table.cell(r, element.column);
            std::byte* at = values.bytes.data() + r * stepBytes + element.offset;
            const auto refuse = [&](const std::string& why) {
                throw InputError(printableText(fmt::format("{}: {}", table.place(table.line(r), table.name(element.column)), why)));
            };
            if (text.empty()) refuse(fmt::format("the cell is empty: give a number ({} takes {})", what, typeText));
            bool outOfRange = false;
            bool stored = false;
            // Going through double first would round twice and could end on a neighbouring single.
            if (element.type == halblocks::kSingle) {
                // Read as a single: the shortest text of a single gives back the same single.
                const std::optional<float> value = readDecimal<float>(text, outOfRange);
                if (value) {
                    // Copied bytewise because an element's place in the buffer need not be aligned
                    // for its type.
                    std::memcpy(at, &*value, sizeof *value);
                    stored = true;
                }
            } else {
                const std::optional<double> value = readDecimal<double>(text, outOfRange);
                if (value) {
                    stored = storeNumber(*value, element.type, at);
                    // The text was a valid number, so a failure to store it is reported as a range
                    // error.
                    outOfRange = !stored;
                }
            }
            // Comes before the test of stored, which is also false for a value out of range and
            // would call it not a number.
            if (outOfRange) {
                refuse(fmt::format("{} is out of range for {} ({}: {}): give a value in range", text, what, typeText,
                                   typeRangeText(element.type)));
            }
            if (!stored) refuse(fmt::format("'{}' is not a number: write a decimal number ({} takes {})", text, what, typeText));
        }
    }
    return values;
}

}  // namespace halhost
