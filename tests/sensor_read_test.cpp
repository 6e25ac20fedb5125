// blk_sensor_read: the conversion of every source kind, then the real module's binding by
// name, its status codes, and a binding that holds until the next start.
#include <algorithm>
#include <bit>
#include <numeric>
#include <nlohmann/json.hpp>

#include "../blocks/sensor_read/source_conversion.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;
using namespace halblocks::sensor_read;

namespace {

// ---- Conversions, with sources of every kind ----

// Getters read their results from the array that userArg points to.
int32_t integerGetter(int32_t index, intptr_t userArg) { return reinterpret_cast<const int32_t*>(userArg)[index]; }
// The result array holds raw words, so the value is copied bytewise into a float; reading the
// words through a float pointer would break the aliasing rules.
float singleGetter(int32_t index, intptr_t userArg) {
    float value;
    std::memcpy(&value, reinterpret_cast<const uint32_t*>(userArg) + index, sizeof value);
    return value;
}

constexpr uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// Both NaNs have every exponent bit set and differ in the top mantissa bit: set here, which makes
// it quiet, with 0x12345 left below it; clear in 0x7FA00001, which makes that one signalling.
constexpr uint32_t kQuietNanWithPayload = 0x7FC12345;
constexpr uint32_t kSignallingNan = 0x7FA00001;
constexpr uint32_t kNegativeZero = 0x80000000;

const uint8_t kU8[] = {0, 1, 127, 128, 255};
const int8_t kI8[] = {-128, -1, 0, 127};
const uint16_t kU16[] = {0, 32768, 65535};
const int16_t kI16[] = {-32768, -1, 32767};
const uint32_t kU32[] = {0, 0x80000000u, 16777217u, 4294967295u};
const int32_t kI32[] = {INT32_MIN, -1, 0, INT32_MAX};
const uint32_t kSingles[] = {kQuietNanWithPayload, kSignallingNan, kNegativeZero, bits(1.5f), 0xFF800000u};
// Getters return int32_t even for narrow kinds, so these results overflow the source type and only
// the low byte may count: 0x1FF gives 0xFF = 255, -1 gives 255 and 0x100 gives 0.
const int32_t kU8Results[] = {0x1FF, -1, 0x100};
// The low byte is read as signed: 0x80 gives -128, 0x7F stays 127 and 0x1FF gives 0xFF = -1.
const int32_t kI8Results[] = {0x80, 0x7F, 0x1FF};
// The low 16 bits count: 0x18000 gives 0x8000 = 32768 here and -32768 for the signed kind below.
const int32_t kU16Results[] = {0x18000, -1};
const int32_t kI16Results[] = {0x18000, 0x7FFF};
// The same int32_t bits must be taken as unsigned: -1 is 4294967295, which rounds to
// 4294967296.0f, and INT32_MIN is 2147483648.
const int32_t kU32Results[] = {-1 /* 0xFFFFFFFF */, INT32_MIN};
const int32_t kI32Results[] = {-1 /* 0xFFFFFFFF */, INT32_MIN, INT32_MAX};
// Keep signalling NaNs out of this list, though kSingles has one: a float returned by value can be
// quieted on some targets, such as x87, and would then fail the bit comparison.
const uint32_t kSingleResults[] = {kQuietNanWithPayload, kNegativeZero, bits(3.25f)};

// For array kinds source is the data and userArg is 0; for getter kinds source is the function's
// address and userArg points to its results. The size of expected is also the element count asked
// for, so it must not exceed the array behind it.
struct ConversionCase {
    const char* name;
    int32_t kind;
    const void* source;
    intptr_t userArg;
    std::vector<uint32_t> expected;  // bit patterns of the single results
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase; otherwise a failure prints the raw bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Integer literals in the braced lists compile only where a float holds them exactly: 65535 is
// fine, but 16777217 would be a narrowing error, so rounded results are written already rounded.
std::vector<uint32_t> singles(std::initializer_list<float> values) {
    std::vector<uint32_t> out;
    for (float v : values) out.push_back(bits(v));
    return out;
}

intptr_t arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

const ConversionCase kConversions[] = {
    {"U8_ARRAY", U8_ARRAY, kU8, 0, singles({0, 1, 127, 128, 255})},
    {"I8_ARRAY", I8_ARRAY, kI8, 0, singles({-128, -1, 0, 127})},
    {"U16_ARRAY", U16_ARRAY, kU16, 0, singles({0, 32768, 65535})},
    {"I16_ARRAY", I16_ARRAY, kI16, 0, singles({-32768, -1, 32767})},
    // The nearest single: 2^24 + 1 rounds to 2^24, 2^32 - 1 to 2^32; the top bit is no sign.
    {"U32_ARRAY", U32_ARRAY, kU32, 0, singles({0, 2147483648.0f, 16777216.0f, 4294967296.0f})},
    {"I32_ARRAY", I32_ARRAY, kI32, 0, singles({-2147483648.0f, -1, 0, 2147483648.0f})},
    {"SINGLE_ARRAY", SINGLE_ARRAY, kSingles, 0, {std::begin(kSingles), std::end(kSingles)}},
    {"U8_GETTER", U8_GETTER, sourceAddress(&integerGetter), arg(kU8Results), singles({255, 255, 0})},
    {"I8_GETTER", I8_GETTER, sourceAddress(&integerGetter), arg(kI8Results), singles({-128, 127, -1})},
    {"U16_GETTER", U16_GETTER, sourceAddress(&integerGetter), arg(kU16Results), singles({32768, 65535})},
    {"I16_GETTER", I16_GETTER, sourceAddress(&integerGetter), arg(kI16Results), singles({-32768, 32767})},
    {"U32_GETTER", U32_GETTER, sourceAddress(&integerGetter), arg(kU32Results), singles({4294967296.0f, 2147483648.0f})},
    {"I32_GETTER", I32_GETTER, sourceAddress(&integerGetter), arg(kI32Results),
     singles({-1, -2147483648.0f, 2147483648.0f})},
    {"SINGLE_GETTER", SINGLE_GETTER, sourceAddress(&singleGetter), arg(kSingleResults),
     {std::begin(kSingleResults), std::end(kSingleResults)}},
};

// The parameterised runs are registered as EveryKind/Conversion, so the plain TEST(Conversion,
// ...) cases below form a separate suite and the two fixtures do not clash.
class Conversion : public ::testing::TestWithParam<ConversionCase> {};

// This pattern must differ from the bits of every expected result, or an element that was not
// written could pass as converted.
constexpr uint32_t kUntouched = 0x5A5A5A5A;

}  // namespace

TEST_P(Conversion, GivesTheNearestSingleOrTheSameBits) {
    const ConversionCase& c = GetParam();
    const auto count = static_cast<int32_t>(c.expected.size());
    // One extra element stays marked behind the count to show a write past the end.
    std::vector<uint32_t> out(c.expected.size() + 1, kUntouched);
    ASSERT_TRUE(convertSource(c.kind, c.source, c.userArg, reinterpret_cast<float*>(out.data()), count));
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[i], c.expected[i]) << "element " << i << ": " << std::bit_cast<float>(out[i]) << " for "
                                         << std::bit_cast<float>(c.expected[i]);
    }
    EXPECT_EQ(out.back(), kUntouched) << "no element past the count is written";
}

// The kind names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, Conversion, ::testing::ValuesIn(kConversions),
                         [](const auto& info) { return std::string(info.param.name); });

// Comparing sorted lists, not sets, catches a kind listed twice as well as one left out: the kinds
// must be exactly 1 to 14.
TEST(Conversion, CoversAllFourteenKinds) {
    std::vector<int32_t> kinds;
    for (const auto& c : kConversions) kinds.push_back(c.kind);
    std::sort(kinds.begin(), kinds.end());
    std::vector<int32_t> all(14);
    std::iota(all.begin(), all.end(), 1);
    EXPECT_EQ(kinds, all);
}

// Every count a single array may be read with, up to more than a few: each value's own bits
// at its own place (NaN payloads told apart), nothing before or past them.
TEST(Conversion, SingleArrayOfEveryCount) {
    constexpr int32_t kMost = 12;
    uint32_t source[kMost];
    // The values run from 0x7FC00001 to 0x7FC0000C, so an element copied from a neighbouring place
    // shows up in its low bits.
    for (int32_t i = 0; i < kMost; ++i) source[i] = 0x7FC00000u + static_cast<uint32_t>(i + 1);
    for (int32_t count = 0; count <= kMost; ++count) {
        // The extra two elements guard either side: out[0] lies before the converted range and
        // out[13] past the largest one.
        uint32_t out[kMost + 2];
        std::fill(std::begin(out), std::end(out), kUntouched);
        ASSERT_TRUE(convertSource(SINGLE_ARRAY, source, 0, reinterpret_cast<float*>(out + 1), count));
        EXPECT_EQ(out[0], kUntouched) << "count " << count;
        // The loop goes on past the count to the last guard. With count 5, out[1] to out[5] must
        // equal the source and out[6] to out[13] must still hold the marker.
        for (int32_t i = 0; i < kMost + 1; ++i) {
            EXPECT_EQ(out[i + 1], i < count ? source[i] : kUntouched) << "element " << i << ", count " << count;
        }
    }
}

TEST(Conversion, UnknownKindWritesNothing) {
    // 0 and 15 lie just outside the valid kinds 1 to 14, and -1 covers a negative kind.
    for (const int32_t kind : {0, 15, -1}) {
        uint32_t out[2] = {kUntouched, kUntouched};
        EXPECT_FALSE(convertSource(kind, kSingles, 0, reinterpret_cast<float*>(out), 2)) << "kind " << kind;
        EXPECT_EQ(out[0], kUntouched);
        EXPECT_EQ(out[1], kUntouched);
    }
}

namespace {
// A getter is a plain function without state of its own, so the log reaches it through userArg.
struct CallLog {
    std::vector<int32_t> indices;
    std::vector<intptr_t> args;
};
int32_t loggingGetter(int32_t index, intptr_t userArg) {
    auto* log = reinterpret_cast<CallLog*>(userArg);
    log->indices.push_back(index);
    log->args.push_back(userArg);
    return index * 10;
}
}  // namespace

// Results are index * 10, so element 3 must be 30.
TEST(Conversion, GetterIsCalledOncePerElementInIndexOrder) {
    CallLog log;
    float out[4];
    ASSERT_TRUE(convertSource(I32_GETTER, sourceAddress(&loggingGetter), arg(&log), out, 4));
    EXPECT_EQ(log.indices, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(log.args, std::vector<intptr_t>(4, arg(&log))) << "every call carries the binding's userArg";
    EXPECT_EQ(out[3], 30.0f);

    // Assigning an empty log keeps the object's address, so arg(&log) still points to it. A count
    // of 0 must succeed without calling the getter.
    log = {};
    ASSERT_TRUE(convertSource(I32_GETTER, sourceAddress(&loggingGetter), arg(&log), out, 0));
    EXPECT_TRUE(log.indices.empty());
}

// ---- The real module ----

namespace {

// The marker must differ from the 0.0f that a successful step writes here, and 77 from the
// statuses 0, -1 and -2.
constexpr float kMarker = 1.5f;
constexpr int32_t kMarkerStatus = 77;
// The kinds are compared as plain numbers with slot 1 of the descriptor, so renumbering them in
// the module fails these tests.
constexpr int32_t kSingleArrayKind = 7;
constexpr int32_t kSingleGetterKind = 14;

// Status 0 means bound and wide enough, -1 no matching row, -2 an output wider than the source.
// With -2 boundKind is still set, because the name did match; only the width is refused.
struct ReadCase {
    std::string param;
    int32_t width;
    int32_t status;
    int32_t boundKind;  // the kind slot of the descriptor: 0 when nothing is bound
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.param << " width " << c.width; }

class SensorRead : public ::testing::TestWithParam<ReadCase> {};

// Singles the host holds for output 0: the width rounded up to 8 bytes, then its guard.
int32_t heldSingles(int32_t width) { return (width * 4 + 7) / 8 * 2 + halhost::BlockRecord::kPortGuardBytes / 4; }

// Marks all of output 0's buffer, past the width, and the status.
void mark(halhost::Instance& block, int32_t width) {
    // With width 3 this covers 4 singles, 12 bytes rounded up to 16, and then the guard.
    std::fill_n(outputData<float>(block, 0), heldSingles(width), kMarker);
    outputData<int32_t>(block, 1)[0] = kMarkerStatus;
}

// Some slots hold small integers rather than addresses, so they are read back as integers.
intptr_t slot(halhost::Instance& block, int i) {
    return reinterpret_cast<intptr_t>(block.record().stepView().pwork[i]);
}

}  // namespace

TEST_P(SensorRead, BindsByNameAndReportsEveryStep) {
    const ReadCase& c = GetParam();
    auto block = makeInstance("blk_sensor_read", {c.param});
    ASSERT_TRUE(block->prepareAndStart({{{false, 0}, c.width}}));

    // The descriptor in the pointer work: valid, kind, maxCount, source, userArg.
    EXPECT_EQ(slot(*block, 0), c.boundKind != 0 ? 1 : 0);
    EXPECT_EQ(slot(*block, 1), c.boundKind);
    // Both sources hold 4 elements, which is why width 5 gives -2 in the cases below.
    EXPECT_EQ(slot(*block, 2), c.boundKind != 0 ? 4 : 0);
    // The source is an address inside the module, so only null or not null can be checked.
    EXPECT_EQ(slot(*block, 3) != 0, c.boundKind != 0);
    EXPECT_EQ(slot(*block, 4), 0);

    for (int step = 0; step < 3; ++step) {
        // Marking again before each step makes every step write its own status and values; results
        // left from the step before cannot pass.
        mark(*block, c.width);
        block->outputs();
        EXPECT_EQ(output<int32_t>(*block, 1), c.status) << "step " << step;
        const float* values = outputData<float>(*block, 0);
        // A refused step writes no value at all: at width 5 not even the 4 elements the source
        // does have are copied.
        const int32_t written = c.status == 0 ? c.width : 0;
        for (int32_t i = 0; i < heldSingles(c.width); ++i) {
            EXPECT_EQ(bits(values[i]), bits(i < written ? 0.0f : kMarker)) << "element " << i << ", step " << step;
        }
    }
    EXPECT_TRUE(block->terminate());
    EXPECT_TRUE(block->record().breaches().empty());
}

// Without a name generator the cases are numbered from 0, since parameters such as "uint8:0" hold
// characters a test name may not. Zero bytes at the end of a name are ignored, and a shorter name
// takes the first row that starts with it, so "RPM" gives the array kind of "RPM0" and not the
// getter of "RPM1".
INSTANTIATE_TEST_SUITE_P(
    Names, SensorRead,
    ::testing::Values(ReadCase{"RPM0", 4, 0, kSingleArrayKind},                  // the whole source
                      ReadCase{"RPM1", 2, 0, kSingleGetterKind},                 // through the getter
                      ReadCase{"RPM1", 3, 0, kSingleGetterKind},                 // nothing past the width
                      ReadCase{"RPM", 4, 0, kSingleArrayKind},                   // a leading part: first row
                      ReadCase{"R", 1, 0, kSingleArrayKind},                     //
                      ReadCase{"uint8:82,80,77,48,0", 4, 0, kSingleArrayKind},   // "RPM0" and a zero byte
                      ReadCase{"uint8:82,80,77,49,0,0", 4, 0, kSingleGetterKind},// "RPM1" and zero bytes
                      ReadCase{"ABC", 4, -1, 0},                                 // no row
                      ReadCase{"RPM0X", 4, -1, 0},                               // more than a row name
                      ReadCase{"RPM2", 4, -1, 0},                                //
                      ReadCase{"uint8:0", 4, -1, 0},                             // a lone zero byte
                      ReadCase{"uint8:82,0,77", 4, -1, 0},                       // a zero byte inside the name
                      ReadCase{"RPM0", 5, -2, kSingleArrayKind},                 // wider than the source
                      ReadCase{"RPM1", 5, -2, kSingleGetterKind}));

TEST(SensorRead, BindingHoldsUntilTheNextStart) {
    auto block = makeInstance("blk_sensor_read", {"RPM0"});
    ASSERT_TRUE(block->prepareAndStart({{{false, 0}, 4}}));
    block->outputs();
    EXPECT_EQ(output<int32_t>(*block, 1), 0);

    // The parameter changes while the block runs; the steps that follow must go on using the
    // descriptor bound at start.
    block->record().replaceDialogParam(0, halhost::parseParam("ABC"));
    for (int step = 0; step < 2; ++step) {
        block->outputs();
        EXPECT_EQ(output<int32_t>(*block, 1), 0) << "a new name waits for the next start";
    }
    ASSERT_TRUE(block->terminate());

    // Start runs again without a new prepare, on the same pointer work, so it has to overwrite the
    // earlier descriptor itself.
    ASSERT_TRUE(block->start());
    block->outputs();
    EXPECT_EQ(output<int32_t>(*block, 1), -1) << "the restart binds the new name, which matches no row";
    EXPECT_EQ(slot(*block, 1), 0) << "and leaves no trace of the old binding";

    // The name is replaced before terminate this time; it still takes effect only at the start
    // after it, and a failed binding does not prevent a later good one.
    block->record().replaceDialogParam(0, halhost::parseParam("RPM1"));
    ASSERT_TRUE(block->terminate());
    ASSERT_TRUE(block->start());
    block->outputs();
    EXPECT_EQ(output<int32_t>(*block, 1), 0);
    EXPECT_EQ(slot(*block, 1), kSingleGetterKind);
    EXPECT_TRUE(block->terminate());
}

TEST(SensorRead, DeclaresItsSheet) {
    const CommandResult r = runHalsim({"describe", "blk_sensor_read", "--param", "RPM0", "--json"});
    // Stops here on failure, because parsing output that is not JSON would throw.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["dialog_params"], 1);
    EXPECT_EQ(j["run_time_params"], nlohmann::json::array({"P1"}));
    EXPECT_TRUE(j["inputs"].empty());
    ASSERT_EQ(j["outputs"].size(), 2u);
    // A width of -1 means dynamically sized: the model sets it.
    EXPECT_EQ(j["outputs"][0]["width"], -1);
    EXPECT_EQ(j["outputs"][0]["type"], "single");
    EXPECT_EQ(j["outputs"][0]["frame"], "inherited");
    EXPECT_EQ(j["outputs"][1]["width"], 1);
    EXPECT_EQ(j["outputs"][1]["type"], "int32");
    EXPECT_EQ(j["pwork"], 8);
    for (const char* zero : {"rwork", "iwork", "modes", "nonsampled_zcs", "continuous_states", "discrete_states"}) {
        EXPECT_EQ(j[zero], 0) << zero;
    }
    EXPECT_TRUE(j["dwork"].empty());
    // A sample time of -1 with offset 0 is inherited from the model.
    EXPECT_EQ(j["sample_times"], nlohmann::json::parse("[[-1.0, 0.0]]"));
    EXPECT_EQ(j["options"], 0x20080002u);
    EXPECT_EQ(j["version"], "9.2");
    EXPECT_EQ(j["array_layout"], 1);
    EXPECT_EQ(j["operating_point_compliance"], 4);
    // JSON arrays compare in order, so this list must stay in alphabetical order. There is no
    // input type callback, as the block has no inputs.
    EXPECT_EQ(j["callbacks"], nlohmann::json::parse(R"([
        "mdlCheckParameters", "mdlInitializeSampleTimes", "mdlInitializeSizes", "mdlOutputs",
        "mdlSetDefaultPortDataTypes", "mdlSetOutputPortDataType", "mdlSetWorkWidths", "mdlStart",
        "mdlTerminate"])"));
}

TEST(SensorRead, ParameterOfTheWrongClassStopsSizes) {
    // The first has the wrong class; the second has the right class but no elements, and is
    // refused with the same message.
    for (const char* param : {"double:1", "uint8:"}) {
        auto block = makeInstance("blk_sensor_read", {param});
        EXPECT_FALSE(block->initializeSizes()) << param;
        EXPECT_NE(block->record().errorText().find("parameter 1 does not match"), std::string::npos) << param;
        // The refusal must come before any output is declared.
        EXPECT_TRUE(block->record().outputs().empty()) << param;
    }
}
