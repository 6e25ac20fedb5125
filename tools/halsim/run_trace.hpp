// halsim run's trace options: every host call the blocks make, to standard error or a file,
// for some instances only, per-step calls for the first steps only.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "halhost/model.hpp"
#include "halhost/simulation.hpp"

namespace halsim {

struct TraceArgs {
    bool on = false;
    std::string file;
    std::vector<std::string> instances;
    int64_t steps = 3;

    void addTo(CLI::App& app);
    // Any trace option asks for the trace.
    bool wanted() const { return on || !file.empty() || !instances.empty(); }
    bool toStandardError() const { return wanted() && file.empty(); }
};

// Where the trace goes while a run lasts.  Opens the file (the user's path: written in place,
// through a symlink, never replaced); throws InputError for an instance the model lacks or a
// file that cannot be written.
class TraceOutput {
public:
    TraceOutput(const TraceArgs& args, const halhost::Model& model);
    ~TraceOutput();
    TraceOutput(const TraceOutput&) = delete;
    TraceOutput& operator=(const TraceOutput&) = delete;

    void applyTo(halhost::SimulationOptions& options);
    // Writes out what is left; throws BlockError when the file could not be written.
    void finish();

private:
    const TraceArgs& args_;
    std::FILE* file_ = nullptr;
};

}  // namespace halsim
