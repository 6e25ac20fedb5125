// Unit test of blk_level_meter on the halblocks test kit: the module runs in the host's
// strict mode, so a wrong declaration or a stray host call fails here before any model.
#include <halblocks/testing.hpp>

#include <cstdint>
#include <cstring>

namespace {

namespace kit = halblocks::testing;

// Holds the values read back from the bus. Its own padding need not match the host's, because each
// member is copied separately from the host's offset.
struct LevelReading {
    uint32_t count;
    double mean;
    double peak;
    uint8_t over;
};

class LevelMeter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The function-local static runs the registration once per process, even if the suite is
        // set up again, so the directory and bus file are not added twice.
        static const bool once = [] {
            kit::addModuleDirectory(LEVEL_METER_DIR);
            kit::addBusFile(LEVEL_BUS_FILE);
            return true;
        }();
        (void)once;
    }
};

TEST_F(LevelMeter, DeclaresItsPortsAndParameter) {
    kit::Block block("blk_level_meter", {"uint8:5"});
    ASSERT_TRUE(block.declare());
    const auto& log = block.declarations();
    auto declared = [&](const std::string& text) {
        for (const auto& line : log) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(declared("setNumDialogParams(1)"));
    // Input 0 is declared with kDynamicWidth, which the log shows as -1.
    EXPECT_TRUE(declared("setInputPortWidth(0, -1)"));
    EXPECT_TRUE(declared("setBusOutputObjectName(0, \"EXAMPLE_level_t\")"));
}

TEST_F(LevelMeter, ReducesTheSignalOfAnyWidth) {
    struct Case {
        std::vector<double> signal;
        uint32_t count;
        double mean;
        double peak;
        uint8_t over;
    };
    // The threshold is 5 throughout. For {2, 9, 0, 1} the sum 12 over 4 samples gives mean 3, and
    // peak 9 passes 5, so over is 1. The all-negative case expects peak -2, which fails if the
    // peak search starts from 0 instead of the first sample.
    for (const Case& c : {Case{{1, 2, 3, 4}, 4, 2.5, 4, 0}, Case{{2, 9, 0, 1}, 4, 3, 9, 1},
                          Case{{-4, -2, -6}, 3, -4, -2, 0}, Case{{6}, 1, 6, 6, 1}}) {
        SCOPED_TRACE(c.signal.size());
        kit::Block block("blk_level_meter", {"uint8:5"});
        ASSERT_TRUE(block.start({{"in0", static_cast<int32_t>(c.signal.size())}}));
        // Guards the copy below, which writes as many doubles as the signal holds into the input
        // buffer.
        ASSERT_EQ(block.inputWidth(0), static_cast<int32_t>(c.signal.size()));
        std::memcpy(block.input<double>(0), c.signal.data(), c.signal.size() * sizeof(double));
        // A nonzero pattern goes in first, so the status check after the step passes only if the
        // block really wrote 0.
        block.outputs<int32_t>(1)[0] = 0x5a5a5a5a;
        block.step();
        // The host lays the bus out by its own offsets; read the elements through them.
        const auto* bus = kit::buses().find("EXAMPLE_level_t");
        ASSERT_NE(bus, nullptr);
        const auto* data = block.outputs<unsigned char>(0);
        LevelReading got{};
        std::memcpy(&got.count, data + bus->elements[0].offset, sizeof got.count);
        std::memcpy(&got.mean, data + bus->elements[1].offset, sizeof got.mean);
        std::memcpy(&got.peak, data + bus->elements[2].offset, sizeof got.peak);
        std::memcpy(&got.over, data + bus->elements[3].offset, sizeof got.over);
        EXPECT_EQ(got.count, c.count);
        EXPECT_DOUBLE_EQ(got.mean, c.mean);
        EXPECT_DOUBLE_EQ(got.peak, c.peak);
        EXPECT_EQ(got.over, c.over);
        EXPECT_EQ(block.output<int32_t>(1), 0);
    }
}

// The value 5 is the same as in the other tests; only its class differs. The block keeps the
// default paramClasses, kParamUint8, so a double is refused at start, and the message must name
// the parameter by its 1-based position.
TEST_F(LevelMeter, RefusesAThresholdThatIsNotUint8) {
    kit::Block block("blk_level_meter", {"double:5"});
    const auto started = block.start();
    EXPECT_FALSE(started);
    EXPECT_NE(block.error().find("parameter 1"), std::string::npos) << block.error();
}

}  // namespace
