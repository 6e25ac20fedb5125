// halsim run: placeholder until the simulation driver lands.
#include "commands.hpp"

namespace halsim {
void addRunCommand(CLI::App&, Command&) {}
}  // namespace halsim
