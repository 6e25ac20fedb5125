// Every block's whole declaration sequence, compared with the expected log kept as data in
// tests/declarations/<block>.log (format: tests/declarations/README.md).  The block is settled
// and started through the real host; what it declares in each callback is taken from the
// host's declaration log, split by the phase the host was in when the call came.  A module's
// fetch of its dialog parameter's data, which hands it to the Start wrapper, is seen through
// the array interface and listed in the same order.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "array_interposer.hpp"
#include "halblocks/data_types.hpp"
#include "halblocks/mx_api.h"
#include "host_fixture.hpp"

using namespace halblocks_test;
namespace fs = std::filesystem;

namespace {
// Told of every mxGetData call with the array and the address it was called from.
std::function<void(const mxArray*, const void*)> onGetData;
}  // namespace

// This program stands between the modules and the array interface for this one call (it is
// built with its symbols exported, so the modules' calls bind here first).
extern "C" void* mxGetData(const mxArray* array) {
    static const auto real = realArrayCall<void* (*)(const mxArray*)>("mxGetData");
    if (onGetData) onGetData(array, __builtin_return_address(0));
    return real(array);
}

namespace {

const fs::path kDeclarations = fs::path(HALBLOCKS_SOURCE_DIR) / "tests" / "declarations";

// The callbacks whose calls the files list, in lifecycle order.  Propagation is left out: the
// host chooses its order, and the dimension and data-type tests cover it.
const std::vector<std::pair<halhost::Phase, std::string>> kSections = {
    {halhost::Phase::kInitializeSizes, "mdlInitializeSizes"},
    {halhost::Phase::kInitializeSampleTimes, "mdlInitializeSampleTimes"},
    {halhost::Phase::kSetWorkWidths, "mdlSetWorkWidths"},
    {halhost::Phase::kStart, "mdlStart"},
};

struct ExpectedCall {
    int fileLine;
    std::string text;
};

struct ExpectedLog {
    std::string block;
    std::vector<std::string> params;
    std::vector<std::pair<halhost::PortRef, int32_t>> widths;
    std::set<std::string> callbacks;
    std::map<std::string, std::vector<ExpectedCall>> calls;  // by section name
};

void PrintTo(const ExpectedLog& log, std::ostream* os) { *os << log.block; }

// "<uint8>" becomes the type's id, "<HAL_acc_SI_t>" the id the host gives that bus type.
std::string substituteTypes(const std::string& line, const std::string& where) {
    static const std::regex placeholder("<([A-Za-z0-9_]+)>");
    std::string out;
    auto last = line.cbegin();
    for (std::sregex_iterator it(line.begin(), line.end(), placeholder), end; it != end; ++it) {
        const std::string name = (*it)[1];
        int32_t id = halblocks::builtinTypeId(name);
        if (id == halblocks::kUnresolvedType) {
            const auto* bus = shippedBuses().find(name);
            if (bus == nullptr) {
                ADD_FAILURE() << where << ": unknown type <" << name << ">";
            } else {
                id = bus->id;
            }
        }
        out.append(last, (*it)[0].first);
        out += std::to_string(id);
        last = (*it)[0].second;
    }
    out.append(last, line.cend());
    return out;
}

ExpectedLog readExpected(const fs::path& file) {
    ExpectedLog log;
    log.block = file.stem().string();
    std::ifstream in(file);
    std::string line;
    std::string section;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = file.filename().string() + ":" + std::to_string(number);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        if (section.empty()) {
            std::istringstream words(line);
            std::string key, value, width;
            words >> key >> value;
            if (key == "param") {
                log.params.push_back(value);
            } else if (key == "width" && words >> width) {
                log.widths.emplace_back(halhost::parsePortRef(value), std::stoi(width));
            } else {
                ADD_FAILURE() << where << ": expected 'param <value>', 'width <port> <n>' or a [section]";
            }
        } else if (section == "callbacks") {
            log.callbacks.insert(line);
        } else {
            log.calls[section].push_back({number, substituteTypes(line, where)});
        }
    }
    return log;
}

std::vector<ExpectedLog> allExpected() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(kDeclarations)) {
        if (entry.path().extension() == ".log") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<ExpectedLog> logs;
    for (const auto& f : files) logs.push_back(readExpected(f));
    return logs;
}

std::string joined(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s.empty() ? "(none)" : s;
}

class Declarations : public ::testing::TestWithParam<ExpectedLog> {};

TEST_P(Declarations, MatchTheExpectedLog) {
    const ExpectedLog& expected = GetParam();
    const std::string file = expected.block + ".log";
    auto instance = makeInstance(expected.block, expected.params);
    halhost::BlockRecord& record = instance->record();

    // Each call the host records is filed under the callback it came in.
    std::map<halhost::Phase, std::vector<std::string>> made;
    size_t seen = 0;
    auto takeLog = [&] {
        const auto& log = record.declarationLog();
        for (; seen < log.size(); ++seen) made[record.phase()].push_back(log[seen]);
    };
    record.setTraceSink([&](const std::string&) { takeLog(); });
    onGetData = [&](const mxArray* array, const void* caller) {
        const auto& params = record.dialogParams();
        for (size_t p = 0; p < params.size(); ++p) {
            if (params[p].get() == array && calledFromBlockModule(caller)) {
                takeLog();
                made[record.phase()].push_back("mxGetData(dialog parameter " + std::to_string(p + 1) + ")");
            }
        }
    };
    const bool ran = instance->prepareAndStart(expected.widths) && instance->terminate();
    onGetData = nullptr;
    record.setTraceSink(nullptr);
    ASSERT_TRUE(ran) << record.errorText();
    ASSERT_EQ(seen, record.declarationLog().size()) << "the host recorded calls without tracing them";

    const auto registered = instance->registeredCallbacks();
    const std::set<std::string> callbacks(registered.begin(), registered.end());
    std::set<std::string> missing, extra;
    std::set_difference(expected.callbacks.begin(), expected.callbacks.end(), callbacks.begin(), callbacks.end(),
                        std::inserter(missing, missing.end()));
    std::set_difference(callbacks.begin(), callbacks.end(), expected.callbacks.begin(), expected.callbacks.end(),
                        std::inserter(extra, extra.end()));
    EXPECT_TRUE(missing.empty() && extra.empty())
        << file << " [callbacks]: not registered: " << joined(missing) << "; registered but not expected: "
        << joined(extra);

    for (const auto& [phase, section] : kSections) {
        const auto found = expected.calls.find(section);
        const std::vector<ExpectedCall> none;
        const auto& want = found == expected.calls.end() ? none : found->second;
        const auto& got = made[phase];
        for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
            const std::string wantText = i < want.size() ? want[i].text : "(no further call)";
            const std::string gotText = i < got.size() ? got[i] : "(no further call)";
            if (wantText != gotText) {
                ADD_FAILURE() << file << (i < want.size() ? ":" + std::to_string(want[i].fileLine) : std::string())
                              << " [" << section << "] call " << i << ":\n  expected: " << wantText
                              << "\n  actual:   " << gotText;
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, Declarations, ::testing::ValuesIn(allExpected()),
                         [](const auto& info) { return info.param.block; });

// Every module the build makes has its expected log, so a new block cannot skip this test.
TEST(Declarations, EveryBlockHasAnExpectedLog) {
    std::set<std::string> modules;
    for (const auto& dir : halhost::ModuleLoader::defaultSearchPath()) {
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("blk_", 0) == 0 && entry.path().extension() == ".so") modules.insert(entry.path().stem());
        }
    }
    std::set<std::string> logs;
    for (const auto& log : allExpected()) logs.insert(log.block);
    EXPECT_EQ(modules.size(), 33u);
    EXPECT_EQ(logs, modules);
}

}  // namespace
