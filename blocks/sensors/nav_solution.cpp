// blk_nav_solution: navigation solution.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

// Pairs a two-entry port table, the 13-element bus and then the shared status port, with the
// family's common wrapper, whose step stores only the status.
constexpr PortSpec kOutputs[] = {busPort(kNavSolutionBus, "insBUS", "navigation solution, bus blk_nav_solution_SI_t (2 doubles, 7 singles, a uint32, 3 uint8); all zeros "
        "in simulation"), kStatusPort};
// The structure named here types the wrapper's first pointer, with the status pointer next, so it
// has to change together with the bus in the first port entry.
constexpr BlockDescription kBlock = described(
    sensorBlock<blk_nav_solution_SI_t>("blk_nav_solution", kOutputs),
    {
        .summary = "Navigation solution: position, velocity and attitude as a bus, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "sensor it selects on the controller is the controller's HAL's business: in simulation it is passed "
        "on and not read",
        .simulation = "writes -1 to the status output (no sensor) and zeros to every bus element at every step",
        .example = "ins: {block: blk_nav_solution, params: [uint8:1]}",
    });

}  // namespace

HALBLOCKS_MODULE(kBlock)
