// halsim's subcommands.  Each adds itself to the application and runs when chosen; it
// returns the process exit status: 0 success, 1 a block reported an error, 2 bad input.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "halhost/block_record.hpp"
#include "halhost/bus_registry.hpp"

namespace halsim {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBlockError = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitWriteFailed = 1;  // output that could not be written

// Writes `text` to standard output at once (no buffer a fork could copy); waits out a full
// non-blocking pipe; throws halhost::OutputError when it cannot write.
void printOut(std::string_view text);

using Command = std::function<int()>;

// One line on standard error, "halsim: " and the text with its control characters escaped:
// every message halsim prints goes through here.
void printLine(std::string_view text);

// A whole-number option read by the rule the model uses for its numbers: decimal digits (a
// leading 0 is no octal), no overflow, within [min, max]; the text is handed on normalised.
CLI::Validator wholeNumber(int64_t min, int64_t max);

// An option that names an output file: an empty value is refused (it would otherwise read as
// the option not given and write nothing).
inline const CLI::Validator& namesAFile() {
    static const CLI::Validator check(
        [](std::string& path) { return path.empty() ? std::string("an empty path names no file: give a file name") : std::string(); },
        "", "FILE");
    return check;
}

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
