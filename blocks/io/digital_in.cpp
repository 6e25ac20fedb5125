// blk_digital_in: the controller's digital inputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kDigitalIn = discrete_io::inputSideBlock<kBoolean>("blk_digital_in");
}  // namespace

HALBLOCKS_MODULE(kDigitalIn)
