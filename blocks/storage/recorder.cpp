// blk_recorder: frames one record per step in output 0: the uint32 header of input 1, least
// significant byte first, an empty payload (the simulation carries none) and a one-byte
// additive checksum.  Output 1 is the record length without the checksum byte.
//
// A record is written whole or not at all: when output 0 is narrower than the 5 bytes of a
// record, output 0 is left untouched and the length is 0, so a reader never takes a cut
// header without its checksum for a record.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr int32_t kHeaderBytes = 4;
constexpr int32_t kPayloadBytes = 0;
constexpr int32_t kRecordBytes = kHeaderBytes + kPayloadBytes + 1;

void recorderOutputs(const uint8_t*, const uint32_t* header, uint8_t* record, uint16_t* length,
                     int32_t recordWidth) {
    if (recordWidth < kRecordBytes) {
        *length = 0;
        return;
    }
    uint8_t sum = 0;
    for (int32_t k = 0; k < kHeaderBytes; ++k) {
        const auto b = static_cast<uint8_t>(*header >> (8 * k));
        record[k] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    record[kHeaderBytes + kPayloadBytes] = sum;
    *length = kHeaderBytes + kPayloadBytes;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8},   // not read in simulation
    {.width = 1, .type = kUint32},  // record header
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8},  // record bytes
    {.width = 1, .type = kUint16},             // record length
};

constexpr BlockDescription kRecorder{
    .name = "blk_recorder",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&recorderOutputs>(),
};

}  // namespace

HALBLOCKS_MODULE(kRecorder)
