// The six discrete I/O blocks: one vector port sized by the model, one uint16 scalar input
// and an int32 status output.  Within a side the blocks differ only in name and in the
// vector's data type, so a block file is one line over this header.
//
// In simulation no channel exists: the Outputs wrapper stores -1 in the status output and
// touches nothing else, so an input-side vector keeps what the host gave it.
#pragma once

#include "halblocks/framework.hpp"

namespace halblocks::discrete_io {

inline constexpr int32_t kNoHardware = -1;

// Output side: vector on input 0, scalar on input 1, status on output 0.  The vector and
// the status are a coupled pair for dimension propagation.
template <int32_t VectorType>
struct OutputSide {
    using Vector = typename CType<VectorType>::type;

    static void outputs(const Vector* /*values*/, const uint16_t* /*channel*/, int32_t* status,
                        int32_t /*valueWidth*/) {
        *status = kNoHardware;
    }

    static constexpr PortSpec inputPorts[] = {
        {.width = kDynamicWidth, .type = VectorType,
     .about = "values handed to the output HAL, one per channel, width from the model; not read in simulation"},
        {.width = 1, .type = kUint16,
     .about = "selects the output (channel or group) on the controller; not read in simulation"},
    };
    static constexpr PortSpec outputPorts[] = {
        {.width = 1, .type = kInt32, .byDimensionInfo = true, .frame = FrameData::kNo,
     .about = "status: the HAL call's return code; -1: no hardware in simulation"},
    };
};

// Input side: scalar on input 0, vector on output 0, status on output 1.  The host sizes
// the vector alone.
template <int32_t VectorType>
struct InputSide {
    using Vector = typename CType<VectorType>::type;

    static void outputs(const uint16_t* /*channel*/, Vector* /*values*/, int32_t* status, int32_t /*valueWidth*/) {
        *status = kNoHardware;
    }

    static constexpr PortSpec inputPorts[] = {
        {.width = 1, .type = kUint16,
     .about = "selects the input (channel or group) on the controller; not read in simulation"},
    };
    static constexpr PortSpec outputPorts[] = {
        {.width = kDynamicWidth, .type = VectorType,
     .about = "values read from the input HAL, width from the model; never written in simulation: they keep what "
         "the host gave them"},
        {.width = 1, .type = kInt32,
     .about = "status: the HAL call's return code; -1: no hardware in simulation"},
    };
};

template <int32_t VectorType>
constexpr BlockDescription outputSideBlock(const char* name) {
    using Side = OutputSide<VectorType>;
    return {
        .name = name,
        .inputs = Side::inputPorts,
        .outputs = Side::outputPorts,
        .dimensions = {.form = DimensionForm::kCoupled, .defaultInputWidth = 1, .defaultOutputWidth = 1},
        .outputsWrapper = wrapper<&Side::outputs>(),
    };
}

template <int32_t VectorType>
constexpr BlockDescription inputSideBlock(const char* name) {
    using Side = InputSide<VectorType>;
    return {
        .name = name,
        .inputs = Side::inputPorts,
        .outputs = Side::outputPorts,
        .outputsWrapper = wrapper<&Side::outputs>(),
    };
}

}  // namespace halblocks::discrete_io
