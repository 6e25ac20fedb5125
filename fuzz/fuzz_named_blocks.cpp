// The blocks that bind a name at start (blk_sensor_read, blk_channel_in, blk_channel_out)
// with any name bytes, any width of their byte or value port from 0 up, and the name changed
// while the model runs.  A name is never read past its element count, and a step writes no
// byte past its port.
//
// Input: block (1 byte: 0 sensor read, 1 channel in, 2 channel out), width (1 byte), name
// (length byte, bytes), then per step an action byte: 0 a new name follows (length byte,
// bytes), 1 input bytes follow (width of them), else none.
#include <cmath>

#include "fuzz_support.hpp"
#include "halhost/host_error.hpp"

namespace {

struct NamedBlock {
    const char* name;
    bool widthOnInput;  // the sized port is input 0 (else output 0)
    int32_t statusPort;
    int32_t lowestStatus;
};

constexpr NamedBlock kBlocks[] = {
    {"blk_sensor_read", false, 1, -2},
    {"blk_channel_in", false, 1, -1},
    {"blk_channel_out", true, 0, -1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    halfuzz::Reader in(data, size);
    const NamedBlock& block = kBlocks[in.takeInRange(0, std::size(kBlocks) - 1)];
    const int32_t width = in.takeInRange(0, 64);
    const std::string name = in.takeString(32);

    std::vector<halhost::MxPtr> params;
    params.push_back(halfuzz::uint8Array(name));
    auto instance = halfuzz::makeInstance(block.name, std::move(params));
    bool started = false;
    try {
        started = instance->prepareAndStart({{{block.widthOnInput, 0}, width}});
    } catch (const halhost::InputError& e) {
        // A refused parameter is bad input: only an empty name is refused, by the parameter check.
        if (!name.empty()) halfuzz::fail(std::string(block.name) + " refused the name '" + name + "': " + e.what());
        return 0;
    }
    if (!started) {
        if (!name.empty()) halfuzz::requireClean(*instance, "start");
        return 0;
    }
    if (name.empty()) halfuzz::fail(std::string(block.name) + " accepted an empty name");
    halfuzz::requireClean(*instance, "start");
    halfuzz::Ports ports(*instance);

    while (in.more()) {
        switch (in.take<uint8_t>()) {
        case 0:  // a new name while running: read by nothing until the next start
            instance->record().replaceDialogParam(0, halfuzz::uint8Array(in.takeString(32)));
            break;
        case 1:
            if (block.widthOnInput && ports.inputBytes(0) > 0) {
                const std::string bytes = in.takeBytes(ports.inputBytes(0));
                std::copy(bytes.begin(), bytes.end(), ports.input<char>(0));
            }
            break;
        default: break;
        }
        ports.step();
        const int32_t status = *ports.output<int32_t>(block.statusPort);
        if (status < block.lowestStatus || status > 0) {
            halfuzz::fail(std::string(block.name) + " status " + std::to_string(status));
        }
        if (!block.widthOnInput && status == 0 && block.lowestStatus == -2) {
            for (int32_t i = 0; i < width; ++i) {
                if (ports.output<float>(0)[i] != 0.0f) halfuzz::fail("blk_sensor_read: a simulated source is not 0");
            }
        }
    }
    if (!instance->terminate()) halfuzz::requireClean(*instance, "mdlTerminate");
    return 0;
}
