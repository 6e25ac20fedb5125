// halsim run: simulate a model of blocks and stream its logged signals.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>

#include "commands.hpp"
#include "run_h5.hpp"
#include "run_inputs.hpp"
#include "run_trace.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/progress_meter.hpp"
#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"
#include "halhost/stop_signals.hpp"
#include "plot.hpp"

namespace halsim {
namespace {

struct RunArgs {
    std::string model;
    std::optional<int64_t> steps;
    std::string csv;
    std::optional<std::string> h5;  // given, even empty: an HDF5 file
    bool table = false;
    std::vector<std::string> log;
    TraceArgs trace;
    bool quiet = false;
    bool unchecked = false;
    std::optional<int> runs;  // given: the CSV gains a run column
    std::string plot;
    HostOptions host;
    RunInputs inputs;
};

std::string perStep(std::chrono::nanoseconds time, int64_t steps) {
    const double ns = static_cast<double>(time.count()) / static_cast<double>(steps);
    if (ns < 1e3) return fmt::format("{:.0f} ns per step", ns);
    if (ns < 1e6) return fmt::format("{:.2f} us per step", ns / 1e3);
    return fmt::format("{:.2f} ms per step", ns / 1e6);
}

// Where a run's output goes, decided once from the options.
struct RunOutputs {
    bool table = false;         // the per-step table on standard output
    bool csvToStdout = false;   // --csv -
    bool summary = false;       // warnings and the summary on standard error
    bool progress = false;      // the progress line on standard error
};

RunOutputs chooseOutputs(const RunArgs& args) {
    RunOutputs o;
    o.csvToStdout = args.csv == "-";
    // The table is for a look at a short run: a CSV, an HDF5 file or --quiet replaces it unless asked for.
    o.table = args.table || (!args.quiet && args.csv.empty() && !args.h5);
    // Two outputs into one file would lose one or mix both.
    std::vector<halhost::OutputName> written;
    if (o.table) written.push_back({args.table ? "--table" : "the table", ""});
    if (!args.csv.empty()) written.push_back({"--csv", args.csv});
    if (args.h5) written.push_back({"--h5", *args.h5});
    if (!args.trace.file.empty()) written.push_back({"--trace-file", args.trace.file});
    if (!args.plot.empty()) written.push_back({"--plot", args.plot});
    halhost::refuseSharedOutputs(written);
    o.summary = !args.quiet;
    // Only on a terminal, and only when nothing else is drawn on it while the steps run.
    o.progress = !args.quiet && !args.trace.toStandardError() && isatty(STDERR_FILENO) != 0 && !(o.table && isatty(STDOUT_FILENO) != 0);
    return o;
}

// The times of the steps a run samples, kept as the sums of kGroups groups (sample k in group
// k % kGroups).  The median of the groups' means is the time per step: a sample the thread was
// preempted in, thousands of steps long, moves one group's mean and not the median.  The count
// is prime so that work a block does every 2^n steps falls into every group alike.
class StepSamples {
public:
    void add(std::chrono::steady_clock::duration time) { sums_[taken_++ % kGroups] += time; }
    double nsPerStep() const {
        const size_t groups = std::min(taken_, kGroups);
        if (groups == 0) return 0;
        std::array<double, kGroups> means{};
        for (size_t g = 0; g < groups; ++g) {
            const size_t count = taken_ / kGroups + (g < taken_ % kGroups ? 1 : 0);
            means[g] = std::chrono::duration<double, std::nano>(sums_[g]).count() / static_cast<double>(count);
        }
        std::sort(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(groups));
        return groups % 2 != 0 ? means[groups / 2] : (means[groups / 2 - 1] + means[groups / 2]) / 2;
    }

private:
    static constexpr size_t kGroups = 61;
    std::array<std::chrono::steady_clock::duration, kGroups> sums_{};
    size_t taken_ = 0;
};

// The clock's own time from one read to the next, which a timed step also holds (as long as a
// small model's whole step on some machines): the least of a few reads back to back.
std::chrono::steady_clock::duration clockReadCost() {
    auto least = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 16; ++i) {
        const auto first = std::chrono::steady_clock::now();
        least = std::min(least, std::chrono::steady_clock::now() - first);
    }
    return least;
}

// Time spent in the steps alone, and with the output each step writes.
struct RunTimes {
    std::chrono::nanoseconds stepping{0};
    std::chrono::nanoseconds total{0};
    int64_t steps = 0;
};

std::string summaryLine(const halhost::Model& model, int64_t steps, int runs, size_t instances, const RunTimes& times,
                        bool perStepOutput) {
    std::string timing = "no steps run";
    if (times.steps > 0) {
        timing = perStep(times.stepping, times.steps);
        if (perStepOutput) timing += fmt::format(" ({} with output)", perStep(times.total, times.steps));
    }
    return fmt::format("model {}: {} step{}{}, {} instance{}, {}\n", halhost::printableText(model.name), steps,
                       steps == 1 ? "" : "s",
                       runs > 1 ? fmt::format(" x {} runs", runs) : std::string(), instances,
                       instances == 1 ? "" : "s", timing);
}

// The modes that size a model and stop: print each instance's sheet as it stands and say where
// the engine stopped.
int sizeOnly(const RunArgs& args, const halhost::Model& model, halhost::ModuleLoader& loader,
             const halhost::BusRegistry& buses, const halhost::SimulationOptions& options) {
    halhost::Simulation sim(model, loader, buses, options);
    if (!args.quiet) {
        std::string sheets;
        for (const auto& block : model.blocks) {
            sheets += (sheets.empty() ? "" : "\n") + halhost::describeSheet(sim.instance(block.name));
        }
        printOut(sheets);
    }
    const bool sizes = args.host.mode == "sizes";
    std::fprintf(stderr, "halsim: mode %s: model %s (%zu instance%s) stopped after %s; nothing was simulated\n",
                 args.host.mode.c_str(), halhost::printableText(model.name).c_str(), sim.instanceCount(),
                 sim.instanceCount() == 1 ? "" : "s",
                 sizes ? "mdlInitializeSizes" : "propagation and mdlSetWorkWidths, before mdlStart");
    return kExitOk;
}

// Where a run is, for the line a stop signal leaves.
struct RunPosition {
    int64_t steps = 0;  // per run
    int runs = 1;
    int run = 0;
    int64_t step = -1;  // steps done in this run; -1 while setting up
    halhost::StopDeferral* deferral = nullptr;
    bool outputsOpen = false;  // every output file opened: what fails from here on, the trace shows
};

// Thrown between two steps when a stop signal has come.
struct RunStopped {};

// The files a run reads, which none of its outputs may name.
std::vector<halhost::ReadFile> filesRead(const RunArgs& args, const halhost::Model& model) {
    std::vector<halhost::ReadFile> reads{{"the model file", args.model}};
    for (const auto& file : args.host.busFiles) reads.push_back({"the bus file", file});
    for (const auto& file : args.inputs.inputs) reads.push_back({"the input", file});
    for (const auto& block : model.blocks) {
        for (const auto& input : block.inputs) {
            if (input.stimulus.recorded) reads.push_back({"the recorded input", input.stimulus.recorded->path});
        }
    }
    return reads;
}

int simulateTraced(const RunArgs& args, RunPosition& at, const halhost::Model& model, int64_t steps, int runs,
                   const RunOutputs& outputs, const halhost::BusRegistry& buses,
                   const std::vector<halhost::ReadFile>& reads, const halhost::SimulationOptions& options,
                   halhost::ModuleLoader& loader, TraceOutput& trace);

// The HDF5 file's root holds /step, /time (with a step size) and /run (with --runs) beside a
// group per logged instance: an instance of one of those names has no group of its own.
void refuseH5Collisions(const RunArgs& args, const halhost::Model& model) {
    if (!args.h5) return;
    for (const auto& block : model.blocks) {
        const char* column = block.name == "step"                    ? "the step of each row"
                             : block.name == "time" && model.stepSize ? "the time of each row"
                             : block.name == "run" && args.runs       ? "the run of each row (--runs)"
                                                                      : nullptr;
        if (column == nullptr) continue;
        // The default log is every output.
        const bool logged = !model.log || std::any_of(model.log->begin(), model.log->end(), [&](const auto& entry) {
            return entry.signal.instance == block.name;
        });
        if (!logged) continue;
        throw halhost::InputError(fmt::format(
            "--h5: instance '{}' of model '{}' would be the group /{}, where the HDF5 file holds {}: rename the instance",
            block.name, halhost::printableText(model.name), block.name, column));
    }
}

int simulate(const RunArgs& args, RunPosition& at) {
    args.trace.refuseUnused();
    halhost::Model model = halhost::loadModel(args.model);
    if (!args.log.empty()) model.log = halhost::parseSignalList(model, args.log, "--log");
    args.inputs.apply(model);
    const int64_t steps = args.inputs.steps(model, args.steps);
    const int runs = args.runs.value_or(1);
    at.steps = steps;
    at.runs = runs;
    const RunOutputs outputs = chooseOutputs(args);
    refuseH5Collisions(args, model);
    const halhost::BusRegistry buses = args.host.buses();
    const std::vector<halhost::ReadFile> reads = filesRead(args, model);
    halhost::SimulationOptions options;
    options.settings = args.host.settings(buses);
    options.settings.checkedSteps = !args.unchecked;
    options.settings.keepDeclarations = false;
    TraceOutput trace(args.trace, model, reads);
    trace.applyTo(options);
    try {
        // One loader for every run: each module is loaded once, so its process-wide state carries over.
        halhost::ModuleLoader loader;
        return simulateTraced(args, at, model, steps, runs, outputs, buses, reads, options, loader, trace);
    } catch (...) {
        // A block's error: the trace shows how it came.  A stop signal, or an output refused
        // before anything ran: the file stays as it was.
        if (halhost::stopSignal() == 0 && at.outputsOpen) {
            try {
                trace.finish();
            } catch (const std::exception&) {
                // The first error is the one reported.
            }
        }
        throw;
    }
}

int simulateTraced(const RunArgs& args, RunPosition& at, const halhost::Model& model, int64_t steps, int runs,
                   const RunOutputs& outputs, const halhost::BusRegistry& buses,
                   const std::vector<halhost::ReadFile>& reads, const halhost::SimulationOptions& options,
                   halhost::ModuleLoader& loader, TraceOutput& trace) {
    halhost::OutputBuffer stdoutBuffer(STDOUT_FILENO, "to standard output");
    std::unique_ptr<halhost::OutputFile> csvFile;
    std::unique_ptr<halhost::OutputBuffer> csvFileBuffer;  // goes before the file: written into it
    halhost::OutputBuffer* csv = nullptr;

    if (args.host.mode != "normal") {
        if (!args.plot.empty()) {
            throw halhost::InputError(
                fmt::format("--plot draws a simulation and --mode {} simulates nothing: leave out --plot", args.host.mode));
        }
        at.outputsOpen = true;
        const int status = sizeOnly(args, model, loader, buses, options);
        trace.finish();
        return status;
    }
    std::unique_ptr<RunPlot> plot = args.plot.empty() ? nullptr : std::make_unique<RunPlot>(args.plot, model.name, reads);
    std::unique_ptr<H5Output> h5 = args.h5 ? std::make_unique<H5Output>(*args.h5, reads) : nullptr;
    // Opened before the model's blocks run, as the others: a path refused here is refused before
    // anything ran, and the trace file stays as it was.
    if (!outputs.csvToStdout && !args.csv.empty()) {
        csvFile = std::make_unique<halhost::OutputFile>(args.csv, "CSV file", "--csv", reads);
    }
    at.outputsOpen = true;

    using Clock = std::chrono::steady_clock;
    const bool perStepOutput = outputs.table || !args.csv.empty() || plot || h5;
    // Saturated: a run too long to log is refused once its logged signals are known.
    const int64_t totalSteps = steps > std::numeric_limits<int64_t>::max() / runs ? std::numeric_limits<int64_t>::max()
                                                                                  : steps * runs;
    halhost::ProgressMeter progress(STDERR_FILENO, outputs.progress, totalSteps);
    RunTimes times;
    size_t instances = 0;
    for (int run = 0; run < runs; ++run) {
        at.run = run;
        at.step = -1;
        halhost::Simulation sim(model, loader, buses, options);
        const halhost::SignalLog log(sim.logged(), model.stepSize);
        // With --runs, each CSV row starts with its run (1, 2, ...); step restarts at 0 in each.
        const std::string runCell = args.runs ? fmt::format("{},", run + 1) : std::string();
        if (run == 0) {
            sim.checkRunSize(steps, runs);
            // A picture too large to draw is known before the run, not after it.
            if (plot) plot->checkSize(log, static_cast<size_t>(runs));
            instances = sim.instanceCount();
            if (outputs.summary) {
                for (const auto& w : sim.warnings()) printLine("warning: " + w);
                for (const auto& w : sim.horizonWarnings(steps)) printLine("warning: " + w);
            }
            if (outputs.csvToStdout) {
                csv = &stdoutBuffer;
            } else if (csvFile) {
                csvFileBuffer = std::make_unique<halhost::OutputBuffer>(csvFile->fd(), csvFile->description(), true,
                                                                         halhost::OutputBuffer::kFileCapacity);
                csv = csvFileBuffer.get();
            }
            if (csv != nullptr) csv->write((args.runs ? "run," : "") + log.csvHeader());
            if (plot) plot->csv().write((args.runs ? "run," : "") + log.csvHeader());
            if (outputs.table) stdoutBuffer.write(log.tableHeader());
        }
        if (h5) h5->begin(model, sim.logged(), args.runs.has_value(), static_cast<uint64_t>(steps) * static_cast<uint64_t>(runs));
        if (outputs.table && runs > 1) stdoutBuffer.write(fmt::format("run {}\n", run + 1));
        try {
            sim.start();
            const auto begin = Clock::now();
            if (perStepOutput) {
                // The clock around the steps alone, so the summary tells the model's time from the
                // output's.  A clock read costs about as much as a small model's step, so a long
                // run times every 64th step (every 1024th past 65,536 steps), and StepSamples
                // makes the time per step of those.
                const int64_t every = steps > 65'536 ? 1024 : steps > 4096 ? 64 : 1;
                const int64_t everyMask = every - 1;  // a power of two: no division per step
                const Clock::duration clockCost = clockReadCost();  // taken off each sample
                StepSamples samples;
                // A CSV alone, the common case, gets a loop without the other outputs' tests.
                auto stepAll = [&](auto csvAlone) {
                    for (int64_t s = 0; s < steps; ++s) {
                        at.step = s;
                        if (halhost::stopSignal() != 0) throw RunStopped{};
                        // One step() in the loop, timed or not: it is inlined, and two copies of it
                        // crowd the loop's registers.
                        const bool timed = (s & everyMask) == 0;
                        Clock::time_point before;
                        if (timed) [[unlikely]] before = Clock::now();
                        sim.step();
                        if (timed) [[unlikely]] {
                            samples.add(std::max(Clock::now() - before - clockCost, Clock::duration::zero()));
                        }
                        if constexpr (csvAlone) {
                            log.csvRow(s, *csv);
                        } else {
                            if (csv != nullptr) {
                                if (!runCell.empty()) csv->write(runCell);
                                log.csvRow(s, *csv);
                            }
                            if (plot) {
                                if (!runCell.empty()) plot->csv().write(runCell);
                                log.csvRow(s, plot->csv());
                            }
                            if (h5) h5->row(s, run + 1);
                            if (outputs.table) log.tableRows(s, stdoutBuffer);
                        }
                        progress.advance();
                    }
                };
                if (csv != nullptr && runCell.empty() && !plot && !h5 && !outputs.table) {
                    stepAll(std::true_type{});
                } else {
                    stepAll(std::false_type{});
                }
                times.stepping += std::chrono::nanoseconds(std::llround(samples.nsPerStep() * static_cast<double>(steps)));
            } else {
                for (int64_t s = 0; s < steps; ++s) {
                    at.step = s;
                    if (halhost::stopSignal() != 0) throw RunStopped{};
                    sim.step();
                    progress.advance();
                }
            }
            const auto elapsed = Clock::now() - begin;
            times.total += elapsed;
            if (!perStepOutput) times.stepping += elapsed;
            times.steps += steps;
        } catch (...) {
            progress.finish();
            try {
                sim.terminate();
            } catch (const std::exception&) {
                // The first error is the one reported.
            }
            throw;
        }
        sim.terminate();
        at.step = steps;
    }
    progress.finish();
    // The last moment a stop signal leaves every output as it was; from here on one ends the
    // process at once (its temporaries removed).
    at.deferral->end();
    if (halhost::stopSignal() != 0) throw RunStopped{};
    if (h5) h5->finish();
    // Drawn, and the trace written out, before any output is made final: a drawing or a trace
    // that fails, or a PNG the values make too large, leaves every file as it was, and so does a
    // signal while the drawing tool runs.
    if (plot) plot->draw();
    trace.flush();
    if (csvFile) {
        csvFileBuffer->flush();
        csvFileBuffer.reset();
        csvFile->commit();
    }
    if (h5) h5->commit();
    trace.finish();
    if (plot) plot->commit();

    stdoutBuffer.flush();
    if (outputs.summary) std::fputs(summaryLine(model, steps, runs, instances, times, perStepOutput).c_str(), stderr);
    return kExitOk;
}

int runModel(const RunArgs& args) {
    // SIGINT, SIGTERM and SIGHUP are only noted while the run lasts: it ends between two steps.
    halhost::StopDeferral deferral;
    RunPosition at;
    at.deferral = &deferral;
    try {
        return simulate(args, at);
    } catch (...) {
        const int signal = halhost::stopSignal();
        if (signal == 0) throw;
        std::string where = "before its first step";
        if (at.step >= 0) {
            where = fmt::format("after {} of {} step{}", at.step, at.steps, at.steps == 1 ? "" : "s");
            if (at.runs > 1) where += fmt::format(" of run {} of {}", at.run + 1, at.runs);
        } else if (at.run > 0) {
            where = fmt::format("before run {} of {}", at.run + 1, at.runs);
        }
        std::fprintf(stderr, "halsim: %s: the run stopped %s; no output file was replaced\n",
                     halhost::stopSignalName(signal), where.c_str());
        return 128 + signal;
    }
}

}  // namespace

void addRunCommand(CLI::App& app, Command& chosen) {
    auto args = std::make_shared<RunArgs>();
    CLI::App* r = app.add_subcommand("run", "simulate a model of blocks and print or save its logged signals");
    r->add_option("model", args->model, "model file (YAML; JSON is accepted)")->required()->type_name("MODEL");
    CLI::Option* steps = r->add_option("--steps", args->steps, "number of steps (overrides the model's 'steps')")
                             ->transform(wholeNumber(0, std::numeric_limits<int64_t>::max()))
                             ->type_name("N");
    args->inputs.addTo(*r, steps);
    r->add_option("--csv", args->csv, "write the logged signals as CSV to FILE ('-' for standard output)")
        ->check(namesAFile())
        ->type_name("FILE");
    r->add_option("--h5", args->h5,
                  "write the logged signals as HDF5 to FILE: a dataset /INSTANCE/PORT per port, in its own type")
        ->type_name("FILE");
    r->add_flag("--table", args->table, "print the per-step table also with --csv or --quiet");
    r->add_option("--log", args->log, "log these signals instead of the model's 'log' (instance.port, comma-separated)")
        ->delimiter(',')
        ->type_name("SIGNAL,...");
    args->trace.addTo(*r);
    r->add_flag("--quiet", args->quiet, "no table, no summary, no warnings, no progress: only what --csv and --h5 write");
    r->add_flag("--unchecked", args->unchecked,
                "step without the checks around each mdlOutputs (guards, inputs, allocations): for long runs");
    r->add_option("--runs", args->runs,
                  "run the model N times in one process (module state carries over); the CSV gains a run column")
        ->transform(wholeNumber(1, 1000000))
        ->type_name("N");
    r->add_option("--plot", args->plot, "draw the logged signals with gnuplot when the run is over (as halsim plot)")
        ->check(namesAFile())
        ->type_name("FILE.svg|FILE.png");
    args->host.addTo(*r);
    r->footer(
        "Exit status: 0 success, 1 a block reported an error, 2 a bad command line, model, parameter or bus file.\n"
        "--mode sizes stops after mdlInitializeSizes of every instance, --mode codegen and --mode external\n"
        "after propagation and mdlSetWorkWidths; each prints every instance's declarations and does not simulate.\n"
        "The table (printed unless --csv or --quiet is given, or with --table) goes to standard output; the\n"
        "summary (time per step without and with the output), warnings, errors and the trace go to standard\n"
        "error, and so does a progress line for a run longer than a second when standard error is a terminal.\n"
        "In the table a run of four or more equal values is written once as VALUE*COUNT.");
    r->callback([&chosen, args] { chosen = [args] { return runModel(*args); }; });
}

}  // namespace halsim
