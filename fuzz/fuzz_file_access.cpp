// blk_file_access under any request sequence: any operation code, path bytes, count, offset
// and handle, with input 0 and output 0 of any width from 0 up.  The open file is process-wide
// module state, so it carries over from one input to the next as it does between runs.
//
// Input: path width (2 bytes), data width (2 bytes), then per request: path bytes (path
// width of them), count (2), offset (4), operation (1), handle (1).
#include <set>

#include "fuzz_support.hpp"

namespace {

constexpr int32_t kMaxWidth = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halfuzz::Reader in(data, size);
    const int32_t pathWidth = in.take<uint16_t>() % (kMaxWidth + 1);
    const int32_t dataWidth = in.take<uint16_t>() % (kMaxWidth + 1);

    auto instance = halfuzz::makeInstance("blk_file_access");
    if (!instance->prepareAndStart({{{true, 0}, pathWidth}, {{false, 0}, dataWidth}})) {
        halfuzz::fail("blk_file_access refused widths " + std::to_string(pathWidth) + "/" + std::to_string(dataWidth));
    }
    halfuzz::Ports ports(*instance);

    static const std::set<int32_t> kStatuses = {0, -1, 1, 8, 65535};
    while (in.more()) {
        const std::string path = in.takeBytes(static_cast<size_t>(pathWidth));
        std::copy(path.begin(), path.end(), ports.input<char>(0));
        *ports.input<uint16_t>(1) = in.take<uint16_t>();
        *ports.input<uint32_t>(2) = in.take<uint32_t>();
        *ports.input<uint8_t>(3) = in.take<uint8_t>();
        *ports.input<uint8_t>(4) = in.take<uint8_t>();
        *ports.output<bool>(3) = true;
        ports.step();

        const int32_t status = *ports.output<int32_t>(2);
        if (kStatuses.count(status) == 0) halfuzz::fail("blk_file_access status " + std::to_string(status));
        if (*ports.output<bool>(3)) halfuzz::fail("blk_file_access left output 3 true");
        if (status == 0 && *ports.output<uint16_t>(1) > std::max(dataWidth, 1)) {
            halfuzz::fail("blk_file_access reported " + std::to_string(*ports.output<uint16_t>(1)) +
                          " bytes in an output of " + std::to_string(dataWidth));
        }
    }
    if (!instance->terminate()) halfuzz::requireClean(*instance, "mdlTerminate");
    return 0;
}
