// blk_led_color: hands one colour per sample hit from a bus input to the LED driver.  No LED
// exists in simulation: status -1.
#include "halblocks/framework.hpp"
#include "led_color_bus.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::io;

// Declares a block whose step function stores -1 in the status output and touches neither the
// colour nor the parameter. The port tables and that function come together in one constant
// description, which the module macro at the end takes.
constexpr int32_t kNoLed = -1;

// The arguments follow the port tables, the input bus before the status output, and end with the
// parameter's data and element count. A change to the tables has to be matched here.
void ledOutputs(const HAL_led_color_t* /*color*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kNoLed;
}

constexpr PortSpec kInputs[] = {busPort(kLedColorBus, "colorBUS", "the colour, bus HAL_led_color_t (three uint8 elements); not read in simulation")};
constexpr PortSpec kOutputs[] = {{.width = 1, .type = kInt32, .about = "status: the LED HAL call's return code; -1: no LED in simulation"}};

constexpr BlockDescription kLedColor = withIdleStart({
    .name = "blk_led_color",
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&ledOutputs>(),
    .reference = {
        .summary = "Sets an LED colour from a bus input, with a status.",
        .parameter = "a uint8 array (uint8:1, or a bare word as its bytes), checked and registered as \"P1\"; which LED "
        "it selects on the controller is the controller's HAL's business: in simulation it is passed on and "
        "not read",
        .simulation = "writes -1 to the status output at every step",
        .example = "led: {block: blk_led_color, params: [uint8:0], inputs: {in0: {red: 255}}}",
    },
});

}  // namespace

HALBLOCKS_MODULE(kLedColor)
