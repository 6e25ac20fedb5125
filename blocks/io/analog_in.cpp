// blk_analog_in: the controller's analog inputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// The helper supplies ports and wrapper for a uint16 vector, and described adds the texts. In the
// example, out0: 4 sizes the vector; a step then stores -1 in the status and leaves those four
// elements as they were.
constexpr BlockDescription kAnalogIn = described(discrete_io::inputSideBlock<kUint16>("blk_analog_in"),
                                                {
                                                    .summary = "Reads the controller's analog inputs as a uint16 vector, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; the vector output is never written",
                                                    .example = "ain: {block: blk_analog_in, widths: {out0: 4}, inputs: {in0: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kAnalogIn)
