// blk_pwm_tx: the controller's PWM transmit channels, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kPwmTx = discrete_io::outputSideBlock<kUint16>("blk_pwm_tx");
}  // namespace

HALBLOCKS_MODULE(kPwmTx)
