// A bus file replaces a shipped bus type of the same name, so halsim runs the shipped bus blocks
// against another layout (elements copied one by one at the host's offsets).  A CAN chain and an
// IMU log the same values under a packed, a gapped and a reordered layout as under the natural one.
#include <fmt/format.h>

#include "halblocks/data_types.hpp"
#include "run_support.hpp"

using namespace halblocks_test;

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const char* const kBuses[] = {"CAN_MESSAGE_BUS", "HAL_acc_SI_t", "HAL_gyro_SI_t", "blk_gnss_SI_t", "blk_sbus_rx_t"};

enum class Layout { kPacked, kGapped, kReversed };

// The shipped definitions of kBuses again: packed, with 3 bytes before each element, or packed
// with the elements in reverse order in memory (the offsets reordered).
std::string layout(Layout kind) {
    std::string yaml = "buses:\n";
    for (const char* name : kBuses) {
        const halhost::BusType* bus = shippedBuses().find(name);
        yaml += fmt::format("  - name: {}\n    alignment: 1\n    elements:\n", bus->name);
        std::vector<int32_t> offsets(bus->elements.size());
        int32_t end = 0;
        for (size_t k = 0; k < bus->elements.size(); ++k) {
            const size_t i = kind == Layout::kReversed ? bus->elements.size() - 1 - k : k;
            const auto& e = bus->elements[i];
            offsets[i] = end + (kind == Layout::kGapped ? 3 : 0);
            end = offsets[i] + halblocks::builtinTypeSize(e.type) * e.count;
        }
        for (size_t i = 0; i < bus->elements.size(); ++i) {
            const auto& e = bus->elements[i];
            yaml += fmt::format("      - {{name: {}, type: {}, count: {}, offset: {}}}\n", e.name,
                                halblocks::kBuiltinTypeNames[e.type], e.count, offsets[i]);
        }
    }
    return yaml;
}

// The sensors leave their buses as the framework made them, so the test echo module brings values
// other than zero through the same element copies, into a CAN transmitter.
constexpr const char* kModel = R"(model: layouts
steps: 3
blocks:
  imu: {block: blk_imu6, params: [uint8:1]}
  gnss: {block: blk_gnss, params: [uint8:1]}
  can_rx: {block: blk_can_rx, params: [uint8:1]}
  can_tx: {block: blk_can_tx, params: [uint8:2]}
  echo:
    block: blk_test_bus_echo
    inputs:
      in0: {steps: [{field1: 1, field2: 2, field3: 3, field4: 4, id: 0x12345678, timestamp: 2.5,
                     data: [1, 2, 3, 4, 5, 6, 7, 8]},
                    {field1: 250, field4: 9, id: 7, timestamp: -1e-3, data: [8, 7, 6, 5, 4, 3, 2, 1]}]}
      in1: {channels: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 65535], field2: 5, flag: 1}
  echo_tx: {block: blk_can_tx, params: [uint8:3]}
connections:
  - can_rx.out0 -> can_tx.in0
  - echo.out0 -> echo_tx.in0
log: [imu.out0, imu.out1, imu.out2, gnss.out0, can_rx.out0, can_tx.in0, echo.out0, echo.out1, echo_tx.in0]
)";

TEST(BusLayoutRun, OtherLayoutsLogTheNaturalValues) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write("layouts.yaml", kModel);
    const CommandResult natural = runHalsim({"run", model, "--csv", "-", "--quiet"});
    ASSERT_EQ(natural.status, 0) << natural.err;
    EXPECT_EQ(natural.err, "");
    // The echoed values reach the transmitter, so a layout mix-up would show.
    EXPECT_NE(natural.out.find(",305419896,2.5,1,2,3,4,5,6,7,8"), std::string::npos) << natural.out;
    EXPECT_NE(natural.out.find(",7,-0.001,8,7,6,5,4,3,2,1"), std::string::npos) << natural.out;
    const CommandResult naturalBuses = runHalsim({"buses"});

    for (const Layout kind : {Layout::kPacked, Layout::kGapped, Layout::kReversed}) {
        const char* name = kind == Layout::kPacked ? "packed" : kind == Layout::kGapped ? "gapped" : "reversed";
        SCOPED_TRACE(name);
        const std::string buses = dir.write(fmt::format("{}.yaml", name), layout(kind));
        const CommandResult r = runHalsim({"run", model, "--csv", "-", "--quiet", "--buses", buses});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, natural.out);
        // Each replaced definition is named once.
        for (const char* name : kBuses) {
            const std::string note =
                fmt::format("halsim: note: bus type '{}' from {} replaces the shipped definition\n", name, buses);
            EXPECT_EQ(count(r.err, note), 1) << r.err;
        }
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<std::ptrdiff_t>(std::size(kBuses))) << r.err;

        // The host really lays the buses out another way.
        const CommandResult listed = runHalsim({"buses", "--buses", buses});
        ASSERT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out, naturalBuses.out);
    }
}

TEST(BusLayoutRun, NoBusHidesOnlyTheShippedDefinition) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write("layouts.yaml", kModel);
    const std::string buses = dir.write("gapped.yaml", layout(Layout::kGapped));
    const CommandResult hidden = runHalsim({"run", model, "--quiet", "--no-bus", "CAN_MESSAGE_BUS"});
    EXPECT_EQ(hidden.status, 2);
    EXPECT_NE(hidden.err.find("define it in a bus file and pass --buses FILE"), std::string::npos) << hidden.err;
    // Following the advice works.
    const CommandResult followed =
        runHalsim({"run", model, "--quiet", "--no-bus", "CAN_MESSAGE_BUS", "--buses", buses});
    EXPECT_EQ(followed.status, 0) << followed.err;
}

}  // namespace
