// The test kit for block modules: drives a module through the real host in its strict mode
// (every host call checked), so a block author's unit test is a few lines:
//
//   halblocks::testing::addModuleDirectory(MY_MODULE_DIR);
//   halblocks::testing::Block block("blk_my_sensor", {"uint8:3"});
//   ASSERT_TRUE(block.start({{"in0", 4}}));
//   block.step();
//   EXPECT_EQ(block.output<int32_t>(1), -1);
//
// Assertions give ::testing::AssertionResult, so a failure prints the block's error text.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "halhost/allocation_counts.hpp"
#include "halhost/allocation_failure.hpp"
#include "halhost/bus_registry.hpp"
#include "halhost/instance.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/port_ref.hpp"

namespace halblocks::testing {

// Directories searched for modules before the default path (next to the test program, then
// HALBLOCKS_MODULE_PATH).  Add them before the first module is loaded.
void addModuleDirectory(const std::string& directory);
// The one loader of the process: a module stays loaded, so its process-wide state behaves
// as in halsim.
halhost::ModuleLoader& loader();

// Bus types: the built-in definitions plus the bus files added (before the first use).
void addBusFile(const std::string& path);
const halhost::BusRegistry& buses();

// A strict-host instance of a block; dialog parameters in halsim's --param syntax ("uint8:1,2").
std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, const std::vector<std::string>& params = {},
                                                halhost::HostSettings settings = {},
                                                const halhost::BusRegistry* busTypes = nullptr);

// Port buffers of a prepared instance, typed.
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

// Live arrays and mxCalloc blocks of the process, and failure injection for mxCalloc.
using halhost::failNextAllocations;
using halhost::liveAllocations;
using halhost::liveArrays;

// One block under test.  declare() runs mdlInitializeSizes; start() proposes the given
// widths ("in0", "out1"), settles what is still open the way the host does, and starts;
// step() is one sample hit; terminate() (or the destructor) ends it.
class Block {
public:
    explicit Block(const std::string& block, const std::vector<std::string>& params = {},
                   halhost::HostSettings settings = {}, const halhost::BusRegistry* busTypes = nullptr);
    ~Block();
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    ::testing::AssertionResult declare();
    ::testing::AssertionResult start(const std::vector<std::pair<std::string, int32_t>>& widths = {});
    void step() { instance_->outputs(); }
    ::testing::AssertionResult terminate();

    template <typename T>
    T* input(int32_t port) {
        return inputData<T>(*instance_, port);
    }
    template <typename T>
    T output(int32_t port, int32_t index = 0) {
        return halblocks::testing::output<T>(*instance_, port, index);
    }
    template <typename T>
    T* outputs(int32_t port) {
        return outputData<T>(*instance_, port);
    }
    // Current width of a port.
    int32_t inputWidth(int32_t port) const;
    int32_t outputWidth(int32_t port) const;

    // Every declaration the block made, one line each, in the order made.
    const std::vector<std::string>& declarations() const { return instance_->record().declarationLog(); }
    // The error text the block set, empty when none.
    std::string error() const { return instance_->record().errorText(); }

    halhost::Instance& instance() { return *instance_; }

private:
    ::testing::AssertionResult result(bool ok, const char* what) const;

    std::string block_;
    std::vector<std::string> params_;
    halhost::HostSettings settings_;
    const halhost::BusRegistry* buses_;
    std::unique_ptr<halhost::Instance> instance_;
    bool used_ = false;
};

}  // namespace halblocks::testing
