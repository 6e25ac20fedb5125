// blk_mag3: three-axis magnetometer.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

constexpr PortSpec kOutputs[] = {busPort(kMagnBus, "magnBUS"), kStatusPort};
constexpr BlockDescription kBlock = sensorBlock<HAL_magn_mG_t>("blk_mag3", kOutputs);

}  // namespace

HALBLOCKS_MODULE(kBlock)
