// blk_digital_out: the controller's digital outputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kDigitalOut = discrete_io::outputSideBlock<kBoolean>("blk_digital_out");
}  // namespace

HALBLOCKS_MODULE(kDigitalOut)
