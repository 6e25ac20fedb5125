// blk_analog_out: the controller's analog outputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kAnalogOut = discrete_io::outputSideBlock<kUint16>("blk_analog_out");
}  // namespace

HALBLOCKS_MODULE(kAnalogOut)
