// halsim run's trace options: every host call the blocks make, to standard error or a file,
// for some instances only, per-step calls for the first steps only.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halhost/model.hpp"
#include "halhost/output_file.hpp"
#include "halhost/simulation.hpp"

namespace halsim {

struct TraceArgs {
    bool on = false;
    std::string file;
    std::vector<std::string> instances;
    std::optional<int64_t> steps;  // given: the trace's per-step calls stop after that many steps

    void addTo(CLI::App& app);
    // Throws InputError for --trace-steps without a trace, which would limit nothing.
    void refuseUnused() const;
    // Any trace option asks for the trace.
    bool wanted() const { return on || !file.empty() || !instances.empty(); }
    bool toStandardError() const { return wanted() && file.empty(); }
};

// Where the trace goes while a run lasts.  Opens the file (an OutputFile: a regular file is
// replaced whole by finish(), a FIFO or device written in place; none of `reads`); throws
// InputError for an instance the model lacks or a file that cannot be written.
class TraceOutput {
public:
    TraceOutput(const TraceArgs& args, const halhost::Model& model, const std::vector<halhost::ReadFile>& reads = {});
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    void applyTo(halhost::SimulationOptions& options);
    // Writes out what is left and makes the file final (also after a block's error: the trace
    // shows how it came); throws OutputError when the file, or standard error for a trace
    // written there, could not be written.  Without it (a stop signal) the file stays as it was.
    void finish();
    // The first part of finish(): writes out what is left and throws OutputError as finish()
    // would, making nothing final; before the run's other outputs are.
    void flush();

private:
    const TraceArgs& args_;
    std::unique_ptr<halhost::OutputFile> file_;
    std::unique_ptr<halhost::OutputBuffer> buffer_;  // before file_ goes: written into it
    int stderrError_ = 0;  // the first failed write of a trace on standard error
};

}  // namespace halsim
