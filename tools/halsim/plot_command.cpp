// halsim plot: draw a run's CSV with gnuplot.
#include <memory>

#include <limits>

#include "commands.hpp"
#include "plot.hpp"

namespace halsim {

// Registers the plot subcommand and its options. Parsing only fills a shared PlotRequest; the
// parse callback then stores a closure in `chosen`, and the drawing happens when the caller
// invokes that closure. Both lambdas hold the request by shared_ptr, because the parser writes
// into it and the closure reads it after this function has returned.
void addPlotCommand(CLI::App& app, Command& chosen) {
    auto request = std::make_shared<PlotRequest>();
    CLI::App* p = app.add_subcommand("plot", "draw the signals of a run's CSV (halsim run --csv) with gnuplot");
    p->add_option("csv", request->csv, "the CSV file 'halsim run --csv' wrote")->required()->type_name("RUN.csv");
    p->add_option("--signals", request->signals,
                  "signals to draw: a signal (fs.out0), an element (fs.out0[3]), an instance (fs) or a glob "
                  "(fs.out*); default: every one")
        ->delimiter(',')
        ->type_name("PATTERN,...");
    p->add_option("--run", request->run, "draw only run K of a CSV with a 'run' column")
        ->transform(wholeNumber(1, std::numeric_limits<int64_t>::max()))
        ->type_name("K");
    p->add_option("-o,--output", request->output, "the picture to write: FILE.svg or FILE.png")
        ->check(namesAFile())
        ->required()
        ->type_name("FILE");
    p->footer(
        "Draws the signals against 'time' when the CSV has that column, else against 'step': one panel per\n"
        "port (a bus element's values each in their own panel), integer-valued signals as steps, each run of a\n"
        "CSV with a 'run' column as its own series.  Needs gnuplot (Debian package gnuplot-nox; HALSIM_GNUPLOT\n"
        "names another program).  Exit status: 0 drawn, 1 gnuplot failed, 2 a bad command line or CSV, or no gnuplot.");
    // `chosen` is captured by reference, so the caller's Command must still exist when the command
    // line is parsed.
    p->callback([&chosen, request] {
        chosen = [request] {
            request->csvLabel = request->csv;
            const size_t slash = request->csv.rfind('/');
            request->title = slash == std::string::npos ? request->csv : request->csv.substr(slash + 1);
            plotCsv(*request);
            return kExitOk;
        };
    });
}

}  // namespace halsim
