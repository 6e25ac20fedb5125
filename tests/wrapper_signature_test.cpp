// What a wrapper must take, argument by argument: the exact pointer type of each port (const
// for inputs, the bus structure for a bus port), the pointer work as void**, the parameter's
// bytes as const uint8_t* and every count or width as int32_t.  A description names the first
// argument that does not fit; makeCallbackTable refuses such a block at compile time (the
// WrapperTypes.Refuses.* checks compile planted mismatches).
#include <gtest/gtest.h>

#include "../blocks/fieldbus/can_message_bus.hpp"
#include "../blocks/sensors/sensor_buses.hpp"
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

constexpr PortSpec kBoolOut[] = {{.width = 1, .type = kBoolean}};
constexpr PortSpec kUint8Out[] = {{.width = 1, .type = kUint8}};
constexpr PortSpec kCanIn[] = {busPort(fieldbus::kCanMessageBus, "msgBUS")};
constexpr PortSpec kGyroOut[] = {busPort(sensors::kGyroBus, "gyroBUS")};
constexpr PortSpec kAnyTypeIn[] = {{.width = 1, .type = kDynamicType}};
constexpr PortSpec kBytesIn[] = {{.width = kDynamicWidth, .type = kUint8}};

void boolOut(bool*) {}
void uint8Out(uint8_t*) {}
void canIn(const CAN_MESSAGE_BUS*) {}
void writableCanIn(CAN_MESSAGE_BUS*) {}
void gyroOut(HAL_gyro_SI_t*) {}
void accOut(HAL_acc_SI_t*) {}
void anyTypeIn(const void*) {}
void bytesIn(const uint8_t*, int32_t /*width*/) {}
void bytesInUnsignedWidth(const uint8_t*, uint32_t /*width*/) {}
void bytesInNoWidth(const uint8_t*) {}
void bytesInTwoWidths(const uint8_t*, int32_t, int32_t) {}
void withPointerWork(const uint8_t*, void** /*pwork*/, const uint8_t*, int32_t, int32_t) {}
void withPlainPointerWork(const uint8_t*, void* /*pwork*/, const uint8_t*, int32_t, int32_t) {}
void startWithPointerWork(void**, const uint8_t*, int32_t) {}
void startWithoutPointerWork(const uint8_t*, int32_t) {}

struct Case {
    const char* what;
    BlockDescription block;
    int32_t outputsMismatch;  // -1: fits
    int32_t startMismatch;
};

const Case kCases[] = {
    {"bool output as bool*", {.outputs = kBoolOut, .outputsWrapper = wrapper<&boolOut>()}, -1, -1},
    {"bool output as uint8_t*", {.outputs = kBoolOut, .outputsWrapper = wrapper<&uint8Out>()}, 0, -1},
    {"uint8 output as bool*", {.outputs = kUint8Out, .outputsWrapper = wrapper<&boolOut>()}, 0, -1},
    {"bus input as const structure", {.inputs = kCanIn, .outputsWrapper = wrapper<&canIn>()}, -1, -1},
    {"bus input as writable structure", {.inputs = kCanIn, .outputsWrapper = wrapper<&writableCanIn>()}, 0, -1},
    {"bus output as its structure", {.outputs = kGyroOut, .outputsWrapper = wrapper<&gyroOut>()}, -1, -1},
    {"bus output as a same-size structure", {.outputs = kGyroOut, .outputsWrapper = wrapper<&accOut>()}, 0, -1},
    {"input of open type as const void*", {.inputs = kAnyTypeIn, .outputsWrapper = wrapper<&anyTypeIn>()}, -1, -1},
    {"input width as int32_t", {.inputs = kBytesIn, .outputsWrapper = wrapper<&bytesIn>()}, -1, -1},
    {"input width as uint32_t", {.inputs = kBytesIn, .outputsWrapper = wrapper<&bytesInUnsignedWidth>()}, 1, -1},
    {"input width missing", {.inputs = kBytesIn, .outputsWrapper = wrapper<&bytesInNoWidth>()}, 1, -1},
    {"one argument too many", {.inputs = kBytesIn, .outputsWrapper = wrapper<&bytesInTwoWidths>()}, 2, -1},
    {"pointer work as void**",
     {.dialogParams = 1, .inputs = kBytesIn, .pworkSlots = kPworkSlots, .outputsWrapper = wrapper<&withPointerWork>(),
      .startWrapper = wrapper<&startWithPointerWork>()},
     -1, -1},
    {"pointer work as void*",
     {.dialogParams = 1, .inputs = kBytesIn, .pworkSlots = kPworkSlots,
      .outputsWrapper = wrapper<&withPlainPointerWork>(), .startWrapper = wrapper<&startWithPointerWork>()},
     1, -1},
    {"Start wrapper without the pointer work",
     {.dialogParams = 1, .inputs = kBytesIn, .pworkSlots = kPworkSlots, .outputsWrapper = wrapper<&withPointerWork>(),
      .startWrapper = wrapper<&startWithoutPointerWork>()},
     -1, 0},
    {"the framework's idle start", withIdleStart({.inputs = kCanIn, .outputsWrapper = {}}), -1, -1},
    {"no wrappers at all", {.inputs = kBytesIn}, -1, -1},
};

TEST(WrapperSignature, FirstArgumentThatDoesNotFitIsNamed) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.block.outputsWrapperMismatch(), c.outputsMismatch);
        EXPECT_EQ(c.block.startWrapperMismatch(), c.startMismatch);
        EXPECT_EQ(c.block.wrappersMatch(), c.outputsMismatch == -1 && c.startMismatch == -1);
    }
}

// The same check holds at compile time, where makeCallbackTable applies it.
static_assert(BlockDescription{.outputs = kGyroOut, .outputsWrapper = wrapper<&gyroOut>()}.wrappersMatch());
static_assert(!BlockDescription{.outputs = kGyroOut, .outputsWrapper = wrapper<&accOut>()}.wrappersMatch());

// One field list gives a bus structure its members, its elements and its layout check.
TEST(WrapperSignature, BusStructureAndElementsComeFromOneList) {
    const BusSpec& can = busSpec<CAN_MESSAGE_BUS>;
    EXPECT_STREQ(can.typeName, "CAN_MESSAGE_BUS");
    ASSERT_EQ(can.elements.size(), 7U);
    EXPECT_EQ(can.elements[4].type, kUint32);
    EXPECT_EQ(can.elements[6].type, kUint8);
    EXPECT_EQ(can.elements[6].count, 8);
    EXPECT_EQ(can.tempOffset(5), static_cast<int32_t>(offsetof(CAN_MESSAGE_BUS, timestamp)));
    EXPECT_EQ(can.tempSize(), static_cast<int32_t>(sizeof(CAN_MESSAGE_BUS)));
    EXPECT_EQ(&fieldbus::kCanMessageBus, &can);
}

}  // namespace
