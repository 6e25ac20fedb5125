// blk_gnss: satellite navigation receiver.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

// Pairs a two-entry port table, the 21-element bus and then the shared status port, with the
// family's common wrapper, whose step stores only the status.
constexpr PortSpec kOutputs[] = {busPort(kGnssBus, "gpsBUS", "receiver solution, bus blk_gnss_SI_t (2 doubles, 10 singles, 3 uint32, 3 uint16, 3 uint8); all "
        "zeros in simulation"), kStatusPort};
// The type argument sets the wrapper's first pointer, ahead of the status pointer, so it must stay
// the structure that `kGnssBus` describes and the first port carries.
constexpr BlockDescription kBlock = described(
    sensorBlock<blk_gnss_SI_t>("blk_gnss", kOutputs),
    {
        .summary = "Satellite navigation receiver: its solution as a bus, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "sensor it selects on the controller is the controller's HAL's business: in simulation it is passed "
        "on and not read",
        .simulation = "writes -1 to the status output (no sensor) and zeros to every bus element at every step",
        .example = "gps: {block: blk_gnss, params: [uint8:1]}",
    });

}  // namespace

HALBLOCKS_MODULE(kBlock)
