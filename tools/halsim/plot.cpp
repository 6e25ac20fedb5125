#include "plot.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "external_tool.hpp"
#include "halblocks/data_types.hpp"
#include "halhost/host_error.hpp"

namespace halsim {
namespace {

constexpr int kWidth = 1100;
constexpr int kPanelHeight = 260;  // pixels; a panel grows when its legend needs more rows
constexpr size_t kMaxKeyRows = 48; // past these a legend lists how many more series there are
constexpr int kMaxPixels = 32767;  // the longest side of a cairo surface (pngcairo)
constexpr int64_t kMaxPngPixels = 100'000'000;  // some 400 MB for gnuplot to draw in
constexpr int kPanelFrame = 70;    // a panel's pixels besides its legend rows (tics, axis label)
constexpr int kTitleHeight = 40;
constexpr int kKeyWidth = 270;     // the right margin, where the legend goes
constexpr int kKeyRow = 17;        // one legend row, at 12 points
constexpr int kKeySample = 60;     // a legend entry's line sample and gaps
constexpr int kCharWidth = 7;      // an average character at 12 points
constexpr double kLeft = 0.09;     // the left margin, for the y tics and label
constexpr int kLeftFrame = 30;     // its pixels besides the tic labels (the axis name, gaps)
constexpr int kTicChar = 9;        // a tic label's character, as gnuplot reckons at 12 points
constexpr int kMaxLeft = 300;
constexpr size_t kPointsMarked = 60;  // up to this many points per series, each is marked
// Values from here on are drawn divided by a power of ten named on the axis: near the double's
// limit gnuplot's range and tic arithmetic overflows ("all points y value undefined").
constexpr double kScaledFrom = 1e300;
// Whole-number tics only while every whole number is a double (past it the values are rounded).
constexpr double kWholeTicsBelow = 9007199254740992.0;  // 2^53
constexpr std::string_view kNoFiniteValue = " (no finite value)";  // a legend entry's title, after the name
constexpr const char* kRunSignals = "the run's signals";  // how run --plot names what it draws
constexpr const char* kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b",
                                   "#e377c2", "#17becf", "#7f7f7f", "#bcbd22", "#000080", "#000000"};

struct Column {
    std::string name;   // "fs.out0[3]"
    std::string group;  // "fs.out0"
    size_t field = 0;   // its place in a CSV row
    bool integer = true;
    double low = 0.0, high = 0.0;  // finite values seen
    bool seen = false;
};

struct Group {
    std::string name;
    std::vector<size_t> columns;  // into the selected columns, in CSV order
};

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t begin = 0;
    for (;;) {
        const size_t comma = line.find(',', begin);
        fields.push_back(line.substr(begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin));
        if (comma == std::string_view::npos) return fields;
        begin = comma + 1;
    }
}

bool parseNumber(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

// "fs.out0[3]" -> "fs.out0": a port's (or a bus element's) elements form one group.
std::string groupOf(const std::string& column) {
    if (column.empty() || column.back() != ']') return column;
    const size_t open = column.rfind('[');
    if (open == std::string::npos || open + 2 > column.size() - 1) return column;
    const std::string_view index(column.data() + open + 1, column.size() - open - 2);
    if (!std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; })) return column;
    return column.substr(0, open);
}

// A pattern names a column or what holds it exactly (its instance "imu", its port "imu.out0",
// a bus element "imu.out0.x"), or matches the column or its group by glob.
bool selects(const std::string& pattern, const Column& column) {
    const std::string& name = column.name;
    if (name.size() > pattern.size() && name.compare(0, pattern.size(), pattern) == 0 &&
        (name[pattern.size()] == '.' || name[pattern.size()] == '[')) {
        return true;
    }
    if (pattern == name) return true;
    return fnmatch(pattern.c_str(), name.c_str(), 0) == 0 || fnmatch(pattern.c_str(), column.group.c_str(), 0) == 0;
}

// A gnuplot string: single-quoted, where nothing is expanded and '' is a quote.
std::string gnuplotString(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "''";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string listGroups(const std::vector<Column>& columns) {
    std::vector<std::string> groups;
    for (const auto& c : columns) {
        if (std::find(groups.begin(), groups.end(), c.group) == groups.end()) groups.push_back(c.group);
    }
    constexpr size_t kShown = 8;
    std::string text;
    for (size_t i = 0; i < groups.size() && i < kShown; ++i) text += (i ? ", " : "") + groups[i];
    if (groups.size() > kShown) text += fmt::format(" and {} more", groups.size() - kShown);
    return text;
}

struct CsvLayout {
    std::optional<size_t> run, time;
    size_t step = 0;
    size_t fields = 0;
    std::vector<Column> columns;  // the signals, in CSV order
};

CsvLayout readHeader(const std::string& header, const std::string& label) {
    CsvLayout layout;
    std::optional<size_t> step;
    const auto fields = splitFields(header);
    layout.fields = fields.size();
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name(fields[i]);
        if (name == "run") {
            layout.run = i;
        } else if (name == "step") {
            step = i;
        } else if (name == "time") {
            layout.time = i;
        } else {
            layout.columns.push_back({name, groupOf(name), i});
        }
    }
    if (!step) {
        throw halhost::InputError(
            fmt::format("{} has no 'step' column: plot a CSV that 'halsim run --csv' wrote", label));
    }
    layout.step = *step;
    if (layout.columns.empty()) throw halhost::InputError(fmt::format("{} logs no signal: nothing to plot", label));
    return layout;
}

std::vector<Column> selectColumns(const CsvLayout& layout, const PlotRequest& request) {
    if (request.signals.empty()) return layout.columns;
    std::vector<Column> chosen;
    for (const auto& pattern : request.signals) {
        bool matched = false;
        for (const auto& column : layout.columns) {
            if (!selects(pattern, column)) continue;
            matched = true;
            const bool known = std::any_of(chosen.begin(), chosen.end(),
                                           [&](const Column& c) { return c.field == column.field; });
            if (!known) chosen.push_back(column);
        }
        if (!matched) {
            throw halhost::InputError(fmt::format("--signals '{}' matches no signal of {}: its signals are {}", pattern,
                                                  request.csvLabel, listGroups(layout.columns)));
        }
    }
    // CSV order keeps a port's elements together however the patterns were written.
    std::sort(chosen.begin(), chosen.end(), [](const Column& a, const Column& b) { return a.field < b.field; });
    return chosen;
}

// What the data file holds: one block per run (gnuplot's `index`), x then the chosen columns.
struct PlotData {
    std::vector<std::string> runs;  // the run of each block; one empty name without a run column
    size_t rows = 0;
    double xLow = 0.0, xHigh = 0.0;
};

PlotData writeData(std::ifstream& in, const CsvLayout& layout, std::vector<Column>& columns,
                   const PlotRequest& request, TempFile& data) {
    PlotData result;
    std::vector<std::string> runsSeen;
    std::string line;
    std::string out;
    std::string currentRun;
    bool inBlock = false;
    const size_t x = layout.time.value_or(layout.step);
    for (size_t lineNo = 2; std::getline(in, line); ++lineNo) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto fields = splitFields(line);
        const std::string where = fmt::format("{}:{}", request.csvLabel, lineNo);
        if (fields.size() != layout.fields) {
            throw halhost::InputError(fmt::format("{}: {} fields where the header has {}: plot a CSV that "
                                                  "'halsim run --csv' wrote",
                                                  where, fields.size(), layout.fields));
        }
        auto number = [&](size_t field, const std::string& name) {
            double value = 0.0;
            if (!parseNumber(fields[field], value)) {
                throw halhost::InputError(fmt::format("{}: column '{}' holds '{}', not a number", where, name,
                                                      std::string(fields[field])));
            }
            return value;
        };
        // The run and the x axis place every point: nan or inf there has no place.
        auto place = [&](size_t field, const std::string& name) {
            const double value = number(field, name);
            if (!std::isfinite(value)) {
                throw halhost::InputError(fmt::format("{}: column '{}' holds '{}': plot a CSV whose {} values are "
                                                      "finite numbers",
                                                      where, name, std::string(fields[field]), name));
            }
            return value;
        };
        std::string run;
        if (layout.run) {
            const double r = place(*layout.run, "run");
            run = std::string(fields[*layout.run]);
            if (std::find(runsSeen.begin(), runsSeen.end(), run) == runsSeen.end()) {
                runsSeen.push_back(run);
            } else if (inBlock && run != currentRun && !request.run) {
                throw halhost::InputError(
                    fmt::format("{}: the rows of run {} are not together: plot a CSV that 'halsim run --csv' wrote",
                                where, run));
            }
            if (request.run && r != static_cast<double>(*request.run)) continue;
        }
        if (!inBlock || run != currentRun) {
            if (inBlock) out += "\n\n";
            result.runs.push_back(run);
            currentRun = run;
            inBlock = true;
        }
        if (layout.time) place(layout.step, "step");
        const double xValue = place(x, layout.time ? "time" : "step");
        result.xLow = result.rows == 0 ? xValue : std::min(result.xLow, xValue);
        result.xHigh = result.rows == 0 ? xValue : std::max(result.xHigh, xValue);
        out.append(fields[x]);
        for (auto& column : columns) {
            const double value = number(column.field, column.name);
            out += ' ';
            if (std::isfinite(value)) {
                out.append(fields[column.field]);
                if (value != std::floor(value)) column.integer = false;
                column.low = column.seen ? std::min(column.low, value) : value;
                column.high = column.seen ? std::max(column.high, value) : value;
                column.seen = true;
            } else {
                out += "NaN";
                column.integer = false;
            }
        }
        out += '\n';
        ++result.rows;
        if (out.size() > (size_t{1} << 20)) {
            data.write(out);
            out.clear();
        }
    }
    data.write(out);
    if (in.bad()) throw halhost::InputError(fmt::format("cannot read '{}': pick a readable CSV file", request.csvLabel));
    if (request.run && !layout.run) {
        throw halhost::InputError(
            fmt::format("--run {}: {} has no 'run' column (it holds one run): leave out --run", *request.run,
                        request.csvLabel));
    }
    if (request.run && result.rows == 0) {
        throw halhost::InputError(fmt::format("--run {}: {} has no such run; its runs are {}", *request.run,
                                              request.csvLabel,
                                              runsSeen.empty() ? "none" : runsSeen.front() + " to " + runsSeen.back()));
    }
    if (result.rows == 0) {
        throw halhost::InputError(fmt::format("{} has no rows: run the model for at least one step", request.csvLabel));
    }
    return result;
}

// Values at kScaledFrom and past it are drawn divided by 10^exponent; 0: as they are.
int scaleExponent(double largest) {
    return largest >= kScaledFrom ? static_cast<int>(std::floor(std::log10(largest))) : 0;
}

std::string scaledLabel(const std::string& label, int exponent) {
    return exponent == 0 ? label : fmt::format("{} (x 1e{})", label, exponent);
}

// A gnuplot `using` column: the field itself, or divided by the scale.
std::string usingField(size_t field, int exponent) {
    return exponent == 0 ? std::to_string(field) : fmt::format("(${}/1e{})", field, exponent);
}

struct GroupRange {
    bool seen = false;
    double low = 0.0, high = 0.0;
    double largest() const { return std::max(std::abs(low), std::abs(high)); }
};

GroupRange rangeOf(const std::vector<Column>& columns, const Group& group) {
    GroupRange range;
    for (size_t c : group.columns) {
        if (!columns[c].seen) continue;
        range.low = range.seen ? std::min(range.low, columns[c].low) : columns[c].low;
        range.high = range.seen ? std::max(range.high, columns[c].high) : columns[c].high;
        range.seen = true;
    }
    return range;
}

// gnuplot's own tic step for a range (its quantize_normal_tics, guide 20).
double ticStep(double range) {
    const double power = std::pow(10.0, std::floor(std::log10(range)));
    const double norm = range / power;
    const double positions = 20.0 / norm;
    const double tics = positions > 40  ? 0.05
                        : positions > 20 ? 0.1
                        : positions > 10 ? 0.2
                        : positions > 4  ? 0.5
                        : positions > 2  ? 1.0
                        : positions > 0.5 ? 2.0
                                          : std::ceil(norm);
    return tics * power;
}

// The longest label of the tics every `step` over [low, high], as '%.0f' or '%g' writes it.
size_t widestTic(double low, double high, double step, bool whole) {
    constexpr size_t kUnknown = 10;
    if (!(step > 0.0) || !std::isfinite(low) || !std::isfinite(high)) return kUnknown;
    const double first = std::floor(low / step), last = std::ceil(high / step);
    if (!(last - first <= 100.0)) return kUnknown;
    size_t widest = 1;
    for (double k = first; k <= last; ++k) {
        const double tic = std::abs(k * step) < step * 1e-9 ? 0.0 : k * step;
        widest = std::max(widest, (whole ? fmt::format("{:.0f}", tic) : fmt::format("{:g}", tic)).size());
    }
    return widest;
}

// A panel's y axis: gnuplot's commands, and how many characters its widest tic label has (the
// left margin makes room for them, or gnuplot drops the axis name).
struct YAxis {
    std::string commands;
    size_t ticChars = 0;
};

YAxis yAxis(const GroupRange& values, int exponent, bool integer) {
    if (!values.seen) return {"set autoscale y\nset ytics autofreq\nset format y '%g'\n", 4};  // [-1:1]
    const double scale = std::pow(10.0, exponent);
    const double low = values.low / scale, high = values.high / scale;
    const double range = high - low;
    if (integer && exponent == 0 && values.largest() < kWholeTicsBelow) {
        // Whole-number tics, and room around a constant signal.
        double step = 1.0;  // 1, 2, 5, 10, 20, 50, ...: at most eight intervals
        for (double decade = 1.0; range / step > 8.0; decade *= 10.0) {
            for (double m : {1.0, 2.0, 5.0}) {
                step = m * decade;
                if (range / step <= 8.0) break;
            }
        }
        const std::string ytics = fmt::format("set ytics {}\nset format y '%.0f'\n", step);
        if (range == 0.0) {
            return {fmt::format("set yrange [{}:{}]\n", low - 1, high + 1) + ytics,
                    widestTic(low - 1, high + 1, step, true)};
        }
        return {"set autoscale y\n" + ytics, widestTic(low - 0.08 * range, high + 0.08 * range, step, true)};
    }
    // As gnuplot autoscales: the offsets around the values, a constant widened by 1%.
    double from = low - 0.08 * range, to = high + 0.08 * range;
    if (range == 0.0) {
        const double pad = low == 0.0 ? 1.0 : std::abs(low) * 0.01;
        from = low - pad;
        to = high + pad;
    }
    return {"set autoscale y\nset ytics autofreq\nset format y '%g'\n",
            widestTic(from, to, ticStep(to - from), false)};
}

// One legend entry: what gnuplot draws (a series or a keyentry) and its title.
struct Entry {
    std::string clause;
    std::string title;
};

struct Panel {
    std::vector<Entry> entries;
    size_t titled = 0;  // the first entries keep their titles; one more entry counts the rest
    std::string more;   // that entry's title, empty when every entry has its own
    std::string ylabel;
    YAxis y;
    size_t keyRows = 0;
    int height = 0;
    int column = 0, top = 0;  // where it goes: the column, and pixels below the title
};

size_t keyColumnsFor(size_t longest) {
    return std::max<size_t>(1, kKeyWidth / (kKeySample + kCharWidth * longest));
}

// A panel's height for a legend of `entries` entries whose longest title has `longest`
// characters: it grows with the legend's rows, up to kMaxKeyRows of them.  It never shrinks
// as either grows, which the check before a run relies on.
int panelHeight(size_t entries, size_t longest) {
    const size_t keyColumns = keyColumnsFor(longest);
    const size_t rows = std::min((entries + keyColumns - 1) / keyColumns, kMaxKeyRows);
    const size_t rowsThatFit = (kPanelHeight - kPanelFrame) / kKeyRow;
    return rows <= rowsThatFit ? kPanelHeight : kPanelFrame + static_cast<int>(rows) * kKeyRow;
}

// Each panel is as tall as its legend needs (the legend's columns share the right margin), up
// to kMaxKeyRows rows.
void sizePanel(Panel& panel) {
    size_t longest = 0;
    for (const auto& e : panel.entries) longest = std::max(longest, e.title.size());
    const size_t entries = panel.entries.size();
    size_t keyColumns = keyColumnsFor(longest);
    size_t rows = (entries + keyColumns - 1) / keyColumns;
    panel.titled = entries;
    if (rows > kMaxKeyRows) {
        // Its text is written once the count is known; this one is as long or longer.
        const std::string widest = fmt::format("... {} more, to {}", entries, panel.entries.back().title);
        keyColumns = keyColumnsFor(std::max(longest, widest.size()));
        rows = kMaxKeyRows;
        panel.titled = rows * keyColumns - 1;
        panel.more = fmt::format("... {} more, to {}", entries - panel.titled, panel.entries.back().title);
    }
    const size_t rowsThatFit = (kPanelHeight - kPanelFrame) / kKeyRow;
    panel.keyRows = std::max(rowsThatFit, rows);
    panel.height = panelHeight(entries, longest);
}

// Down one column while the panels fit in `tallest` pixels, then the next: the columns used.
int placePanels(std::vector<Panel>& panels, int tallest) {
    int column = 0, top = 0;
    for (auto& panel : panels) {
        if (top > 0 && top + panel.height > tallest) {
            ++column;
            top = 0;
        }
        panel.column = column;
        panel.top = top;
        top += panel.height;
    }
    return column + 1;
}

// One column while the picture stays within a cairo surface's height; else the fewest columns
// that fit in it, their heights as even as the panels' order allows.
int layOut(std::vector<Panel>& panels) {
    const int limit = kMaxPixels - kTitleHeight;
    const int columns = placePanels(panels, limit);
    if (columns == 1) return 1;
    int low = 0, high = limit;
    for (const auto& panel : panels) low = std::max(low, panel.height);
    while (low < high) {
        const int mid = low + (high - low) / 2;
        if (placePanels(panels, mid) <= columns) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return placePanels(panels, low);
}

struct Picture {
    int width = 0, height = 0;
};

// Lays the panels out (their columns and tops) and gives the picture's size.
Picture layOutPicture(std::vector<Panel>& panels) {
    const int columns = layOut(panels);
    int tallest = 0;
    for (const auto& panel : panels) tallest = std::max(tallest, panel.top + panel.height);
    return {kWidth * columns, kTitleHeight + tallest};
}

bool tooLargeForPng(int64_t width, int64_t area) { return width > kMaxPixels || area > kMaxPngPixels; }

[[noreturn]] void refusePng(const std::string& label, size_t panels, const Picture& picture) {
    throw halhost::InputError(fmt::format(
        "{}: its {} panels need a picture of {} x {} pixels, larger than a PNG is drawn ({} megapixels, a side "
        "at most {}): draw fewer signals (--signals of plot, --log of run) or write a .svg",
        label, panels, picture.width, picture.height, kMaxPngPixels / 1'000'000, kMaxPixels));
}

std::string script(const PlotRequest& request, const CsvLayout& layout, const std::vector<Column>& columns,
                   const PlotData& data, const std::string& dataPath) {
    std::vector<Group> groups;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (groups.empty() || groups.back().name != columns[i].group) groups.push_back({columns[i].group, {}});
        groups.back().columns.push_back(i);
    }
    const bool svg = extensionOf(request.output) == "svg";
    const size_t rowsPerRun = data.rows / data.runs.size();
    const bool severalRuns = data.runs.size() > 1;
    const int xExponent = scaleExponent(std::max(std::abs(data.xLow), std::abs(data.xHigh)));
    const std::string x = usingField(1, xExponent);

    std::vector<Panel> panels(groups.size());
    std::vector<GroupRange> ranges;
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        ranges.push_back(rangeOf(columns, group));
        const int exponent = scaleExponent(ranges.back().largest());
        const bool integer = std::all_of(group.columns.begin(), group.columns.end(),
                                         [&](size_t c) { return columns[c].integer; });
        panels[g].ylabel = scaledLabel(group.name, exponent);
        panels[g].y = yAxis(ranges.back(), exponent, integer);
        // A signal without one finite value has nothing to draw (gnuplot refuses such a plot): it
        // stays in the legend.
        for (size_t c : group.columns) {
            if (columns[c].seen) continue;
            panels[g].entries.push_back(
                {"keyentry with lines lc rgb '#999999' dt 3", columns[c].name + std::string(kNoFiniteValue)});
        }
        // An element keeps its colour in every run; runs (and elements past the twelfth) differ by dashes.
        for (size_t block = 0; block < data.runs.size(); ++block) {
            for (size_t i = 0; i < group.columns.size(); ++i) {
                const size_t c = group.columns[i];
                if (!columns[c].seen) continue;
                std::string title = columns[c].name;
                if (severalRuns) title += " run " + data.runs[block];
                const std::string style = integer                       ? "steps lw 2"
                                          : rowsPerRun <= kPointsMarked ? "linespoints pt 7 ps 0.6 lw 2"
                                                                        : "lines lw 2";
                panels[g].entries.push_back(
                    {fmt::format("{} index {} using {}:{} with {} lc rgb '{}' dt {}", gnuplotString(dataPath), block,
                                 x, usingField(c + 2, exponent), style, kColors[i % std::size(kColors)],
                                 1 + (i / std::size(kColors) + block) % 5),
                     title});
            }
        }
        sizePanel(panels[g]);
    }
    const Picture picture = layOutPicture(panels);
    const int width = picture.width;
    const int height = picture.height;
    // One left margin for every panel, so their x axes line up: room for the widest tic labels.
    int leftPixels = static_cast<int>(kLeft * kWidth);
    for (const auto& panel : panels) {
        leftPixels = std::max(leftPixels, kLeftFrame + kTicChar * static_cast<int>(panel.y.ticChars));
    }
    leftPixels = std::min(leftPixels, kMaxLeft);
    if (!svg && tooLargeForPng(width, int64_t{width} * height)) refusePng(request.csvLabel, panels.size(), picture);

    std::string s;
    s += svg ? fmt::format("set terminal svg size {},{} noenhanced font 'Sans,12' background '#ffffff'\n", width,
                           height)
             : fmt::format("set terminal pngcairo size {},{} noenhanced font 'Sans,10' background '#ffffff'\n",
                           width, height);
    s += "set output\n";  // standard output: halsim writes the user's file itself
    s += "set datafile missing 'NaN'\n";
    s += "set grid lc rgb '#dddddd'\n";
    s += "set border 3\nset tics nomirror\n";
    s += fmt::format("set xlabel {}\n", gnuplotString(scaledLabel(layout.time ? "time (s)" : "step", xExponent)));
    if (!layout.time && rowsPerRun <= 20) s += "set xtics 1\n";
    s += "set offsets 0, 0, graph 0.08, graph 0.08\n";
    s += fmt::format("set multiplot title {} font ',14'\n", gnuplotString(request.title));
    for (size_t g = 0; g < groups.size(); ++g) {
        const Panel& panel = panels[g];
        const double left = static_cast<double>(panel.column * kWidth) / width;
        s += fmt::format("set origin {:.6f},{:.6f}\nset size {:.6f},{:.6f}\n", left,
                         1.0 - static_cast<double>(kTitleHeight + panel.top + panel.height) / height,
                         static_cast<double>(kWidth) / width, static_cast<double>(panel.height) / height);
        s += fmt::format("set lmargin at screen {:.4f}\nset rmargin at screen {:.4f}\n",
                         left + static_cast<double>(leftPixels) / width,
                         left + static_cast<double>(kWidth - kKeyWidth) / width);
        s += fmt::format("set key outside right top vertical Left reverse noautotitle maxrows {}\n", panel.keyRows);
        const GroupRange& range = ranges[g];
        s += fmt::format("set ylabel {}\n", gnuplotString(panel.ylabel));
        s += panel.y.commands;
        // A panel of only signals without a finite value gets ranges of its own.
        std::string plot;
        if (!range.seen) {
            const double xLow = data.xLow / std::pow(10.0, xExponent), xHigh = data.xHigh / std::pow(10.0, xExponent);
            s += fmt::format("set xrange [{}:{}]\nset yrange [-1:1]\n", xLow,
                             xHigh > xLow ? xHigh : std::max(xLow + 1, xLow + std::abs(xLow) * 1e-6));
            plot = "plot 2 notitle";
        }
        for (size_t i = 0; i < panel.entries.size(); ++i) {
            const Entry& entry = panel.entries[i];
            plot += fmt::format("{}{} {}", plot.empty() ? "plot " : ", \\\n  ", entry.clause,
                                i < panel.titled ? "title " + gnuplotString(entry.title) : std::string("notitle"));
        }
        if (!panel.more.empty()) {
            plot += fmt::format(", \\\n  keyentry with lines lt nodraw title {}", gnuplotString(panel.more));
        }
        s += plot + "\n";
        if (!range.seen) s += "set autoscale x\n";
    }
    s += "unset multiplot\n";
    return s;
}

}  // namespace

void checkPlotOutput(const std::string& path) {
    const std::string ext = extensionOf(path);
    if (ext != "svg" && ext != "png") {
        throw halhost::InputError(fmt::format("plot output '{}': name a .svg or .png file", path));
    }
}

namespace {

std::string drawCsv(const PlotRequest& request) {
    std::error_code error;
    if (std::filesystem::is_directory(request.csv, error)) {
        throw halhost::InputError(fmt::format("cannot read '{}': it is a directory: name a CSV file that 'halsim run "
                                              "--csv' wrote",
                                              request.csvLabel));
    }
    std::ifstream in(request.csv, std::ios::binary);
    if (!in) {
        throw halhost::InputError(
            fmt::format("cannot read '{}': {}: name a CSV file that 'halsim run --csv' wrote", request.csvLabel,
                        std::strerror(errno)));
    }
    std::string header;
    std::getline(in, header);
    if (!header.empty() && header.back() == '\r') header.pop_back();
    if (header.empty()) {
        throw halhost::InputError(
            fmt::format("{} is empty: plot a CSV that 'halsim run --csv' wrote", request.csvLabel));
    }
    const CsvLayout layout = readHeader(header, request.csvLabel);
    std::vector<Column> columns = selectColumns(layout, request);

    TempFile data("halsim_plot_");
    const PlotData written = writeData(in, layout, columns, request, data);
    return runDrawingTool(kGnuplot, {}, script(request, layout, columns, written, data.path()),
                          extensionOf(request.output));
}

}  // namespace

void plotCsv(const PlotRequest& request) {
    checkPlotOutput(request.output);
    halhost::OutputFile picture(request.output, "plot", "-o", {{"the CSV file", request.csv}});
    picture.write(drawCsv(request));
    picture.commit();
}

RunPlot::RunPlot(std::string output, std::string title, const std::vector<halhost::ReadFile>& reads)
    : output_(std::move(output)), title_(std::move(title)) {
    checkPlotOutput(output_);
    requireDrawingTool(kGnuplot);
    picture_ = std::make_unique<halhost::OutputFile>(output_, "plot", "--plot", reads);
    data_ = std::make_unique<TempFile>("halsim_run_");
    csv_ = std::make_unique<halhost::OutputBuffer>(
        data_->fd(), fmt::format("the run's signals to '{}' for --plot", data_->path()));
}

RunPlot::~RunPlot() = default;

void RunPlot::draw() {
    csv_->flush();
    picture_->write(drawCsv({.csv = data_->path(), .csvLabel = kRunSignals, .output = output_, .title = title_}));
}

void RunPlot::commit() { picture_->commit(); }

// The panels and their legends follow from the logged columns and the number of runs, but for
// one thing: a single or double column without one finite value in the whole run has one
// legend entry of its own (a longer title) instead of one per run.  Without such columns the
// picture's size is known now; with them, a PNG is refused now only when the smallest picture
// the values could give is too large, and draw() checks the rest.  The line names the picture
// of finite values, what draw() would name.
void RunPlot::checkSize(const halhost::SignalLog& log, size_t runs) const {
    if (extensionOf(output_) != "png" || log.columnCount() == 0 || runs == 0) return;
    std::string header = log.csvHeader();
    if (!header.empty() && header.back() == '\n') header.pop_back();
    const CsvLayout layout = readHeader(header, kRunSignals);
    const std::vector<int32_t> types = log.csvColumnTypes();
    if (types.size() != layout.columns.size()) return;  // draw() checks what it draws
    const size_t runName = runs > 1 ? std::string_view(" run ").size() + std::to_string(runs).size() : 0;
    std::vector<Panel> finite, smallest;  // every column with finite values; the smallest legends
    bool exact = true;
    for (size_t first = 0; first < layout.columns.size();) {
        size_t entries = 0, longest = 0, fewest = 0, shortest = 0;
        size_t c = first;
        for (; c < layout.columns.size() && layout.columns[c].group == layout.columns[first].group; ++c) {
            const size_t title = layout.columns[c].name.size() + runName;
            entries += runs;
            longest = std::max(longest, title);
            if (types[c] == halblocks::kDouble || types[c] == halblocks::kSingle) {
                exact = false;
                fewest += 1;
                shortest = std::max(shortest, std::min(title, layout.columns[c].name.size() + kNoFiniteValue.size()));
            } else {
                fewest += runs;
                shortest = std::max(shortest, title);
            }
        }
        finite.emplace_back().height = panelHeight(entries, longest);
        smallest.emplace_back().height = panelHeight(fewest, shortest);
        first = c;
    }
    const Picture picture = layOutPicture(finite);
    if (exact) {
        if (tooLargeForPng(picture.width, int64_t{picture.width} * picture.height)) {
            refusePng(kRunSignals, finite.size(), picture);
        }
        return;
    }
    // Panels only taller: no fewer columns, and columns that hold at least every panel's
    // height and each as tall as the tallest panel.
    const int64_t columns = layOutPicture(smallest).width / kWidth;
    int64_t total = 0, tallest = 0;
    for (const auto& panel : smallest) {
        total += panel.height;
        tallest = std::max<int64_t>(tallest, panel.height);
    }
    const int64_t area = kWidth * (kTitleHeight * columns + std::max(total, columns * tallest));
    if (tooLargeForPng(kWidth * columns, area)) refusePng(kRunSignals, finite.size(), picture);
}

}  // namespace halsim
