#include "run_trace.hpp"

#include "commands.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <limits>

#include "halhost/host_error.hpp"

namespace halsim {

void TraceArgs::addTo(CLI::App& app) {
    app.add_flag("--trace", on,
                 "print every host call the blocks make (arguments, result, callback), in order, on standard error");
    app.add_option("--trace-file", file, "write the trace to FILE instead (implies --trace)")->type_name("FILE");
    app.add_option("--trace-filter", instances, "trace only these instances (comma-separated; implies --trace)")
        ->delimiter(',')
        ->type_name("INSTANCE,...");
    app.add_option("--trace-steps", steps, "trace the calls of the first N steps only (default 3)")
        ->transform(wholeNumber(0, std::numeric_limits<int64_t>::max()))
        ->type_name("N");
}

TraceOutput::TraceOutput(const TraceArgs& args, const halhost::Model& model) : args_(args) {
    if (!args.wanted()) return;
    for (const auto& name : args.instances) {
        if (model.find(name) != nullptr) continue;
        std::string names;
        for (const auto& b : model.blocks) names += (names.empty() ? "" : ", ") + b.name;
        throw halhost::InputError(
            fmt::format("--trace-filter: no instance '{}' in model '{}': use one of {}", name, model.name, names));
    }
    if (args.file.empty()) return;
    // O_TRUNC on the path itself: a symlink's target, a FIFO or a device is written in place.
    const int fd = open(args.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw halhost::InputError(fmt::format("cannot write the trace file '{}': {}: pick a writable place", args.file,
                                              std::strerror(error)));
    }
}

TraceOutput::~TraceOutput() {
    if (file_ != nullptr) std::fclose(file_);
}

void TraceOutput::applyTo(halhost::SimulationOptions& options) {
    if (!args_.wanted()) return;
    if (file_ != nullptr) {
        options.trace = [file = file_](const std::string& line) {
            std::fputs(line.c_str(), file);
            std::fputc('\n', file);
        };
    } else {
        options.trace = [](const std::string& line) { std::fprintf(stderr, "trace: %s\n", line.c_str()); };
    }
    options.traceInstances.insert(args_.instances.begin(), args_.instances.end());
    options.traceSteps = args_.steps;
}

void TraceOutput::finish() {
    if (file_ == nullptr) return;
    const bool failed = std::ferror(file_) != 0;
    const int closed = std::fclose(file_);
    const int error = errno;
    file_ = nullptr;
    if (failed || closed != 0) {
        throw halhost::BlockError(fmt::format("cannot write the trace file '{}': {}", args_.file,
                                              failed ? "a write failed" : std::strerror(error)));
    }
}

}  // namespace halsim
