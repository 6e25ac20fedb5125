// What the tests share: one loader on the build's modules (so process-wide module state
// behaves as in halsim), and typed access to port buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/param_parser.hpp"

namespace halblocks_test {

// Loader over the built modules, then the test-only modules.
halhost::ModuleLoader& loader();
const halhost::BusRegistry& shippedBuses();

// A strict-mode instance of a block with parameters in the --param syntax.
std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, const std::vector<std::string>& params = {},
                                                halhost::HostSettings settings = {},
                                                const halhost::BusRegistry* buses = nullptr);

// Port buffer element access (valid after prepare()).
template <typename T>
T* inputData(halhost::Instance& instance, int32_t port) {
    return static_cast<T*>(instance.record().inputBuffer(port));
}
template <typename T>
T* outputData(halhost::Instance& instance, int32_t port) {
    return static_cast<T*>(instance.record().outputBuffer(port));
}
template <typename T>
void setInput(halhost::Instance& instance, int32_t port, T value, int32_t index = 0) {
    inputData<T>(instance, port)[index] = value;
}
template <typename T>
T output(halhost::Instance& instance, int32_t port, int32_t index = 0) {
    return outputData<T>(instance, port)[index];
}

// Runs `halsim` with arguments; gives exit status and what it printed.
struct CommandResult {
    int status = -1;
    std::string out;
    std::string err;
};
CommandResult runHalsim(const std::vector<std::string>& args);

}  // namespace halblocks_test
