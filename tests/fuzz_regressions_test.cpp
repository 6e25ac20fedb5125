// Inputs the fuzz targets found, kept as tests of the behaviour that mends them.
#include "halhost/host_error.hpp"
#include "host_fixture.hpp"

using namespace halblocks_test;

namespace {

// A refused parameter echoes what the user wrote; a line break or other control character
// in it is shown escaped, so the error stays one readable line.
TEST(FuzzRegressions, ARefusedParameterIsOneLineWhateverItHolds) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {std::string("\xc0\n:\xfb"), "\\n"},        // found by fuzz_param_parser
        {"uint8:1\n2", "'1\\n2' is not a number"},
        {"uint8\t+sparse:1", "uint8\\t"},
        {std::string("uint8:\x01", 7), "\\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        try {
            halhost::parseParam(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const halhost::InputError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            EXPECT_NE(message.find(c.shown), std::string::npos) << message;
        }
    }
}

}  // namespace
