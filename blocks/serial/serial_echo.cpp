// blk_serial_echo: delivers a fixed 70-byte line and a byte scalar.  In simulation only the
// scalar is written; the line keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kLineBytes = 70;

void serialEchoOutputs(uint8_t* /*line*/, uint8_t* scalar) { *scalar = 0; }

constexpr PortSpec kOutputs[] = {
    {.width = kLineBytes, .type = kUint8},  // the echoed line
    {.width = 1, .type = kUint8},
};

constexpr BlockDescription kSerialEcho{
    .name = "blk_serial_echo",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&serialEchoOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kSerialEcho)
