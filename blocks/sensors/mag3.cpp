// blk_mag3: three-axis magnetometer.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

// Pairs a two-entry port table, the bus and then the shared status port, with the family's common
// wrapper, whose step stores only the status.
constexpr PortSpec kOutputs[] = {busPort(kMagnBus, "magnBUS", "magnetic field, bus HAL_magn_mG_t (a uint32 then 3 singles); all zeros in simulation"), kStatusPort};
// `HAL_magn_mG_t` gives the wrapper its first pointer argument, with the status pointer after it,
// so it must match the bus of the first port.
constexpr BlockDescription kBlock = described(
    sensorBlock<HAL_magn_mG_t>("blk_mag3", kOutputs),
    {
        .summary = "Three-axis magnetometer: the field as a bus, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "sensor it selects on the controller is the controller's HAL's business: in simulation it is passed "
        "on and not read",
        .simulation = "writes -1 to the status output (no sensor) and zeros to every bus element at every step",
        .example = "mag: {block: blk_mag3, params: [uint8:1]}",
    });

}  // namespace

HALBLOCKS_MODULE(kBlock)
