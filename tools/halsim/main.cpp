// halsim: load, describe and simulate halblocks modules on the desktop.
#include <fmt/format.h>

#include <cstdio>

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
        std::fprintf(stderr, "halsim: %s: see halsim --help\n", e.what());
        return halsim::kExitBadInput;
    }
    try {
        return chosen ? chosen() : halsim::kExitBadInput;
    } catch (const halhost::InputError& e) {
        std::fprintf(stderr, "halsim: %s\n", e.what());
        return halsim::kExitBadInput;
    } catch (const halhost::BlockError& e) {
        std::fprintf(stderr, "halsim: %s\n", e.what());
        return halsim::kExitBlockError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halsim: %s\n", e.what());
        return halsim::kExitBlockError;
    }
}
