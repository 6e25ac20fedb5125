// Hosts unlike ours, scripted over the real host's table: the framework's branches for a
// refused port count, other answers to the environment query and a host without data-type
// access, each through a real block module.
#include <algorithm>
#include <cstring>

#include "host_fixture.hpp"
#include "scripted_host.hpp"

using namespace halblocks_test;

namespace {

bool logged(const halhost::BlockRecord& record, const std::string& prefix) {
    const auto& log = record.declarationLog();
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// A refused port count ends mdlInitializeSizes there, without an error of the block's own.
TEST(ScriptedHost, RefusedPortCountEndsSizing) {
    struct Case {
        const char* name;
        HostScript script;
        size_t inputs;
        bool outputsDeclared;
    };
    for (const Case& c : {Case{"inputs refused", {.refuseInputPorts = true}, 0, false},
                          Case{"outputs refused", {.refuseOutputPorts = true}, 5, false},
                          Case{"both granted", {}, 5, true}}) {
        SCOPED_TRACE(c.name);
        auto fs = makeInstance("blk_file_access");
        ScriptedHost host(*fs, c.script);
        EXPECT_TRUE(fs->initializeSizes());
        EXPECT_EQ(fs->record().inputs().size(), c.inputs);
        EXPECT_EQ(fs->record().outputs().size(), c.outputsDeclared ? 4u : 0u);
        EXPECT_EQ(logged(fs->record(), "setNumSampleTimes("), c.outputsDeclared);
        EXPECT_TRUE(fs->record().breaches().empty());
    }
}

// While generating code (mode 2, kind 1) a bus block asks "rtwenvironmentmode": any answer
// but 0 (NaN too) means the simulation target, which keeps the bus mirrors; a trapped error
// fails sizing, and the output it still handed back is released.
TEST(ScriptedHost, EnvironmentQueryAnswers) {
    struct Case {
        const char* name;
        EnvironmentScript environment;
        halhost::EnvironmentAnswer hostAnswer;
        bool ok;
        int32_t mirrors;
    };
    for (const Case& c : {Case{"NaN", EnvironmentScript::kNaN, {}, true, 2},
                          Case{"-1", EnvironmentScript::kMinusOne, {}, true, 2},
                          Case{"2", EnvironmentScript::kTwo, {}, true, 2},
                          Case{"0", EnvironmentScript::kHost, halhost::EnvironmentAnswer::kZero, true, 0},
                          Case{"trapped with an output", EnvironmentScript::kTrappedWithOutput, {}, false, -1}}) {
        SCOPED_TRACE(c.name);
        halhost::HostSettings settings;
        settings.simulationMode = 2;
        settings.codeGenerationKind = 1;
        settings.environment = c.hostAnswer;
        auto imu = makeInstance("blk_imu6", {"uint8:1"}, settings);
        ScriptedHost host(*imu, {.environment = c.environment});
        EXPECT_EQ(imu->initializeSizes(), c.ok) << imu->record().errorText();
        if (c.ok) {
            EXPECT_EQ(static_cast<int32_t>(imu->record().dwork().size()), c.mirrors);
        } else {
            EXPECT_EQ(imu->record().errorText(), " Unable to determine a valid code generation environment mode");
        }
        EXPECT_TRUE(imu->record().breaches().empty()) << imu->record().breaches().front();
    }
}

// Without data-type access every element entry is -1: the step copies no element (it never
// writes at offset -1), so a bus output keeps what was in it; with access it is written.
TEST(ScriptedHost, WithheldDataTypesSkipEveryElement) {
    for (const bool withhold : {true, false}) {
        SCOPED_TRACE(withhold ? "withheld" : "granted");
        auto imu = makeInstance("blk_imu6", {"uint8:1"});
        ScriptedHost host(*imu, {.withholdDataTypes = withhold});
        ASSERT_TRUE(imu->prepareAndStart()) << imu->record().errorText();
        const auto& out = imu->record().outputs()[0];
        const auto bytes = static_cast<size_t>(out.width * imu->record().elementBytes(out.type));
        ASSERT_GT(bytes, 0u);
        auto* data = static_cast<unsigned char*>(imu->record().outputBuffer(0));
        std::memset(data, 0x5A, bytes);
        imu->outputs();
        EXPECT_TRUE(imu->record().breaches().empty());
        const bool untouched = std::all_of(data, data + bytes, [](unsigned char b) { return b == 0x5A; });
        EXPECT_EQ(untouched, withhold);
        EXPECT_TRUE(imu->terminate());
    }
}

}  // namespace
