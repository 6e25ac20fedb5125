// halsim: load, describe and simulate halblocks modules on the desktop.
#include <fmt/format.h>

#include <cstdio>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands.hpp"
#include "halblocks/module_abi.h"
#include "halhost/host_error.hpp"

int main(int argc, char** argv) {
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
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        halsim::printLine(fmt::format("{}: see halsim --help", e.what()));
        return halsim::kExitBadInput;
    }
    // One rule for every subcommand: 2 bad input (what it asks for included: memory, a size, a
    // name JSON cannot carry), 1 a block's error or output that could not be written.
    try {
        return chosen ? chosen() : halsim::kExitBadInput;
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
    } catch (const std::exception& e) {
        halsim::printLine(e.what());
        return halsim::kExitBlockError;
    }
}
