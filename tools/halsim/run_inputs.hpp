// What `halsim run` takes beside the model file: the run's length in time (--stop-time),
// recorded inputs (--input), and overrides of the model (--param, --set).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "halhost/model.hpp"

namespace halsim {

struct RunInputs {
    std::optional<double> stopTime;
    std::string stopTimeText;  // as the user wrote it, for the message: 1e400 reads as inf
    bool stopTimeGiven = false;  // also when empty, which leaves stopTime unset
    std::vector<std::string> inputs;  // FILE.csv
    std::vector<std::string> params;  // INSTANCE=PARAM
    std::vector<std::string> sets;    // INSTANCE.inK=VALUE

    // `steps` is the --steps option, which --stop-time excludes.
    void addTo(CLI::App& app, CLI::Option* steps);
    // Replaces the model's parameters and stimuli as the options say and loads the recordings;
    // throws InputError naming the option (or the file and column).
    void apply(halhost::Model& model) const;
    // The steps to run: --steps, else --stop-time (needs the model's step_size), else the model's.
    int64_t steps(const halhost::Model& model, std::optional<int64_t> steps) const;
};

}  // namespace halsim
