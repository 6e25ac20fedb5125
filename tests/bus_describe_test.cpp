// What `halsim describe` and `halsim buses` tell a user about the bus blocks and bus files.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host_fixture.hpp"

using namespace halblocks_test;
using json = nlohmann::json;

namespace {

// Callers pass only the block and its options; the subcommand goes in front and --json at the end.
// The status check is an EXPECT, so parsing goes on after a mismatch, and a run expected to fail
// must still print valid JSON on stdout, because json::parse throws on anything else.
json describe(std::vector<std::string> args, int expectedStatus = 0) {
    args.insert(args.begin(), "describe");
    args.emplace_back("--json");
    const CommandResult r = runHalsim(args);
    EXPECT_EQ(r.status, expectedStatus) << r.err;
    return json::parse(r.out);
}

// Keeps the order of the dwork array, so comparing the result checks the order of the mirrors as
// well as their names. The dwork key has to be present, since operator[] on a const json cannot
// add it.
std::vector<std::string> mirrorNames(const json& j) {
    std::vector<std::string> names;
    for (const auto& d : j["dwork"]) names.push_back(d["name"]);
    return names;
}

}  // namespace

TEST(BusDescribe, EveryBusBlockShowsItsBusPortsAndMirrors) {
    struct Expected {
        const char* block;
        std::vector<std::string> inputs;   // type per input port
        std::vector<std::string> outputs;  // type per output port
        std::vector<std::string> mirrors;
    };
    // Ports are listed in port order, and mirrors in the order of the bus ports they belong to;
    // the checks below pair them by index.
    const Expected blocks[] = {
        {"blk_imu6", {}, {"HAL_acc_SI_t", "HAL_gyro_SI_t", "int32"}, {"accBUS", "gyroBUS"}},
        {"blk_mag3", {}, {"HAL_magn_mG_t", "int32"}, {"magnBUS"}},
        {"blk_baro", {}, {"blk_baro_SI_t", "int32"}, {"presBUS"}},
        {"blk_gnss", {}, {"blk_gnss_SI_t", "int32"}, {"gpsBUS"}},
        {"blk_nav_solution", {}, {"blk_nav_solution_SI_t", "int32"}, {"insBUS"}},
        {"blk_can_rx", {}, {"CAN_MESSAGE_BUS", "int32"}, {"msgBUS"}},
        {"blk_can_tx", {"CAN_MESSAGE_BUS"}, {"int32"}, {"msgBUS"}},
        {"blk_sbus_rx", {}, {"blk_sbus_rx_t", "int32"}, {"sbusBUS"}},
        {"blk_led_color", {"HAL_led_color_t"}, {"int32"}, {"colorBUS"}},
    };
    for (const Expected& e : blocks) {
        SCOPED_TRACE(e.block);
        const json j = describe({e.block, "--param", "uint8:1"});
        EXPECT_TRUE(j["error"].is_null());
        std::vector<std::string> busTypes;
        // Inputs are visited before outputs, so busTypes collects the bus ports in the order the
        // dwork check relies on. For blk_can_tx the input adds CAN_MESSAGE_BUS and the int32
        // output adds nothing, leaving one type for its one mirror.
        for (const char* kind : {"inputs", "outputs"}) {
            const auto& expected = std::string(kind) == "inputs" ? e.inputs : e.outputs;
            // An ASSERT, because the loop below indexes both lists by the same i. A mismatch ends
            // the whole test, so later blocks in the table are not checked.
            ASSERT_EQ(j[kind].size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const json& port = j[kind][i];
                EXPECT_EQ(port["type"], expected[i]);
                EXPECT_EQ(port["width"], 1);
                // int32 is the only type in the table that is not a bus. A row with another plain
                // type would need this condition widened.
                const bool bus = expected[i] != "int32";
                EXPECT_EQ(port["bus_as_struct"], bus);
                // A bus output names its bus object; a bus input names none.
                if (bus && std::string(kind) == "outputs") {
                    EXPECT_EQ(port["bus"], expected[i]);
                } else {
                    EXPECT_TRUE(port["bus"].is_null());
                }
                if (bus) busTypes.push_back(expected[i]);
            }
        }
        EXPECT_EQ(mirrorNames(j), e.mirrors);
        // Mirror i must have the type of the i-th bus port: for blk_imu6, accBUS pairs with
        // HAL_acc_SI_t and gyroBUS with HAL_gyro_SI_t.
        for (size_t i = 0; i < j["dwork"].size(); ++i) {
            EXPECT_EQ(j["dwork"][i]["type"], busTypes[i]);
            EXPECT_EQ(j["dwork"][i]["width"], 1);
            EXPECT_EQ(j["dwork"][i]["usage"], 0);
        }
        EXPECT_EQ(j["run_time_params"], json::array({"P1"}));
    }
}

TEST(BusDescribe, ModesShapeTheDeclarations) {
    const std::vector<std::string> imu = {"blk_imu6", "--param", "uint8:1"};
    // Works on a copy of imu, so options from one call never leak into the next.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = imu;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    // Sizes only: ports and mirrors declared, no bus type registered, mirror widths still open.
    const json sizes = describe(with({"--mode", "sizes"}));
    // The port already names its bus here although its type is still dynamic.
    EXPECT_EQ(sizes["outputs"][0]["bus"], "HAL_acc_SI_t");
    EXPECT_EQ(sizes["outputs"][0]["type"], "dynamic");
    EXPECT_EQ(sizes["outputs"][1]["type"], "dynamic");
    EXPECT_EQ(mirrorNames(sizes), (std::vector<std::string>{"accBUS", "gyroBUS"}));
    EXPECT_EQ(sizes["dwork"][0]["width"], -1);
    EXPECT_EQ(sizes["dwork"][0]["type"], "dynamic");

    // With codegen kind 1 and environment mode 0 no mirrors are declared. Adding --enclosing-sim
    // to the same arguments brings both back, so that flag alone makes the difference.
    const auto standalone = with({"--mode", "codegen", "--codegen-kind", "1", "--env-mode", "0"});
    EXPECT_TRUE(describe(standalone)["dwork"].empty());
    auto enclosed = standalone;
    enclosed.emplace_back("--enclosing-sim");
    EXPECT_EQ(mirrorNames(describe(enclosed)), (std::vector<std::string>{"accBUS", "gyroBUS"}));
    // Under codegen kind 3 the mirrors are declared for either environment answer, unlike kind 1
    // above.
    for (const char* answer : {"0", "1"}) {
        const json target = describe(with({"--mode", "codegen", "--codegen-kind", "3", "--env-mode", answer}));
        EXPECT_EQ(mirrorNames(target), (std::vector<std::string>{"accBUS", "gyroBUS"})) << answer;
    }

    // An environment query that fails and one that gives no answer must end alike: status 1, the
    // same error text in the JSON and no mirrors.
    for (const char* answer : {"error", "none"}) {
        const std::vector<std::string> args = with({"--mode", "codegen", "--codegen-kind", "1", "--env-mode", answer});
        const json failed = describe(args, 1);
        // The leading space is part of the expected text, as the comparison is exact.
        EXPECT_EQ(failed["error"], " Unable to determine a valid code generation environment mode") << answer;
        EXPECT_TRUE(failed["dwork"].empty());
    }
}

TEST(BusDescribe, MissingBusTypeIsNamedWithTheFix) {
    // Calls runHalsim directly because the message is expected on stderr. The status is 2 here,
    // against 1 for the error reported inside the JSON in the test above.
    const CommandResult r = runHalsim({"describe", "blk_can_rx", "--param", "uint8:1", "--no-bus", "CAN_MESSAGE_BUS"});
    EXPECT_EQ(r.status, 2);
    // Compares all of stderr, so any additional output fails the test too.
    EXPECT_EQ(r.err,
              "halsim: blk_can_rx needs bus type 'CAN_MESSAGE_BUS', which is not defined in this host: define it in a "
              "bus file and pass --buses FILE\n");
}

TEST(BusDescribe, BusesListsLayoutsAndAcceptsUserFiles) {
    // Named by the process: another build's copy of this test may run at the same time.
    const std::string path = testing::TempDir() + "halblocks_user_buses_" + std::to_string(getpid()) + ".yaml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before halsim reads it.
    std::ofstream(path) << "buses:\n  - name: my_packed_t\n    alignment: 1\n    elements:\n"
                           "      - {name: flag, type: uint8}\n      - {name: value, type: double, count: 2}\n";
    const CommandResult r = runHalsim({"buses", "--json", "--buses", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const json buses = json::parse(r.out);
    ASSERT_FALSE(buses.empty());
    // Looked up by name, so the test does not depend on where this type stands in the list.
    const auto can = std::find_if(buses.begin(), buses.end(), [](const json& b) { return b["name"] == "CAN_MESSAGE_BUS"; });
    ASSERT_NE(can, buses.end());
    EXPECT_EQ((*can)["size"], 24);
    // The seventh element starts at 16 and takes 8 bytes, ending exactly at the total size of 24.
    EXPECT_EQ((*can)["elements"][6]["offset"], 16);
    EXPECT_EQ((*can)["elements"][6]["size"], 8);
    // The type from the user's file is expected last in the list.
    const json& mine = buses.back();
    EXPECT_EQ(mine["name"], "my_packed_t");
    // Alignment 1 leaves no padding: one byte for flag plus two doubles of 8 bytes gives 17, with
    // value starting at offset 1.
    EXPECT_EQ(mine["size"], 17);
    EXPECT_EQ(mine["elements"][1]["offset"], 1);
    unlink(path.c_str());
}

// A bad bus file is refused with one line naming the place, the thing and the fix.
TEST(BusDescribe, BadBusFilesAreRefusedInOneLine) {
    // The element text is pasted after the list dash of bad_t, so it may also close that bus and
    // open another. The third case does this to define bad_t a second time in one file.
    struct Case {
        const char* element;
        const char* expected;
    };
    const Case cases[] = {
        {"{name: a, type: float}", "element 'a' of bus 'bad_t' has unknown type 'float': use double, single"},
        {"{name: a, type: uint8, count: 0}", "element 'a' of bus 'bad_t' needs a count from 1 to 65536"},
        {"{name: a, type: uint8}\n  - name: bad_t\n    elements:\n      - {name: a, type: uint8}",
         "bus type 'bad_t' is defined twice: keep one definition"},
    };
    const std::string path = testing::TempDir() + "halblocks_bad_buses_" + std::to_string(getpid()) + ".yaml";
    for (const Case& c : cases) {
        // Opening the stream truncates the file, so one path serves every case.
        std::ofstream(path) << "buses:\n  - name: bad_t\n    elements:\n      - " << c.element << "\n";
        const CommandResult r = runHalsim({"buses", "--buses", path});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
        // The first newline must also be the last character, which holds the message to a single
        // line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // A built-in data type's name is no bus name.
    std::ofstream(path) << "buses:\n  - name: uint8\n    elements:\n      - {name: a, type: uint8}\n";
    CommandResult r = runHalsim({"buses", "--buses", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("'uint8' is a built-in data type, not a bus type"), std::string::npos) << r.err;
    // Elements may not overlap, in whatever order their offsets come.
    std::ofstream(path) << "buses:\n  - name: bad_t\n    elements:\n      - {name: a, type: uint32, offset: 4}\n"
                           "      - {name: b, type: uint16, offset: 6}\n";
    // Element a covers bytes 4 to 7 and b covers 6 to 7, so they share two bytes.
    r = runHalsim({"buses", "--buses", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("element 'b' of bus 'bad_t' at offset 6 overlaps element 'a'"), std::string::npos) << r.err;
    // Two files may not define the same name; a shipped name is replaced (see bus_layout_run_test).
    std::ofstream(path) << "buses:\n  - name: mine_t\n    elements:\n      - {name: a, type: uint8}\n";
    // Passing the same file twice is enough to make mine_t collide with itself.
    r = runHalsim({"buses", "--buses", path, "--buses", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bus type 'mine_t' is already defined in " + path), std::string::npos) << r.err;
    unlink(path.c_str());
}
