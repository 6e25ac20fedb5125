// blk_recorder with an output 0 of any width from 0 up and any headers: a record is never
// written past the output, and a record that fits carries the header and its checksum.
//
// Input: output width (1 byte), then per step: input 0 (1 byte), header (4 bytes).
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halfuzz::Reader in(data, size);
    const int32_t width = in.takeInRange(0, 64);

    auto instance = halfuzz::makeInstance("blk_recorder");
    if (!instance->prepareAndStart({{{false, 0}, width}})) {
        halfuzz::fail("blk_recorder refused output width " + std::to_string(width));
    }
    halfuzz::Ports ports(*instance);
    while (in.more()) {
        *ports.input<uint8_t>(0) = in.take<uint8_t>();
        const auto header = in.take<uint32_t>();
        *ports.input<uint32_t>(1) = header;
        ports.step();

        const uint16_t length = *ports.output<uint16_t>(1);
        if (width < 5) {
            if (length != 0) halfuzz::fail("blk_recorder reported a record that does not fit");
            continue;
        }
        const uint8_t* record = ports.output<uint8_t>(0);
        uint8_t sum = 0;
        for (int k = 0; k < 4; ++k) {
            const auto b = static_cast<uint8_t>(header >> (8 * k));
            if (record[k] != b) halfuzz::fail("blk_recorder header byte " + std::to_string(k));
            sum = static_cast<uint8_t>(sum + b);
        }
        if (record[4] != sum || length != 4) halfuzz::fail("blk_recorder checksum or length");
    }
    if (!instance->terminate()) halfuzz::requireClean(*instance, "mdlTerminate");
    return 0;
}
