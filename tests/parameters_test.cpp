// The dialog parameter check, the parameter count and run-time parameter registration,
// through blk_sys_clock, the clock block with one uint8 parameter.
#include <nlohmann/json.hpp>

#include "halhost/host_error.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {

// Most tests here drive a block instance through its sizing call and then read back its record:
// error text, ports and declaration log. Two outcomes are kept apart: a parameter of the wrong
// class sets this exact text, while a wrong number of parameters sets no error at all. Later tests
// start the block, feed malformed text straight to the parser, and run the halsim command to see
// the same text reach its output.
const std::string kMessage =
    "The data type and or complexity of parameter 1 does not match the information specified in the S-function "
    "Builder dialog. For non-double parameters you will need to cast them using int8, int16, int32, uint8, uint16, "
    "uint32 or boolean.";

struct ParamCase {
    std::string param;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParamCase. A failing case then shows its parameter text instead of raw bytes.
void PrintTo(const ParamCase& c, std::ostream* os) { *os << c.param; }

class ParameterCheck : public ::testing::TestWithParam<ParamCase> {};

}  // namespace

TEST_P(ParameterCheck, AcceptsOnlyRealNonEmptyUint8) {
    auto clock = makeInstance("blk_sys_clock", {GetParam().param});
    const bool ok = clock->initializeSizes();
    EXPECT_EQ(ok, GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_EQ(clock->record().errorStatus(), nullptr);
        EXPECT_EQ(clock->record().outputs().size(), 1u);
    } else {
        EXPECT_EQ(clock->record().errorText(), kMessage);
        EXPECT_TRUE(clock->record().outputs().empty()) << "no port is declared after a rejected parameter";
        EXPECT_EQ(clock->record().declarationLog().size(), 1u) << "only the parameter count is declared";
    }
}

// Only the class, complexity and emptiness decide: three uint8 elements pass, "uint8:" with none
// fails. "boolean:1,0" is refused although the message names boolean among the casts.
INSTANTIATE_TEST_SUITE_P(Classes, ParameterCheck,
                         ::testing::Values(ParamCase{"uint8:5", true}, ParamCase{"uint8:1,2,3", true},
                                           ParamCase{"RPM0", true}, ParamCase{"double:5", false},
                                           ParamCase{"uint8:", false}, ParamCase{"char:abc", false},
                                           ParamCase{"logical:1", false}, ParamCase{"boolean:1,0", false},
                                           ParamCase{"uint8+complex:1", false}, ParamCase{"double+sparse:1", false},
                                           ParamCase{"int8:1", false}, ParamCase{"uint16:1", false},
                                           ParamCase{"single:1", false}));

TEST(Parameters, Uint8MatrixOfAnyShapePasses) {
    std::vector<halhost::MxPtr> params;
    // The matrix is built directly as 2 by 3, and the MxPtr takes ownership before the vector is
    // moved into the instance.
    params.emplace_back(mxCreateNumericMatrix(2, 3, mxUINT8_CLASS, mxREAL));
    halhost::Instance clock(loader().load("blk_sys_clock"), "clock", shippedBuses(), {}, std::move(params));
    EXPECT_TRUE(clock.initializeSizes());
}

TEST(Parameters, WrongCountDeclaresNothingAndSetsNoText) {
    // One parameter is expected, so the loop tries one too few and one too many. The declared
    // count stays 1 in both cases.
    for (const auto& params : {std::vector<std::string>{}, std::vector<std::string>{"uint8:1", "uint8:2"}}) {
        auto clock = makeInstance("blk_sys_clock", params);
        clock->initializeSizes();
        EXPECT_FALSE(clock->record().hasError());
        EXPECT_EQ(clock->record().declaredDialogParams(), 1);
        EXPECT_EQ(clock->record().declarationLog().size(), 1u);
    }
    auto fs = makeInstance("blk_file_access", {"uint8:1"});
    fs->initializeSizes();
    EXPECT_FALSE(fs->record().hasError());
    EXPECT_TRUE(fs->record().inputs().empty());
}

TEST(Parameters, CheckedAgainOnDemandAndRegisteredAsP1) {
    auto clock = makeInstance("blk_sys_clock", {"uint8:5"});
    ASSERT_TRUE(clock->prepareAndStart());
    EXPECT_EQ(clock->record().runTimeParams(), std::vector<std::string>{"P1"});
    EXPECT_TRUE(clock->checkParameters());
    // Index 0 is the parameter registered as P1. Swapping it after the start shows that the check
    // reads the current value, not the earlier verdict.
    clock->record().replaceDialogParam(0, halhost::parseParam("double:5"));
    EXPECT_FALSE(clock->checkParameters());
    EXPECT_EQ(clock->record().errorText(), kMessage);
    // The refusal would otherwise still be on the record when terminate is judged.
    clock->record().clearError();
    EXPECT_TRUE(clock->terminate());
}

TEST(Parameters, ClockNeverWritesItsOutput) {
    auto clock = makeInstance("blk_sys_clock", {"uint8:5"});
    ASSERT_TRUE(clock->prepareAndStart());
    // The marker goes in after the start, so only the five output calls could overwrite it.
    outputData<uint32_t>(*clock, 0)[0] = 0xDEADBEEF;
    for (int step = 0; step < 5; ++step) clock->outputs();
    EXPECT_EQ(output<uint32_t>(*clock, 0), 0xDEADBEEFu);
    EXPECT_TRUE(clock->terminate());
}

TEST(Parameters, ParseErrorsAreOneClearLine) {
    // Among these, 256 is one past the uint8 maximum of 255, and "double:1,+-2" goes wrong only at
    // its second element.
    for (const char* text : {"uint9:1", "uint8:256", "uint8:1.5", "int8:x", "uint8+weird:1", "uint8+sparse:1", "",
                             "int8:+-5", "single:+-1", "double:1,+-2"}) {
        SCOPED_TRACE(text);
        try {
            halhost::parseParam(text);
            // Reached only when the parser returns normally; the failure is non-fatal, so the
            // remaining texts are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const halhost::InputError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("bad parameter"), std::string::npos);
            EXPECT_EQ(message.find('\n'), std::string::npos);
        }
    }
}

TEST(Parameters, HalsimDescribeShowsTheMessage) {
    const CommandResult rejected = runHalsim({"describe", "blk_sys_clock", "--param", "double:5"});
    EXPECT_EQ(rejected.status, 2) << "a refused parameter is bad input";
    EXPECT_NE(rejected.out.find(kMessage), std::string::npos);
    const CommandResult json = runHalsim({"describe", "blk_sys_clock", "--param", "double:5", "--json"});
    EXPECT_EQ(json.status, 2);
    // Parsing the whole output also proves that nothing but JSON was printed, even on refusal.
    const auto parsed = nlohmann::json::parse(json.out);
    EXPECT_EQ(parsed["error"], std::string("blk_sys_clock refuses its dialog parameter: ") + kMessage);
    EXPECT_TRUE(parsed["outputs"].empty());
}
