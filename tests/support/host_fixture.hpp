// What the project's tests share: the block test kit (one loader, so process-wide module
// state behaves as in halsim; typed port access), the test-only modules and running halsim.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halblocks/testing.hpp"
#include "halhost/param_parser.hpp"

namespace halblocks_test {

// The test kit's loader, with the test-only modules' directory added.
halhost::ModuleLoader& loader();
const halhost::BusRegistry& shippedBuses();

// A strict-mode instance of a block with parameters in the --param syntax.
std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, const std::vector<std::string>& params = {},
                                                halhost::HostSettings settings = {},
                                                const halhost::BusRegistry* buses = nullptr);

// Port buffer element access (valid after prepare()).
using halblocks::testing::inputData;
using halblocks::testing::output;
using halblocks::testing::outputData;
using halblocks::testing::setInput;

// Runs `halsim` with arguments; gives exit status and what it printed.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
CommandResult runHalsim(const std::vector<std::string>& args);

}  // namespace halblocks_test
