#include "run_trace.hpp"

#include "commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits>
#include <utility>

#include "commands.hpp"
#include "halhost/host_error.hpp"

namespace halsim {

void TraceArgs::addTo(CLI::App& app) {
    app.add_flag("--trace", on,
                 "print every host call the blocks make (arguments, result, callback), in order, on standard error");
    app.add_option("--trace-file", file, "write the trace to FILE instead (implies --trace)")
        ->check(namesAFile())
        ->type_name("FILE");
    app.add_option("--trace-filter", instances, "trace only these instances (comma-separated; implies --trace)")
        ->delimiter(',')
        ->type_name("INSTANCE,...");
    app.add_option("--trace-steps", steps, "trace the calls of the first N steps only (default 3; with --trace)")
        ->transform(wholeNumber(0, std::numeric_limits<int64_t>::max()))
        ->type_name("N");
}

void TraceArgs::refuseUnused() const {
    if (steps && !wanted()) {
        throw halhost::InputError(
            "--trace-steps needs --trace: without a trace it limits nothing; add --trace (or --trace-file FILE), "
            "or leave out --trace-steps");
    }
}

TraceOutput::TraceOutput(const TraceArgs& args, const halhost::Model& model, const std::vector<halhost::ReadFile>& reads)
    : args_(args) {
    if (!args.wanted()) return;
    for (const auto& name : args.instances) {
        if (model.find(name) != nullptr) continue;
        throw halhost::InputError(fmt::format("--trace-filter: no instance '{}' in model '{}': use {}",
                                              halhost::printableText(name), halhost::printableText(model.name),
                                              halhost::instanceChoice(model, name)));
    }
    if (args.file.empty()) return;
    file_ = std::make_unique<halhost::OutputFile>(args.file, "trace file", "--trace-file", reads);
    // Trace lines are written from inside calls into modules, which no exception may cross:
    // a failed write is noted and reported by finish().
    buffer_ = std::make_unique<halhost::OutputBuffer>(file_->fd(), file_->description(), false);
}

TraceOutput::~TraceOutput() = default;

void TraceOutput::applyTo(halhost::SimulationOptions& options) {
    if (!args_.wanted()) return;
    if (buffer_ != nullptr) {
        options.trace = [buffer = buffer_.get()](const std::string& line) {
            buffer->write(line);
            buffer->write("\n");
        };
    } else {
        // Written line by line among the run's other messages; the first failure is kept for finish().
        options.trace = [error = &stderrError_](const std::string& line) {
            if (std::fprintf(stderr, "trace: %s\n", line.c_str()) < 0 && *error == 0) *error = errno != 0 ? errno : EIO;
        };
    }
    // A trace that fails ends the run at its next traced step, not after the last one.
    options.traceCheck = [this] {
        if (stderrError_ != 0 || (buffer_ != nullptr && buffer_->error() != 0)) flush();
    };
    options.traceInstances.insert(args_.instances.begin(), args_.instances.end());
    if (args_.steps) options.traceSteps = *args_.steps;
}

void TraceOutput::flush() {
    if (stderrError_ != 0) {
        // Said where the trace could not go, for the exit status; once.
        const int error = std::exchange(stderrError_, 0);
        throw halhost::OutputError(fmt::format("cannot write the trace to standard error: {}", std::strerror(error)));
    }
    if (file_ == nullptr) return;  // none, or done with
    buffer_->flush();
    if (const int error = buffer_->error(); error != 0) {
        // Done with: its temporary goes, and finish() finds nothing to make final.  The buffer
        // stays, as the trace sink holds it; after a failure it writes nothing.
        const std::string what = file_->description();
        file_.reset();
        throw halhost::OutputError(fmt::format("cannot write {}: {}", what, std::strerror(error)));
    }
}

void TraceOutput::finish() {
    flush();
    if (file_ == nullptr) return;
    const std::unique_ptr<halhost::OutputFile> file = std::move(file_);
    file->commit();
}

}  // namespace halsim
