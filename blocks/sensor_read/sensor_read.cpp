// blk_sensor_read: reads the sensor source named in the dialog into a single-precision
// vector.  The name is bound once, at start, to a row of `sensorSourceTable`; the binding
// lives in the instance's pointer work, so a name changed while the model runs takes
// effect at the next start.
#include "halblocks/framework.hpp"
#include "halblocks/name_lookup.hpp"
#include "source_conversion.hpp"

namespace {

using namespace halblocks;
using namespace halblocks::sensor_read;

constexpr int32_t kStatusOk = 0;
constexpr int32_t kStatusUnbound = -1;
constexpr int32_t kStatusTooWide = -2;

constexpr int32_t kSimulatedCount = 4;

// Behind both simulated sources; shared by every instance and never written.
const float simulatedSourceValues[kSimulatedCount] = {};

float readSimulatedSourceValue(int32_t index, intptr_t /*userArg*/) { return simulatedSourceValues[index]; }

struct SensorSource {
    const char* name;
    SourceKind kind;
    int32_t maxCount;
    const void* source;
    intptr_t userArg;
};

const SensorSource sensorSourceTable[] = {
    {"RPM0", SINGLE_ARRAY, kSimulatedCount, sourceAddress(simulatedSourceValues), 0},
    {"RPM1", SINGLE_GETTER, kSimulatedCount, sourceAddress(&readSimulatedSourceValue), 0},
};

// The binding of one instance.  It is kept in the pointer work, one field per slot.
struct SourceDescriptor {
    int32_t valid = 0;
    int32_t kind = 0;
    int32_t maxCount = 0;
    const void* source = nullptr;
    intptr_t userArg = 0;
};

enum DescriptorSlot { kValidSlot, kKindSlot, kMaxCountSlot, kSourceSlot, kUserArgSlot, kDescriptorSlots };
static_assert(kDescriptorSlots <= kPworkSlots);

void* slotValue(intptr_t value) { return reinterpret_cast<void*>(value); }
int32_t slotInt(const void* slot) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(slot)); }

void storeDescriptor(void** pwork, const SourceDescriptor& d) {
    pwork[kValidSlot] = slotValue(d.valid);
    pwork[kKindSlot] = slotValue(d.kind);
    pwork[kMaxCountSlot] = slotValue(d.maxCount);
    pwork[kSourceSlot] = const_cast<void*>(d.source);
    pwork[kUserArgSlot] = slotValue(d.userArg);
}

SourceDescriptor loadDescriptor(void* const* pwork) {
    return {.valid = slotInt(pwork[kValidSlot]),
            .kind = slotInt(pwork[kKindSlot]),
            .maxCount = slotInt(pwork[kMaxCountSlot]),
            .source = pwork[kSourceSlot],
            .userArg = reinterpret_cast<intptr_t>(pwork[kUserArgSlot])};
}

void sensorReadStart(void** pwork, const uint8_t* name, int32_t nameCount) {
    SourceDescriptor descriptor;
    if (const SensorSource* row = findNamedRow<SensorSource>(sensorSourceTable, name, nameCount)) {
        descriptor = {.valid = 1, .kind = row->kind, .maxCount = row->maxCount, .source = row->source,
                      .userArg = row->userArg};
    }
    storeDescriptor(pwork, descriptor);
}

// Every kind but a few singles of an array, out of line and entered last (a jump, not a call):
// the getter kinds' calls per value need saved registers, the kinds a jump table and many
// singles a library copy, which the common step need not pay for.
[[gnu::noinline]] void readSource(void* const* pwork, float* values, int32_t width, int32_t* status) {
    const SourceDescriptor d = loadDescriptor(pwork);
    *status = convertSource(d.kind, d.source, d.userArg, values, width) ? kStatusOk : kStatusUnbound;
}

// The status is stored once, when the reading is done: nothing reads it in between, so a -1
// stored first and then replaced would be a store for nobody.  The step reads only the slots
// it needs.
void sensorReadOutputs(float* values, int32_t* status, void** pwork, const uint8_t* /*name*/, int32_t /*nameCount*/,
                       int32_t width) {
    if (slotInt(pwork[kValidSlot]) == 0) {
        *status = kStatusUnbound;
        return;
    }
    if (width > slotInt(pwork[kMaxCountSlot])) {
        *status = kStatusTooWide;
        return;
    }
    if (slotInt(pwork[kKindSlot]) == SINGLE_ARRAY && width <= kFewSingles) [[likely]] {
        copyFewSingles(values, static_cast<const unsigned char*>(pwork[kSourceSlot]), width);
        *status = kStatusOk;
        return;
    }
    readSource(pwork, values, width, status);
}

constexpr PortSpec kOutputs[] = {
    {.width = kDynamicWidth, .type = kSingle,
     .about = "the bound source's first w values as single, w this port's width (at most 4 for RPM0 and RPM1, "
         "whose values are 0)"},
    {.width = 1, .type = kInt32,
     .about = "status: 0 read; -1 the name bound no source (output 0 untouched); -2 output 0 wider than the source "
         "(output 0 untouched)"},
};

constexpr BlockDescription kSensorRead{
    .name = "blk_sensor_read",
    .dialogParams = 1,
    .outputs = kOutputs,
    .pworkSlots = kPworkSlots,
    .outputsWrapper = wrapper<&sensorReadOutputs>(),
    .startWrapper = wrapper<&sensorReadStart>(),
    .reference = {
        .summary = "Reads the sensor source named in its parameter into a single-precision vector, with a status.",
        .parameter = "the source name as bytes (a bare word): \"RPM0\" (an array of 4 values) or \"RPM1\" (a getter of 4 "
        "values), both 0 in simulation; a leading part (\"RPM\") binds the first row it begins, zero bytes "
        "after a name are ignored, anything else binds nothing. Bound once, at start",
        .simulation = "converts the bound source into output 0 and writes 0, -1 or -2 to the status output at every step",
        .example = "rpm: {block: blk_sensor_read, params: [RPM0], widths: {out0: 4}}",
    },
};

}  // namespace

HALBLOCKS_MODULE(kSensorRead)
