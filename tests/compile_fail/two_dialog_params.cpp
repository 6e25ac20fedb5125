// Must not compile: the library's blocks take no dialog parameter or exactly one, and the
// framework's Start wrapper arguments are sized for that.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void twoParamOutputs(uint32_t*, const uint8_t*, int32_t, const uint8_t*, int32_t) {}

constexpr PortSpec kOutputs[] = {
    {.width = 1, .type = kUint32},
};

constexpr BlockDescription kTwoParams{
    .name = "blk_two_params",
    .dialogParams = 2,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&twoParamOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kTwoParams)
