// blk_digital_out: the controller's digital outputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// The template argument sets both the port's declared type and the wrapper's pointer type, so the
// two cannot drift apart. The example's [1, 0] is a vector of two booleans; neither it nor in1
// affects the -1 status.
constexpr BlockDescription kDigitalOut = described(discrete_io::outputSideBlock<kBoolean>("blk_digital_out"),
                                                {
                                                    .summary = "Writes a boolean vector to the controller's digital outputs, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; reads neither input",
                                                    .example = "dout: {block: blk_digital_out, inputs: {in0: [1, 0], in1: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kDigitalOut)
