// halsim run: simulate a model of blocks and stream its logged signals.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "run_inputs.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "halhost/model.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/signal_log.hpp"
#include "halhost/simulation.hpp"

namespace halsim {
namespace {

struct RunArgs {
    std::string model;
    std::optional<int64_t> steps;
    std::string csv;
    bool trace = false;
    bool quiet = false;
    bool unchecked = false;
    int runs = 1;
    HostOptions host;
    RunInputs inputs;
};

// The CSV output.  A regular file (or a new one) is written whole or not at all: rows go to a
// temporary file next to it, which replaces it, with the old file's mode, only when the run has
// succeeded.  Anything else the user names (a symlink's target, a FIFO, a device) is theirs and
// is written in place, never replaced.
class CsvFile {
public:
    explicit CsvFile(const std::string& path) : path_(path) {
        struct stat st {};
        const bool exists = lstat(path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        } else {
            temp_ = path + ".XXXXXX";
            fd_ = mkstemp(temp_.data());
            if (fd_ >= 0) {
                mode_t mode = st.st_mode & 07777;
                if (!exists) {
                    const mode_t mask = umask(0);
                    umask(mask);
                    mode = 0666 & ~mask;
                }
                fchmod(fd_, mode);
            }
        }
        if (fd_ < 0) {
            throw halhost::InputError(fmt::format("cannot write the CSV file '{}': {}: pick a writable place", path,
                                                  std::strerror(errno)));
        }
        out_ = std::make_unique<halhost::OutputBuffer>(fd_);
    }
    ~CsvFile() {
        if (committed_) return;
        out_.reset();
        close(fd_);
        if (!temp_.empty()) unlink(temp_.c_str());
    }
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    halhost::OutputBuffer& out() { return *out_; }

    void commit() {
        out_->flush();
        int error = out_->error();
        if (close(fd_) != 0 && error == 0) error = errno;
        fd_ = -1;
        if (!temp_.empty()) {
            if (error == 0 && std::rename(temp_.c_str(), path_.c_str()) != 0) error = errno;
            if (error != 0) unlink(temp_.c_str());
        }
        committed_ = true;
        if (error != 0) {
            throw halhost::InputError(fmt::format("cannot write the CSV file '{}': {}: pick a writable place", path_,
                                                  std::strerror(error)));
        }
    }

private:
    std::string path_;
    std::string temp_;  // empty when the output is written in place
    int fd_ = -1;
    std::unique_ptr<halhost::OutputBuffer> out_;
    bool committed_ = false;
};

std::string perStep(double seconds, int64_t steps) {
    if (steps == 0) return "no steps run";
    const double ns = seconds * 1e9 / static_cast<double>(steps);
    if (ns < 1e3) return fmt::format("{:.0f} ns per step", ns);
    if (ns < 1e6) return fmt::format("{:.2f} us per step", ns / 1e3);
    return fmt::format("{:.2f} ms per step", ns / 1e6);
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
        std::fputs(sheets.c_str(), stdout);
        std::fflush(stdout);
    }
    const bool sizes = args.host.mode == "sizes";
    std::fprintf(stderr, "halsim: mode %s: model %s (%zu instance%s) stopped after %s; nothing was simulated\n",
                 args.host.mode.c_str(), model.name.c_str(), sim.instanceCount(), sim.instanceCount() == 1 ? "" : "s",
                 sizes ? "mdlInitializeSizes" : "propagation and mdlSetWorkWidths, before mdlStart");
    return kExitOk;
}

int runModel(const RunArgs& args) {
    halhost::Model model = halhost::loadModel(args.model);
    args.inputs.apply(model);
    const int64_t steps = args.inputs.steps(model, args.steps);
    const halhost::BusRegistry buses = args.host.buses();
    halhost::SimulationOptions options;
    options.settings = args.host.settings(buses);
    options.settings.checkedSteps = !args.unchecked;
    if (args.trace) {
        options.trace = [](const std::string& line) { std::fprintf(stderr, "trace: %s\n", line.c_str()); };
    }
    // One loader for every run: each module is loaded once, so its process-wide state carries over.
    halhost::ModuleLoader loader;

    const bool csvToStdout = args.csv == "-";
    const bool table = !args.quiet && !csvToStdout;
    halhost::OutputBuffer stdoutBuffer(STDOUT_FILENO);
    std::unique_ptr<CsvFile> csvFile;
    halhost::OutputBuffer* csv = nullptr;

    if (args.host.mode != "normal") return sizeOnly(args, model, loader, buses, options);

    double seconds = 0.0;
    int64_t stepsRun = 0;
    size_t instances = 0;
    for (int run = 0; run < args.runs; ++run) {
        halhost::Simulation sim(model, loader, buses, options);
        const halhost::SignalLog log(sim.logged(), model.stepSize);
        if (run == 0) {
            instances = sim.instanceCount();
            if (!args.quiet) {
                for (const auto& w : sim.warnings()) std::fprintf(stderr, "halsim: warning: %s\n", w.c_str());
                for (const auto& w : sim.horizonWarnings(steps)) std::fprintf(stderr, "halsim: warning: %s\n", w.c_str());
            }
            if (csvToStdout) {
                csv = &stdoutBuffer;
            } else if (!args.csv.empty()) {
                csvFile = std::make_unique<CsvFile>(args.csv);
                csv = &csvFile->out();
            }
            if (csv != nullptr) csv->write(log.csvHeader());
            if (table) stdoutBuffer.write(log.tableHeader());
        }
        if (table && args.runs > 1) stdoutBuffer.write(fmt::format("run {}\n", run + 1));
        try {
            sim.start();
            const auto begin = std::chrono::steady_clock::now();
            for (int64_t s = 0; s < steps; ++s) {
                sim.step();
                if (csv != nullptr) log.csvRow(s, *csv);
                if (table) log.tableRows(s, stdoutBuffer);
            }
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            stepsRun += steps;
        } catch (...) {
            try {
                sim.terminate();
            } catch (const std::exception&) {
                // The first error is the one reported.
            }
            throw;
        }
        sim.terminate();
    }
    if (csvFile) csvFile->commit();

    const std::string summary = fmt::format("model {}: {} step{}{}, {} instance{}, {}\n", model.name, steps,
                                            steps == 1 ? "" : "s",
                                            args.runs > 1 ? fmt::format(" x {} runs", args.runs) : std::string(),
                                            instances, instances == 1 ? "" : "s", perStep(seconds, stepsRun));
    if (!args.quiet) {
        if (csvToStdout) {
            stdoutBuffer.flush();
            std::fputs(summary.c_str(), stderr);
        } else {
            stdoutBuffer.write(summary);
        }
    }
    stdoutBuffer.flush();
    if (stdoutBuffer.error() != 0) {
        std::fprintf(stderr, "halsim: cannot write to standard output: %s\n", std::strerror(stdoutBuffer.error()));
        return kExitBlockError;
    }
    return kExitOk;
}

}  // namespace

void addRunCommand(CLI::App& app, Command& chosen) {
    auto args = std::make_shared<RunArgs>();
    CLI::App* r = app.add_subcommand("run", "simulate a model of blocks and print or save its logged signals");
    r->add_option("model", args->model, "model file (YAML; JSON is accepted)")->required()->type_name("MODEL");
    CLI::Option* steps = r->add_option("--steps", args->steps, "number of steps (overrides the model's 'steps')")
                             ->check(CLI::NonNegativeNumber)
                             ->type_name("N");
    args->inputs.addTo(*r, steps);
    r->add_option("--csv", args->csv, "write the logged signals as CSV to FILE ('-' for standard output)")
        ->type_name("FILE");
    r->add_flag("--trace", args->trace, "print every host call the blocks make, in order, on standard error");
    r->add_flag("--quiet", args->quiet, "no table, no summary, no warnings: only what --csv - writes");
    r->add_flag("--unchecked", args->unchecked,
                "step without the checks around each mdlOutputs (guards, inputs, allocations): for long runs");
    r->add_option("--runs", args->runs, "run the model N times in one process (module state carries over)")
        ->check(CLI::Range(1, 1000000))
        ->type_name("N");
    args->host.addTo(*r);
    r->footer(
        "Exit status: 0 success, 1 a block reported an error, 2 a bad command line, model, parameter or bus file.\n"
        "--mode sizes stops after mdlInitializeSizes of every instance, --mode codegen and --mode external\n"
        "after propagation and mdlSetWorkWidths; each prints every instance's declarations and does not simulate.\n"
        "The table and the summary go to standard output (the summary to standard error with --csv -);\n"
        "warnings, errors and the trace go to standard error.  In the table a run of four or more\n"
        "equal values is written once as VALUE*COUNT.");
    r->callback([&chosen, args] { chosen = [args] { return runModel(*args); }; });
}

}  // namespace halsim
