// blk_serial_echo: delivers a fixed 70-byte line and a byte scalar.  In simulation only the
// scalar is written; the line keeps what the host gave it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kLineBytes = 70;

void serialEchoOutputs(uint8_t* /*line*/, uint8_t* scalar) { *scalar = 0; }

constexpr PortSpec kOutputs[] = {
    {.width = kLineBytes, .type = kUint8,
     .about = "the 70-byte echoed line; never written in simulation: it keeps what the host gave it"},
    {.width = 1, .type = kUint8,
     .about = "byte delivered with the line; 0 in simulation"},
};

constexpr BlockDescription kSerialEcho{
    .name = "blk_serial_echo",
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&serialEchoOutputs>(),
    .reference = {
        .summary = "Delivers a fixed 70-byte line from the serial echo service, with a byte.",
        .simulation = "writes 0 to output 1 at every step; the line is never written",
        .example = "echo: {block: blk_serial_echo}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kSerialEcho)
