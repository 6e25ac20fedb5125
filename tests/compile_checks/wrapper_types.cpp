// Compiled by the tests, never linked: a block whose wrappers take exactly the pointer types
// of its ports and parameter, or, built with -DMISMATCH_<name>, the same block with one
// argument of another type planted.  Each planted mismatch must stop the build with the
// framework's message, even where the wrong type has the right size.
#include "../../blocks/sensors/sensor_buses.hpp"
#include "halblocks/framework.hpp"

#define BYTES_IN const uint8_t*
#define ACC_OUT HAL_acc_SI_t*
#define STATUS_OUT int32_t*
#define PARAM_DATA const uint8_t*
#define PARAM_COUNT int32_t
#define START_PARAM_DATA const uint8_t*

#if defined(MISMATCH_unsigned_status)
#undef STATUS_OUT
#define STATUS_OUT uint32_t*  // an int32 output as uint32
#elif defined(MISMATCH_float_status)
#undef STATUS_OUT
#define STATUS_OUT float*  // an int32 output as single
#elif defined(MISMATCH_writable_input)
#undef BYTES_IN
#define BYTES_IN uint8_t*  // an input must be read-only
#elif defined(MISMATCH_const_output)
#undef STATUS_OUT
#define STATUS_OUT const int32_t*
#elif defined(MISMATCH_other_bus)
#undef ACC_OUT
#define ACC_OUT HAL_gyro_SI_t*  // another bus structure of the same size
#elif defined(MISMATCH_bytes_for_bus)
#undef ACC_OUT
#define ACC_OUT uint8_t*
#elif defined(MISMATCH_signed_parameter)
#undef PARAM_DATA
#define PARAM_DATA const int8_t*
#elif defined(MISMATCH_unsigned_count)
#undef PARAM_COUNT
#define PARAM_COUNT uint32_t
#elif defined(MISMATCH_writable_start_parameter)
#undef START_PARAM_DATA
#define START_PARAM_DATA uint8_t*
#endif

namespace {

using namespace halblocks;

void outputs(BYTES_IN, ACC_OUT, STATUS_OUT, PARAM_DATA, PARAM_COUNT, int32_t /*bytesWidth*/) {}
void start(START_PARAM_DATA, int32_t) {}

constexpr PortSpec kInputs[] = {{.width = kDynamicWidth, .type = kUint8}};
constexpr PortSpec kOutputs[] = {busPort(sensors::kAccBus, "accBUS"), {.width = 1, .type = kInt32}};

constexpr BlockDescription kBlock{
    .name = "blk_wrapper_types",
    .dialogParams = 1,
    .inputs = kInputs,
    .outputs = kOutputs,
    .outputsWrapper = wrapper<&outputs>(),
    .startWrapper = wrapper<&start>(),
};

}  // namespace

HALBLOCKS_MODULE(kBlock)
