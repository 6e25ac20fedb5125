// blk_nav_solution: navigation solution.
#include "sensor_family.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensors;

constexpr PortSpec kOutputs[] = {busPort(kNavSolutionBus, "insBUS"), kStatusPort};
constexpr BlockDescription kBlock = sensorBlock<blk_nav_solution_SI_t>("blk_nav_solution", kOutputs);

}  // namespace

HALBLOCKS_MODULE(kBlock)
