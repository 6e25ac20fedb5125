// halsim: load, describe and simulate halblocks modules on the desktop.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "commands.hpp"
#include "halblocks/module_abi.h"
#include "halhost/host_error.hpp"
#include "halhost/output_file.hpp"
#include "halhost/stop_signals.hpp"

namespace halsim {

void printOut(std::string_view text) {
    const int error = halhost::writeFully(STDOUT_FILENO, text);
    if (error != 0) throw halhost::OutputError(fmt::format("cannot write to standard output: {}", std::strerror(error)));
}

}  // namespace halsim

namespace {

// A standard stream the program was started without would be the number of the first file it
// opens (a CSV's temporary as descriptor 2 gets the trace and the warnings).  Each one missing
// holds /dev/null, read-only: a write to it still fails with EBADF, as to the missing one.
void holdStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

// CLI11 prints help and the version itself: to a string here, written and checked as any output.
int printHelp(CLI::App& app, const CLI::Error& e) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = app.exit(e, out, err);
    std::fputs(err.str().c_str(), stderr);
    halsim::printOut(out.str());
    return status;
}

int parseAndRun(CLI::App& app, const halsim::Command& chosen, int argc, char** argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return printHelp(app, e);
    } catch (const CLI::CallForAllHelp& e) {
        return printHelp(app, e);
    } catch (const CLI::CallForVersion& e) {
        return printHelp(app, e);
    } catch (const CLI::ParseError& e) {
        // Without a subcommand, CLI11 says only that one is required: name what was given instead.
        if (app.get_subcommands().empty() && argc > 1) {
            const std::string given = argv[1];
            std::string names;
            for (const CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
            halsim::printLine(given.starts_with("-")
                                  ? fmt::format("'{}' is no option of halsim: give a subcommand ({}) or see halsim --help",
                                                halhost::printableText(given), names)
                                  : fmt::format("'{}' is no subcommand of halsim: use one of {} (see halsim --help)",
                                                halhost::printableText(given), names));
            return halsim::kExitBadInput;
        }
        halsim::printLine(fmt::format("{}: see halsim --help", e.what()));
        return halsim::kExitBadInput;
    }
    return chosen ? chosen() : halsim::kExitBadInput;
}

}  // namespace

int main(int argc, char** argv) {
    holdStandardDescriptors();
    halhost::noteInheritedDescriptors();
    CLI::App app{"halsim: load, describe and simulate halblocks block modules"};
    app.require_subcommand(1);
    app.set_version_flag("--version", fmt::format("halsim {} (module ABI {}.{})", HALBLOCKS_VERSION,
                                                  HALBLOCKS_MODULE_ABI_MAJOR, HALBLOCKS_MODULE_ABI_MINOR),
                         "print the halblocks version and the module ABI version this host speaks");
    halsim::Command chosen;
    halsim::addInspectCommands(app, chosen);
    halsim::addRunCommand(app, chosen);
    halsim::addDocsCommand(app, chosen);
    halsim::addCheckCommand(app, chosen);
    halsim::addPlotCommand(app, chosen);
    halsim::addGraphCommand(app, chosen);
    // Temporary output files go when a signal ends the program (see stop_signals.hpp).
    const halhost::StopSignals stopSignals;
    // A module's exit() or crash, in a callback or while it loads, in any subcommand: the
    // module named, no temporary left (check's probes run in children of their own).
    const halhost::ModuleEndWatch moduleEnds;
    try {
        return parseAndRun(app, chosen, argc, argv);
    } catch (const halhost::InputError& e) {
        halsim::printLine(e.what());
        return halsim::kExitBadInput;
    } catch (const halhost::BlockError& e) {
        halsim::printLine(e.what());
        return halsim::kExitBlockError;
    } catch (const std::bad_alloc&) {
        halsim::printLine("out of memory: the input asks for more than this machine has: make the model, its widths or "
                          "its stimuli smaller");
        return halsim::kExitBadInput;
    } catch (const std::length_error& e) {
        halsim::printLine(fmt::format("the input asks for an object larger than the host can make ({}): make it "
                                      "smaller",
                                      e.what()));
        return halsim::kExitBadInput;
    } catch (const nlohmann::json::exception& e) {
        halsim::printLine(fmt::format("cannot write JSON: {}: names and texts must be UTF-8", e.what()));
        return halsim::kExitBadInput;
    } catch (const halhost::OutputError& e) {
        halsim::printLine(e.what());
        return halsim::kExitWriteFailed;
    } catch (const std::exception& e) {
        halsim::printLine(e.what());
        return halsim::kExitBlockError;
    }
}
