// Drawing a run's CSV with gnuplot: the chosen signals against `time` when the CSV has it,
// else `step`; one panel per signal group (a port's elements together, a bus element's
// elements together); integer-valued signals drawn as steps; with a `run` column each run is
// its own series, or one run is picked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halhost/output_file.hpp"
#include "halhost/signal_log.hpp"

namespace halsim {

struct PlotRequest {
    std::string csv;                   // the CSV file to read
    std::string csvLabel;              // how messages name it
    std::vector<std::string> signals;  // patterns; empty: every signal
    std::optional<int64_t> run;        // one run of a CSV with a `run` column
    std::string output;                // FILE.svg or FILE.png
    std::string title;                 // above the panels
};

// Throws InputError for an output of another kind ("-o must end in .svg or .png").
void checkPlotOutput(const std::string& path);

// Reads the CSV, draws it and writes the picture to request.output.  Throws InputError for a
// fault of the CSV or the request, or when gnuplot is missing; BlockError when gnuplot fails.
void plotCsv(const PlotRequest& request);

class TempFile;

// `halsim run --plot FILE`: the run's CSV goes to a temporary file of its own as well, drawn
// when the run is over.
class RunPlot {
public:
    // Opens the output (an OutputFile: not one of `reads`); throws InputError for an output
    // that is not .svg or .png or cannot be written, or when gnuplot is missing.
    RunPlot(std::string output, std::string title, const std::vector<halhost::ReadFile>& reads);
    ~RunPlot();
    RunPlot(const RunPlot&) = delete;
    RunPlot& operator=(const RunPlot&) = delete;

    halhost::OutputBuffer& csv() { return *csv_; }
    // Before the first step: throws InputError, as draw() would, for a PNG too large to draw
    // whatever the values of `runs` runs of these signals.
    void checkSize(const halhost::SignalLog& log, size_t runs) const;
    // Draws the picture into the output, which stays as it was until commit().
    void draw();
    void commit();

private:
    std::string output_;
    std::string title_;
    std::unique_ptr<TempFile> data_;
    std::unique_ptr<halhost::OutputBuffer> csv_;
    std::unique_ptr<halhost::OutputFile> picture_;
};

}  // namespace halsim
