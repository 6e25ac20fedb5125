// blk_nvm_cancel: cancels a pending non-volatile memory operation.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kStatusOk = 0;  // every request succeeds in simulation

// Parameters follow the order of outputsArg: the input, the status output, then the dialog
// parameter's bytes and element count. Both ports have fixed width 1, so no width argument
// follows.
void nvmCancelOutputs(const uint32_t*, int32_t* status, const uint8_t*, int32_t) {
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint32,
     .about = "uint32 value handed to the cancel call (its meaning is the controller's); not read in simulation"},
};
constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kInt32,
     .about = "status: the cancel call's return code; 0 in simulation"},
};

// withIdleStart sets dialogParams to 1 and binds idleStart after these initialisers, overwriting
// either field if given here. That 1 adds two arguments to the wrapper, so outputsArity is 1 input
// + 1 output + 2 = 4, matching nvmCancelOutputs.
constexpr BlockDescription kNvmCancel = withIdleStart({
    .name = "blk_nvm_cancel",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&nvmCancelOutputs>(),
    .reference = {
        .summary = "Cancels a pending non-volatile memory operation, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which "
        "memory area it selects on the controller is the controller's HAL's business: in simulation it is "
        "passed on and not read",
        .simulation = "writes 0 to the status output at every step",
        .example = "nvc: {block: blk_nvm_cancel, params: [uint8:1], inputs: {in0: 0}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kNvmCancel)
