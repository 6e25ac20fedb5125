// blk_level_meter: an example block built on the installed halblocks SDK.  It reduces a
// signal of any width to one level reading on a bus (sample count, mean, peak and whether
// the peak passed the threshold) and reports 0 on its status output.  Its dialog parameter
// is the threshold, one uint8.
#include <halblocks/framework.hpp>

#include <cstdint>

// The bus as the block knows it, from one field list: the structure the wrapper fills, named
// as the host's type, and its element list.  Element order, types and counts agree with
// level_bus.yaml, the host's definition of the same type (halsim --buses level_bus.yaml).
#define EXAMPLE_LEVEL_FIELDS(FIELD) \
    FIELD(uint32_t, count)          \
    FIELD(double, mean)             \
    FIELD(double, peak)             \
    FIELD(uint8_t, over)
HALBLOCKS_BUS_STRUCT(EXAMPLE_level_t, EXAMPLE_LEVEL_FIELDS);

namespace {

using namespace halblocks;

constexpr const BusSpec& kLevelBus = busSpec<EXAMPLE_level_t>;

constexpr int32_t kStatusOk = 0;

// Arguments in the framework's order: input ports, output ports, the dialog parameter's
// bytes and count, then the width of the dynamically sized input 0.
void levelOutputs(const double* signal, EXAMPLE_level_t* level, int32_t* status, const uint8_t* threshold,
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
