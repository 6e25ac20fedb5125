// blk_baro: pressure sensor.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

// Pairs a two-entry port table, the bus and then the shared status port, with the family's common
// wrapper, whose step stores only the status.
constexpr PortSpec kOutputs[] = {busPort(kBaroBus, "presBUS", "pressure reading, bus blk_baro_SI_t (a uint32 then 2 singles); all zeros in simulation"), kStatusPort};
// The bus type named here becomes the wrapper's first pointer argument and the status its second,
// so it must be the type behind the first port's bus.
constexpr BlockDescription kBlock = described(
    sensorBlock<blk_baro_SI_t>("blk_baro", kOutputs),
    {
        .summary = "Pressure sensor: the reading as a bus, and a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "sensor it selects on the controller is the controller's HAL's business: in simulation it is passed "
        "on and not read",
        .simulation = "writes -1 to the status output (no sensor) and zeros to every bus element at every step",
        .example = "baro: {block: blk_baro, params: [uint8:1]}",
    });

}  // namespace

HALBLOCKS_MODULE(kBlock)
