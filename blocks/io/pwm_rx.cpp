// blk_pwm_rx: the controller's PWM receive channels, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
constexpr BlockDescription kPwmRx = discrete_io::inputSideBlock<kUint16>("blk_pwm_rx");
}  // namespace

HALBLOCKS_MODULE(kPwmRx)
