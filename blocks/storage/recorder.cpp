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
    // Read once: the record's bytes may alias the header for the compiler, which would read it
    // again after every byte.
    const uint32_t value = *header;
    uint8_t sum = 0;
    for (int32_t k = 0; k < kHeaderBytes; ++k) {
        const auto b = static_cast<uint8_t>(value >> (8 * k));
        record[k] = b;
        sum = static_cast<uint8_t>(sum + b);
    }
    record[kHeaderBytes + kPayloadBytes] = sum;
    *length = kHeaderBytes + kPayloadBytes;
}

constexpr PortSpec kInputs[] = {
    {.width = 1, .type = kUint8,
     .about = "byte handed to the recorder (its meaning is the controller's); not read in simulation"},
    {.width = 1, .type = kUint32,
     .about = "the record header, written least significant byte first"},
};

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kUint8,
     .about = "the record (give it 5 bytes or more): bytes 0-3 the header, least significant first; no payload in "
         "simulation; byte 4 the checksum, the sum of bytes 0-3 modulo 256; later bytes untouched. Narrower "
         "than 5: untouched"},
    {.width = 1, .type = kUint16,
     .about = "record length without the checksum byte: 4 (0 when output 0 is narrower than 5 bytes)"},
};

constexpr BlockDescription kRecorder{
    .name = "blk_recorder",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&recorderOutputs>(),
    .reference = {
        .summary = "Frames one record per step: a 4-byte header, a payload and a one-byte checksum.",
        .simulation = "writes the header of input 1 and its checksum to output 0 and 4 to output 1 at every step",
        .example = "rec: {block: blk_recorder, widths: {out0: 5}, inputs: {in0: 0, in1: 0x01020304}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kRecorder)
