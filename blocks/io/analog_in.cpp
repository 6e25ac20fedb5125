// blk_analog_in: the controller's analog inputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kAnalogIn = discrete_io::inputSideBlock<kUint16>("blk_analog_in");
}  // namespace

HALBLOCKS_MODULE(kAnalogIn)
