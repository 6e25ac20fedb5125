// blk_pwm_rx: the controller's PWM receive channels, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// Builds a block description in two steps: the shared input-side template is instantiated for
// uint16 under this block's name, then `described` combines it with the reference texts. The
// example's width of 4 asks for a vector of four uint16 values.
constexpr BlockDescription kPwmRx = described(discrete_io::inputSideBlock<kUint16>("blk_pwm_rx"),
                                                {
                                                    .summary = "Reads the controller's PWM inputs as a uint16 vector, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; the vector output is never written",
                                                    .example = "prx: {block: blk_pwm_rx, widths: {out0: 4}, inputs: {in0: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kPwmRx)
