// blk_nvm_write: a write to non-volatile memory.  Input 0 takes its width from the model,
// coupled with the status output.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

// The last int32 is the width of input 0, passed because that port is dynamic; the one before it
// is the parameter's element count. Were output 0 dynamic as well, its width would come between
// these two.
void nvmWriteOutputs(const uint8_t*, const uint32_t*, const uint16_t*, int32_t* status, const uint8_t*, int32_t,
                     int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "bytes to write, width from the model; not read in simulation"},
    {.width = 1, .type = kUint32,
     .about = "uint32 value handed with the bytes (e.g. where to write; its meaning is the controller's); not read "
         "in simulation"},
    {.width = 1, .type = kUint16,
     .about = "uint16 value handed with the bytes (e.g. how many; its meaning is the controller's); not read in "
         "simulation"},
};
// A frame setting is declared only when it is not inherited, so kNo makes this port state its
// frame data explicitly. Width 1 is fixed here, which keeps an output width out of the wrapper's
// arguments.
constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "status: the write call's return code; 0 in simulation"},
};

// Only the dimension form is chosen; the default input and output widths stay at 1 from
// DimensionRules. The arity is 3 inputs + 1 output + 2 for the parameter + 1 input width = 7.
constexpr BlockDescription kNvmWrite = withIdleStart({
    .name = "blk_nvm_write",
    .inputs = kInputs,
    .outputs = kOutputs,
    .dimensions = {.form = DimensionForm::kCoupled},
    .outputsWrapper = wrapper<&nvmWriteOutputs>(),
    .reference = {
        .summary = "Writes bytes to non-volatile memory, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "memory area it selects on the controller is the controller's HAL's business: in simulation it is "
        "passed on and not read",
        .simulation = "writes 0 to the status output at every step",
        .example = "nvw: {block: blk_nvm_write, params: [uint8:1], inputs: {in0: \"data\", in1: 0, in2: 4}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kNvmWrite)
