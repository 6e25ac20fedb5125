// blk_gnss: satellite navigation receiver.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

constexpr PortSpec kOutputs[] = {busPort(kGnssBus, "gpsBUS"), kStatusPort};
constexpr BlockDescription kBlock = sensorBlock<blk_gnss_SI_t>("blk_gnss", kOutputs);

}  // namespace

HALBLOCKS_MODULE(kBlock)
