// What the project's tests share: the block test kit (one loader, so process-wide module
// state behaves as in halsim; typed port access), the test-only modules and running halsim.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstring>
#include <functional>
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
// `beforeExec` runs in the child just before halsim starts (a resource limit, a signal's disposition).
CommandResult runHalsim(const std::vector<std::string>& args, const std::function<void()>& beforeExec = {});
// The same with another copy of the program, at `exe`.
CommandResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::function<void()>& beforeExec = {});

// Starts halsim with its standard input, output and error on the given descriptors and gives its
// pid; the caller waits for it.  The descriptors stay open in the caller.
pid_t startHalsim(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd,
                  const std::function<void()>& beforeExec = {});
pid_t startProgram(const std::string& exe, const std::vector<std::string>& args, int stdinFd, int stdoutFd,
                   int stderrFd, const std::function<void()>& beforeExec = {});

}  // namespace halblocks_test
