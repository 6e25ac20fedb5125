// The sensor family: a bus output per measurement, then an int32 status output, one uint8
// dialog parameter ("P1").  No sensor exists in simulation: the Start wrapper does nothing
// and the Outputs wrapper reports -1, leaving the bus temporaries as the framework made them.
#pragma once

#include <span>

#include "halblocks/framework.hpp"
#include "sensor_buses.hpp"

namespace halblocks::sensors {

inline constexpr int32_t kNoSensor = -1;

inline constexpr PortSpec kStatusPort{.width = 1, .type = kInt32,
                                      .about = "status: the sensor HAL call's return code; -1: no sensor in simulation"};


// One wrapper for the family: (bus temporaries..., status, parameter data, element count).
template <typename... Buses>
void sensorOutputs(Buses*... /*measurements*/, int32_t* status, const uint8_t* /*param*/, int32_t /*paramCount*/) {
    *status = kNoSensor;
}

template <typename... Buses>
constexpr BlockDescription sensorBlock(const char* name, std::span<const PortSpec> outputs) {
    return withIdleStart({
        .name = name,
        .outputs = outputs,
        .outputsWrapper = wrapper<&sensorOutputs<Buses...>>(),
    });
}

}  // namespace halblocks::sensors
