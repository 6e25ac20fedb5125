// blk_led_color: hands one colour per sample hit from a bus input to the LED driver.  No LED
// exists in simulation: status -1.
#include "halblocks/framework.hpp"
#include "led_color_bus.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::io;

constexpr int32_t kNoLed = -1;

void ledOutputs(const HAL_led_color_t* /*color*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kNoLed;
}

constexpr PortSpec kInputs[] = {busPort(kLedColorBus, "colorBUS")};
constexpr PortSpec kOutputs[] = {{.width = 1, .type = kInt32}};

constexpr BlockDescription kLedColor = withIdleStart({
    .name = "blk_led_color",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&ledOutputs>(),
});

}  // namespace

HALBLOCKS_MODULE(kLedColor)
