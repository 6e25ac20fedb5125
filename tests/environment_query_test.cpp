// The code-generation environment query as a bus block makes it, seen through the array
// interface: the argument is the top model's name, and any answer but 0 (NaN included) means
// the code runs as a simulation target, so a standalone build keeps its mirrors.
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "array_interposer.hpp"
#include "halblocks/mx_api.h"
#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {
std::vector<std::string> stringsMadeByModules;
std::optional<double> answerSeenByModules;  // replaces the host's answer when set
}  // namespace

extern "C" mxArray* mxCreateString(const char* text) {
    static const auto real = realArrayCall<mxArray* (*)(const char*)>("mxCreateString");
    if (calledFromBlockModule(__builtin_return_address(0))) stringsMadeByModules.emplace_back(text ? text : "(null)");
    return real(text);
}

extern "C" double mxGetScalar(const mxArray* array) {
    static const auto real = realArrayCall<double (*)(const mxArray*)>("mxGetScalar");
    const double value = real(array);
    return answerSeenByModules && calledFromBlockModule(__builtin_return_address(0)) ? *answerSeenByModules : value;
}

namespace {

// Standalone code generation: the query runs, and its answer alone decides the mirrors.
halhost::HostSettings standalone(const std::string& model) {
    halhost::HostSettings settings;
    settings.simulationMode = 2;
    settings.codeGenerationKind = 1;
    settings.modelName = model;
    settings.environment = halhost::EnvironmentAnswer::kZero;
    return settings;
}

TEST(EnvironmentQuery, AsksWithTheTopModelsName) {
    for (const std::string model : {"quadrotor_top", "m"}) {
        stringsMadeByModules.clear();
        auto can = makeInstance("blk_can_rx", {"uint8:1"}, standalone(model));
        ASSERT_TRUE(can->initializeSizes()) << can->record().errorText();
        EXPECT_EQ(stringsMadeByModules, std::vector<std::string>{model}) << "the query's one argument";
    }
}

TEST(EnvironmentQuery, AnyAnswerButZeroKeepsTheMirrors) {
    struct Answer {
        double value;
        int32_t mirrors;
    };
    for (const Answer a : {Answer{0.0, 0}, Answer{-0.0, 0}, Answer{std::numeric_limits<double>::quiet_NaN(), 1},
                           Answer{2.0, 1}, Answer{-1.0, 1}, Answer{1e-300, 1}}) {
        SCOPED_TRACE("the query answers " + std::to_string(a.value));
        answerSeenByModules = a.value;
        auto can = makeInstance("blk_can_rx", {"uint8:1"}, standalone("top"));
        const bool sized = can->initializeSizes();
        answerSeenByModules.reset();
        ASSERT_TRUE(sized) << can->record().errorText();
        EXPECT_EQ(can->record().numDWork(), a.mirrors);
    }
}

}  // namespace
