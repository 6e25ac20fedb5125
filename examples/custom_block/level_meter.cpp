// blk_level_meter: an example block built on the installed halblocks SDK.  It reduces a
// signal of any width to one level reading on a bus (sample count, mean, peak and whether
// the peak passed the threshold) and reports 0 on its status output.  Its dialog parameter
// is the threshold, one uint8.
#include <halblocks/framework.hpp>

#include <cstddef>
#include <cstdint>

namespace {

using namespace halblocks;

// The bus as the block knows it: element order, types and counts agree with level_bus.yaml,
// the host's definition of the same type (halsim --buses level_bus.yaml).
constexpr BusElementSpec kLevelElements[] = {{kUint32}, {kDouble}, {kDouble}, {kUint8}};
constexpr BusSpec kLevelBus{.typeName = "EXAMPLE_level_t", .elements = kLevelElements};

struct LevelReading {
    uint32_t count;
    double mean;
    double peak;
    uint8_t over;
};
static_assert(kLevelBus.laysOut({offsetof(LevelReading, count), offsetof(LevelReading, mean),
                                 offsetof(LevelReading, peak), offsetof(LevelReading, over)},
                                sizeof(LevelReading)),
              "LevelReading must lay out the EXAMPLE_level_t elements");

constexpr int32_t kStatusOk = 0;

// Arguments in the framework's order: input ports, output ports, the dialog parameter's
// bytes and count, then the width of the dynamically sized input 0.
void levelOutputs(const double* signal, LevelReading* level, int32_t* status, const uint8_t* threshold,
                  int32_t thresholdCount, int32_t signalWidth) {
    double sum = 0.0;
    double peak = signalWidth > 0 ? signal[0] : 0.0;
    for (int32_t i = 0; i < signalWidth; ++i) {
        sum += signal[i];
        if (signal[i] > peak) peak = signal[i];
    }
    level->count = static_cast<uint32_t>(signalWidth);
    level->mean = signalWidth > 0 ? sum / signalWidth : 0.0;
    level->peak = peak;
    level->over = thresholdCount > 0 && peak > threshold[0] ? 1 : 0;
    *status = kStatusOk;
}

constexpr PortSpec kInputs[] = {
    {.width = kDynamicWidth, .type = kDouble},  // the signal, sized by the model
};
constexpr PortSpec kOutputs[] = {
    busPort(kLevelBus, "levelBUS"),
    {.width = 1, .type = kInt32},  // status
};

constexpr BlockDescription kLevelMeter{
    .name = "blk_level_meter",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&levelOutputs>(),
    .startWrapper = wrapper<&idleStart>(),
};

}  // namespace

HALBLOCKS_MODULE(kLevelMeter)
