// blk_digital_in: the controller's digital inputs, one vector per call (discrete_io.hpp).
#include "discrete_io.hpp"

namespace {
using namespace halblocks;
// kBoolean changes only the vector's element type; the channel input stays uint16 and the status
// int32. With out0: 8, a step leaves the eight booleans untouched, so only the -1 shows that no
// real input was read.
constexpr BlockDescription kDigitalIn = described(discrete_io::inputSideBlock<kBoolean>("blk_digital_in"),
                                                {
                                                    .summary = "Reads the controller's digital inputs as a boolean vector, with a status.",
                                                    .simulation = "writes -1 to the status output at every step; the vector output is never written",
                                                    .example = "din: {block: blk_digital_in, widths: {out0: 8}, inputs: {in0: 0}}",
                                                });
}  // namespace

HALBLOCKS_MODULE(kDigitalIn)
