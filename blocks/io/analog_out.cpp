// blk_analog_out: the controller's analog outputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// Here the vector is input 0 and the channel scalar input 1, the reverse of the input-side blocks.
// In the example, [0, 0] makes the vector two wide while the status keeps width 1 and reads -1.
constexpr BlockDescription kAnalogOut = described(discrete_io::outputSideBlock<kUint16>("blk_analog_out"),
                                                {
                                                    .summary = "Writes a uint16 vector to the controller's analog outputs, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; reads neither input",
                                                    .example = "aout: {block: blk_analog_out, inputs: {in0: [0, 0], in1: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kAnalogOut)
