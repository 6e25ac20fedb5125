// What every module promises its host: exactly two exports, the API versions, a dispatcher
// that refuses what it does not know; and what the host promises in return: clear refusals
// of bad modules and, in strict mode, reports of a module's breaches.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "halblocks/module_abi.hpp"
#include "halhost/describe.hpp"
#include "halhost/host_error.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;
using halblocks::abi::Callback;
using halblocks::abi::DispatchResult;

namespace {

// Checks the boundary between host and module from both sides: what a built module exports and
// answers, and how the loader and the host treat modules that break the rules. exportedSymbols()
// lists a file's dynamic symbols through nm, and loadError() reduces one load to a message or the
// word loaded. The dispatcher and breach tests instead drive an instance from makeInstance(),
// which must pass initializeSizes() or prepareAndStart() before the later calls mean anything.
// Tests that need an environment variable set it and unset it themselves.
std::set<std::string> exportedSymbols(const std::string& path) {
    std::set<std::string> symbols;
    FILE* nm = popen(("nm -D --defined-only " + path).c_str(), "r");
    char line[512];
    // If popen() fails, the loop is skipped and the set stays empty, so the comparison with the
    // two expected names fails rather than passing unnoticed.
    while (nm != nullptr && std::fgets(line, sizeof line, nm) != nullptr) {
        std::string text(line);
        const size_t space = text.rfind(' ');
        // The name is what follows the last blank, without the newline. For "0000 T mexFunction"
        // the last blank is at index 6 and the last letter at 17, so 11 characters are taken from
        // index 7.
        symbols.insert(text.substr(space + 1, text.find_last_not_of("\n") - space));
    }
    if (nm != nullptr) pclose(nm);
    return symbols;
}

std::string loadError(const std::string& block, const std::vector<std::string>& path) {
    // Each call gets a loader of its own, which keeps the cases apart: the bogus table tests load
    // the same block name repeatedly, with a different fault each time.
    halhost::ModuleLoader loader(path);
    try {
        loader.load(block);
    } catch (const halhost::InputError& e) {
        return e.what();
    }
    // Stands for success. It contains none of the expected refusals, so a bad module that loads
    // fails its case.
    return "loaded";
}

}  // namespace

TEST(ModuleContract, EveryModuleExportsExactlyTheEntryAndTheVersion) {
    const auto modules = halhost::ModuleLoader().available();
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_FALSE(modules.empty());
    for (const auto& [name, path] : modules) {
        SCOPED_TRACE(name);
        // Comparing whole sets catches an extra export as well as a missing one.
        EXPECT_EQ(exportedSymbols(path), (std::set<std::string>{"mexFunction", "mexfilerequiredapiversion"}));
        const halhost::Module& module = loader().load(name);
        EXPECT_EQ(module.hostRelease(), 131467u);
        // The same value as the 0x07000000 that blk_test_badversion reports, so that module
        // differs from a good one in its host release only.
        EXPECT_EQ(module.arrayApiVersion(), 117440512u);
        EXPECT_STREQ(module.callbacks().blockName, name.c_str());
    }
}

TEST(ModuleContract, DispatcherRefusesWhatTheBlockDoesNotRegister) {
    auto fs = makeInstance("blk_file_access");
    ASSERT_TRUE(fs->initializeSizes());
    const auto notRegistered = static_cast<int32_t>(DispatchResult::kNotRegistered);
    // A callback the block does not register and the bare codes 77 and -3 must get the same
    // answer, so the result alone does not tell a caller which of the two it met.
    EXPECT_EQ(fs->dispatchRaw(static_cast<int32_t>(Callback::kSetInputPortDimensionInfo), 0, {5, 1, 5}), notRegistered);
    EXPECT_EQ(fs->dispatchRaw(static_cast<int32_t>(Callback::kCheckParameters), std::nullopt, {}), notRegistered);
    EXPECT_EQ(fs->dispatchRaw(77, std::nullopt, {}), notRegistered);
    EXPECT_EQ(fs->dispatchRaw(-3, std::nullopt, {}), notRegistered);
    // A port callback without its port and value arguments, or a dimension list that does not add up.
    const auto bad = static_cast<int32_t>(DispatchResult::kBadArguments);
    // The first call names no port; the second names port 0 but passes no value for it.
    EXPECT_EQ(fs->dispatchRaw(static_cast<int32_t>(Callback::kSetInputPortDataType), std::nullopt, {}), bad);
    EXPECT_EQ(fs->dispatchRaw(static_cast<int32_t>(Callback::kSetInputPortDataType), 0, {}), bad);
    // A registered one goes through: input 0 takes the proposed type whichever port is named.
    fs->record().setPhase(halhost::Phase::kPropagation);
    // Port 3 is named, yet input 0 must change to int16 and input 3 must stay uint8, so both are
    // checked.
    EXPECT_EQ(fs->dispatchRaw(static_cast<int32_t>(Callback::kSetInputPortDataType), 3, {halblocks::kInt16}),
              static_cast<int32_t>(DispatchResult::kDone));
    EXPECT_EQ(fs->record().inputs()[0].type, halblocks::kInt16);
    EXPECT_EQ(fs->record().inputs()[3].type, halblocks::kUint8);
}

TEST(ModuleContract, LoaderRefusesBadModulesWithOneClearLine) {
    const std::string testModules = HALBLOCKS_TEST_MODULE_DIR;
    const auto temp = std::filesystem::temp_directory_path() / "halblocks_loader_test";
    std::filesystem::create_directories(temp);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(temp / "blk_text.so") << "not a shared library\n";
    struct Case {
        std::string block;
        std::vector<std::string> path;
        std::string expected;
    };
    // Each case stops at a different check: no such file, a name that is a path, a file that is
    // not ELF, a missing export, a wrong version. The second is refused for its name although the
    // search path itself is valid.
    for (const Case& c : {Case{"blk_missing", {testModules}, "no module 'blk_missing.so' on the module path"},
                          Case{"../blk_test_rogue", {testModules}, "is not a block name"},
                          Case{"blk_text", {temp.string()}, "blk_text.so is not an ELF shared library"},
                          Case{"blk_test_noversion", {testModules}, "lacks the export 'mexfilerequiredapiversion'"},
                          Case{"blk_test_badversion", {testModules}, "reports API versions 0x0002017a"}}) {
        SCOPED_TRACE(c.block);
        const std::string message = loadError(c.block, c.path);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    // A failed EXPECT does not leave the test, so the directory is removed even when a case has
    // failed.
    std::filesystem::remove_all(temp);
}

// A module the host would crash on if it believed it: every fault is refused with one line
// before the host calls the export or follows the table.
TEST(ModuleContract, LoaderChecksExportsAndTheCallbackTableBeforeUsingThem) {
    const std::string testModules = HALBLOCKS_TEST_MODULE_DIR;
    struct Case {
        std::string block;
        std::string fault;  // HALBLOCKS_TEST_BOGUS_TABLE
        std::string expected;
    };
    // The fault matters only to blk_test_bogus_table. Its last row, sound, must load, which shows
    // that the refusals above come from the fault and not from the rest of that module.
    const Case cases[] = {
        {"blk_test_data_export", "", "exports 'mexfilerequiredapiversion' as data, not as a function"},
        {"blk_test_bogus_table", "unmapped", "callback table at 0x1000, which is not readable memory"},
        {"blk_test_bogus_table", "misaligned", "which is not readable memory"},
        {"blk_test_bogus_table", "past_end", "not all of them readable memory"},
        {"blk_test_bogus_table", "bad_name", "gives its block name at 0x1000, which is not readable text"},
        {"blk_test_bogus_table", "bad_callback", "gives mdlOutputs the address"},
        {"blk_test_bogus_table", "bad_texts", "reference texts at 0x1000, which is not a readable table"},
        {"blk_test_bogus_table", "null_outputs", "lacks mdlInitializeSizes, mdlInitializeSampleTimes or mdlOutputs"},
        {"blk_test_bogus_table", "sound", "loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block + " " + c.fault);
        // Set before the load, because the module reads the variable when it is bound. The final 1
        // lets each case overwrite the value of the one before.
        setenv("HALBLOCKS_TEST_BOGUS_TABLE", c.fault.c_str(), 1);
        const std::string message = loadError(c.block, {testModules});
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
    unsetenv("HALBLOCKS_TEST_BOGUS_TABLE");
}

TEST(ModuleContract, ModulePathIsTheProgramsModulesThenTheEnvironment) {
    // The two colons enclose an empty entry, which must be dropped, while a directory that does
    // not exist is kept.
    setenv("HALBLOCKS_MODULE_PATH", ("/nonexistent::" + std::string(HALBLOCKS_TEST_MODULE_DIR)).c_str(), 1);
    const auto path = halhost::ModuleLoader::defaultSearchPath();
    // Unset before the ASSERT below, which would leave the test on failure with the variable still
    // set; the last check also needs it gone.
    unsetenv("HALBLOCKS_MODULE_PATH");
    // The test program lives in <build>/bin, beside <build>/lib/halblocks, as halsim does when installed.
    const auto besideProgram =
        std::filesystem::weakly_canonical(std::filesystem::read_symlink("/proc/self/exe").parent_path() / ".." / "lib" /
                                          "halblocks");
    // Must be an ASSERT, as the lines below index the vector up to 2.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[0], besideProgram.string());
    EXPECT_EQ(path[1], "/nonexistent");
    EXPECT_EQ(path[2], HALBLOCKS_TEST_MODULE_DIR);
    EXPECT_EQ(halhost::ModuleLoader::defaultSearchPath(), std::vector<std::string>{besideProgram.string()});
}

// The block gets no parameters here and only its sizes step is run, yet it must still declare all
// 5 inputs and 4 outputs.
TEST(ModuleContract, SizesOnlyCallDeclaresEveryPort) {
    halhost::HostSettings sizesOnly;
    sizesOnly.simulationMode = 1;
    auto fs = makeInstance("blk_file_access", {}, sizesOnly);
    ASSERT_TRUE(fs->initializeSizes());
    EXPECT_EQ(fs->record().inputs().size(), 5u);
    EXPECT_EQ(fs->record().outputs().size(), 4u);
    EXPECT_EQ(fs->record().options(), 0x20080002u);
    EXPECT_EQ(fs->record().version(), "9.2");
}

TEST(StrictHost, RefusesAndReportsEachBreach) {
    struct Case {
        int breach;
        std::string expected;
    };
    for (const Case& c : {Case{1, "setOutputPortWidth on output port 3, but the block has 1 output port(s)"},
                          Case{2, "inputPortSignal called in mdlInitializeSampleTimes"},
                          Case{3, "setNumPWork called in mdlStart (allowed only in mdlInitializeSizes)"},
                          Case{4, "1 block allocation(s) left behind after mdlTerminate"},
                          Case{5, "user data left set after mdlTerminate"},
                          Case{6, "mdlStart left 1 array(s) behind"}}) {
        SCOPED_TRACE(c.breach);
        // The parameter tells the module which rule to break: breach 3 is passed as uint8:3, and
        // 0, used at the end, breaks none.
        auto rogue = makeInstance("blk_test_rogue", {"uint8:" + std::to_string(c.breach)});
        bool ok = rogue->prepareAndStart();
        // Outputs run only after a successful start, but terminate() follows either way, since
        // leftovers such as those of cases 4 and 5 can be judged only once mdlTerminate has run.
        if (ok) {
            rogue->outputs();
        }
        // terminate() stands on the left of the && so that it is called even when ok is already
        // false; the other way round it would be skipped.
        ok = rogue->terminate() && ok;
        EXPECT_FALSE(ok);
        ASSERT_FALSE(rogue->record().breaches().empty());
        EXPECT_NE(rogue->record().errorText().find(c.expected), std::string::npos) << rogue->record().errorText();
        EXPECT_NE(rogue->record().errorText().find("broke the host contract"), std::string::npos);
    }
    // The same module without a breach must finish with no report, so the host is shown not to
    // blame correct calls.
    auto honest = makeInstance("blk_test_rogue", {"uint8:0"});
    EXPECT_TRUE(honest->prepareAndStart());
    honest->outputs();
    EXPECT_TRUE(honest->terminate());
    EXPECT_TRUE(honest->record().breaches().empty());
}
