// halsim's subcommands.  Each adds itself to the application and runs when chosen; it
// returns the process exit status: 0 success, 1 a block reported an error, 2 bad input.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "halhost/block_record.hpp"
#include "halhost/bus_registry.hpp"

namespace halsim {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBlockError = 1;
inline constexpr int kExitBadInput = 2;

using Command = std::function<int()>;

// Options that shape the host every block sees: modes, environment answers, bus files.
struct HostOptions {
    std::string mode = "normal";
    int codegenKind = 0;
    bool enclosingSim = false;
    std::string envMode = "0";
    std::vector<std::string> noBus;
    std::vector<std::string> busFiles;

    void addTo(CLI::App& app);
    halhost::HostSettings settings(const halhost::BusRegistry& buses) const;
    // Shipped definitions plus --buses files; notes each replaced shipped definition on stderr.
    halhost::BusRegistry buses() const;
};

void addInspectCommands(CLI::App& app, Command& chosen);
void addRunCommand(CLI::App& app, Command& chosen);
void addDocsCommand(CLI::App& app, Command& chosen);
void addCheckCommand(CLI::App& app, Command& chosen);
void addPlotCommand(CLI::App& app, Command& chosen);
void addGraphCommand(CLI::App& app, Command& chosen);

}  // namespace halsim
