#include "plot.hpp"

#include <fmt/format.h>
#include <fnmatch.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "external_tool.hpp"
#include "halhost/host_error.hpp"

namespace halsim {
namespace {

constexpr int kWidth = 1100;
constexpr int kPanelHeight = 260;  // pixels; a panel grows when its legend needs more rows
constexpr int kPanelFrame = 70;    // a panel's pixels besides its legend rows (tics, axis label)
constexpr int kTitleHeight = 40;
constexpr int kKeyWidth = 270;     // the right margin, where the legend goes
constexpr int kKeyRow = 17;        // one legend row, at 12 points
constexpr int kKeySample = 60;     // a legend entry's line sample and gaps
constexpr int kCharWidth = 7;      // an average character at 12 points
constexpr double kLeft = 0.09;     // the left margin, for the y tics and label
constexpr size_t kPointsMarked = 60;  // up to this many points per series, each is marked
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

// A pattern names a column, its group or its instance exactly, or matches either by glob.
bool selects(const std::string& pattern, const Column& column) {
    if (pattern == column.name || pattern == column.group) return true;
    if (pattern == column.group.substr(0, column.group.find('.'))) return true;
    return fnmatch(pattern.c_str(), column.name.c_str(), 0) == 0 ||
           fnmatch(pattern.c_str(), column.group.c_str(), 0) == 0;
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
        std::string run;
        if (layout.run) {
            const double r = number(*layout.run, "run");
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
        const double xValue = number(x, layout.time ? "time" : "step");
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

// An integer-valued group's y axis: whole-number tics, and room around a constant signal.
std::string integerAxis(const std::vector<Column>& columns, const Group& group) {
    double low = 0.0, high = 0.0;
    bool seen = false;
    for (size_t c : group.columns) {
        if (!columns[c].seen) continue;
        low = seen ? std::min(low, columns[c].low) : columns[c].low;
        high = seen ? std::max(high, columns[c].high) : columns[c].high;
        seen = true;
    }
    const double range = high - low;
    double step = 1.0;  // 1, 2, 5, 10, 20, 50, ...: at most eight intervals
    for (double decade = 1.0; range / step > 8.0; decade *= 10.0) {
        for (double m : {1.0, 2.0, 5.0}) {
            step = m * decade;
            if (range / step <= 8.0) break;
        }
    }
    std::string axis = range == 0.0 ? fmt::format("set yrange [{}:{}]\n", low - 1, high + 1) : "set autoscale y\n";
    return axis + fmt::format("set ytics {}\nset format y '%.0f'\n", step);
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

    // Each panel is as tall as its legend needs: the legend's columns share the right margin.
    std::vector<int> heights;
    std::vector<size_t> keyRows;
    int height = kTitleHeight;
    for (const auto& group : groups) {
        size_t entries = 0, longest = 0;
        for (size_t c : group.columns) {
            entries += columns[c].seen ? data.runs.size() : 1;
            const size_t suffix = columns[c].seen ? (severalRuns ? 5 + data.runs.back().size() : 0) : 18;
            longest = std::max(longest, columns[c].name.size() + suffix);
        }
        const size_t keyColumns = std::max<size_t>(1, kKeyWidth / (kKeySample + kCharWidth * longest));
        const size_t rowsThatFit = (kPanelHeight - kPanelFrame) / kKeyRow;
        const size_t rowsNeeded = (entries + keyColumns - 1) / keyColumns;
        keyRows.push_back(std::max(rowsThatFit, rowsNeeded));
        heights.push_back(rowsNeeded <= rowsThatFit ? kPanelHeight
                                                    : kPanelFrame + static_cast<int>(rowsNeeded) * kKeyRow);
        height += heights.back();
    }

    std::string s;
    s += svg ? fmt::format("set terminal svg size {},{} noenhanced font 'Sans,12' background '#ffffff'\n", kWidth,
                           height)
             : fmt::format("set terminal pngcairo size {},{} noenhanced font 'Sans,10' background '#ffffff'\n",
                           kWidth, height);
    s += "set output\n";  // standard output: halsim writes the user's file itself
    s += "set datafile missing 'NaN'\n";
    s += "set grid lc rgb '#dddddd'\n";
    s += "set border 3\nset tics nomirror\n";
    s += fmt::format("set xlabel {}\n", gnuplotString(layout.time ? "time (s)" : "step"));
    if (!layout.time && rowsPerRun <= 20) s += "set xtics 1\n";
    s += "set offsets 0, 0, graph 0.08, graph 0.08\n";
    s += fmt::format("set lmargin at screen {:.4f}\nset rmargin at screen {:.4f}\n", kLeft,
                     1.0 - static_cast<double>(kKeyWidth) / kWidth);
    s += fmt::format("set multiplot title {} font ',14'\n", gnuplotString(request.title));
    int top = kTitleHeight;
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group& group = groups[g];
        top += heights[g];
        s += fmt::format("set origin 0,{:.6f}\nset size 1,{:.6f}\n", 1.0 - static_cast<double>(top) / height,
                         static_cast<double>(heights[g]) / height);
        s += fmt::format("set key outside right top vertical Left reverse noautotitle maxrows {}\n", keyRows[g]);
        s += fmt::format("set ylabel {}\n", gnuplotString(group.name));
        const bool integer = std::all_of(group.columns.begin(), group.columns.end(),
                                         [&](size_t c) { return columns[c].integer; });
        s += integer ? integerAxis(columns, group) : "set autoscale y\nset ytics autofreq\nset format y '%g'\n";
        // A signal without one finite value has nothing to draw (gnuplot refuses such a plot): it
        // stays in the legend, and a panel of only such signals gets ranges of its own.
        const bool drawable = std::any_of(group.columns.begin(), group.columns.end(),
                                          [&](size_t c) { return columns[c].seen; });
        std::string plot;
        if (!drawable) {
            s += fmt::format("set xrange [{}:{}]\nset yrange [-1:1]\n", data.xLow,
                             data.xHigh > data.xLow ? data.xHigh : data.xLow + 1);
            plot = "plot 2 notitle";
        }
        for (size_t c : group.columns) {
            if (columns[c].seen) continue;
            plot += fmt::format("{}keyentry with lines lc rgb '#999999' dt 3 title {}", plot.empty() ? "plot " : ", \\\n  ",
                                gnuplotString(columns[c].name + " (no finite value)"));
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
                plot += fmt::format("{}{} index {} using 1:{} with {} lc rgb '{}' dt {} title {}",
                                    plot.empty() ? "plot " : ", \\\n  ", gnuplotString(dataPath), block, c + 2, style,
                                    kColors[i % std::size(kColors)], 1 + (i / std::size(kColors) + block) % 5,
                                    gnuplotString(title));
            }
        }
        s += plot + "\n";
        if (!drawable) s += "set autoscale x\n";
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
    picture_->write(drawCsv({.csv = data_->path(), .csvLabel = "the run's signals", .output = output_, .title = title_}));
    picture_->commit();
}

}  // namespace halsim
