// blk_baro: pressure sensor.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

constexpr PortSpec kOutputs[] = {busPort(kBaroBus, "presBUS"), kStatusPort};
constexpr BlockDescription kBlock = sensorBlock<blk_baro_SI_t>("blk_baro", kOutputs);

}  // namespace

HALBLOCKS_MODULE(kBlock)
