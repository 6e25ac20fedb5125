// blk_pwm_tx: the controller's PWM transmit channels, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// Builds a block description in two steps: the shared output-side template is instantiated for
// uint16 under this block's name, then `described` combines it with the reference texts. The
// example's in0 is a vector of two values, in1 a scalar.
constexpr BlockDescription kPwmTx = described(discrete_io::outputSideBlock<kUint16>("blk_pwm_tx"),
                                                {
                                                    .summary = "Writes a uint16 vector of pulse widths to the controller's PWM outputs, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; reads neither input",
                                                    .example = "ptx: {block: blk_pwm_tx, inputs: {in0: [1500, 1500], in1: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kPwmTx)
