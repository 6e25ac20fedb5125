// Drives one block instance through its lifecycle.  The cold callbacks go through the
// module's mexFunction with the host's call codes; the per-step mdlOutputs is called
// straight from the callback table bound at load, so a step costs one indirect call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "halblocks/module_abi.hpp"
#include "halhost/allocation_counts.hpp"
#include "halhost/block_record.hpp"
#include "halhost/module_loader.hpp"
#include "halhost/port_ref.hpp"

namespace halhost {

class Instance {
public:
    Instance(Module& module, std::string name, const BusRegistry& buses, HostSettings settings,
             std::vector<MxPtr> dialogParams);

    BlockRecord& record() { return record_; }
    const BlockRecord& record() const { return record_; }
    const Module& module() const { return module_; }
    const std::string& name() const { return record_.instanceName(); }

    bool registers(halblocks::abi::Callback callback) const { return module_.callbacks().registers(callback); }
    // Sorted names of the callbacks the module registers.
    std::vector<std::string> registeredCallbacks() const;

    // Each gives true when the block reported no error.  A callback the block does not
    // register is not called and counts as success.
    bool initializeSizes();
    bool checkParameters();
    bool setInputPortDataType(int32_t port, int32_t type);
    bool setOutputPortDataType(int32_t port, int32_t type);
    bool setDefaultPortDataTypes();
    bool setInputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info);
    bool setOutputPortDimensionInfo(int32_t port, const halblocks::DimensionInfo& info);
    bool setDefaultPortDimensionInfo();
    bool initializeSampleTimes();
    bool setWorkWidths();
    bool start();
    bool terminate();
    // After a failed callback: the block's own parameter check, run again as the host may at
    // any time, tells whether the failure is a refused dialog parameter.  Gives the refusal
    // text, or none; the failure's text stays the error status either way.
    std::optional<std::string> parameterRefusal();
    bool started() const { return started_; }

    // Settles this instance on its own through the sizing engine, the way the host does for a
    // model of one block (settleAlone in propagation.hpp): the given widths, the default
    // dimension and data-type callbacks for what is still open, sample times and set work
    // widths; then lays out the buffers.  Gives false when the block reported an error; throws
    // InputError for bad input (a parameter count, a width) and BlockError when it does not settle.
    bool prepare(const std::vector<std::pair<PortRef, int32_t>>& widths = {});
    // prepare() followed by start().
    bool prepareAndStart(const std::vector<std::pair<PortRef, int32_t>>& widths = {});

    // One sample hit.  No allocation, no lookup.  Checked (the default): the same checks as
    // every other call into the module.  Unchecked: the call, its phase and its error text only
    // (the phase rests in mdlOutputs between two steps).
    void outputs() {
        if (checked_) {
            checkedOutputs();
            return;
        }
        if (!record_.restsInOutputs()) [[unlikely]] record_.restInOutputs();
        BlockRecord::steppingRecord = &record_;
        try {
            outputs_(record_.engine());
        } catch (...) {
            exceptionEscaped("mdlOutputs");
        }
        BlockRecord::steppingRecord = nullptr;
        if (record_.errorTextPending()) [[unlikely]] record_.endCall("mdlOutputs");
    }
    bool checked() const { return checked_; }
    // The module's mdlOutputs as the unchecked step calls it, straight from a flat table.
    halblocks::abi::PlainCallback outputsCallback() const { return outputs_; }
    // After every block's outputs of a step, for blocks that take in their inputs only then;
    // checked or not as outputs() is.
    bool updates() const { return update_ != nullptr; }
    void update() {
        if (checked_) {
            checkedUpdate();
            return;
        }
        record_.beginCall(Phase::kOutputs, "mdlUpdate", __builtin_frame_address(0));
        try {
            update_(record_.engine());
        } catch (...) {
            exceptionEscaped("mdlUpdate");
        }
        record_.endCall("mdlUpdate");
    }

    // The counts every checked call compares, for a caller that makes the call itself (the
    // checked steps of Simulation).
    struct CallCounts {
        int64_t arrays;
        int64_t allocations;
        int64_t misuses;  // calls the array library refused
        // Whether anything but the arrays moved between two counts (the arrays the caller weighs).
        friend int64_t othersMoved(const CallCounts& a, const CallCounts& b) {
            return (a.allocations ^ b.allocations) | (a.misuses ^ b.misuses);
        }
    };
    static CallCounts callCounts() {
        return {detail::liveArrayCount.load(std::memory_order_relaxed),
                detail::liveAllocationCount.load(std::memory_order_relaxed),
                detail::misuseCount.load(std::memory_order_relaxed)};
    }
    // From the catch block of a call that let an exception out of the module: a breach.
    [[gnu::cold, gnu::noinline]] void exceptionEscaped(const char* callback);
    // A call after which a count moved: the block's allocations, and the arrays it left behind.
    void accountCall(const char* callback, CallCounts before, CallCounts after, int handedBack);

    // Calls mexFunction with a raw call code and arguments (for tests of the dispatcher),
    // within the checks of every call.
    int32_t dispatchRaw(int32_t code, std::optional<int32_t> port, const std::vector<int32_t>& values);

private:
    bool invoke(halblocks::abi::Callback callback, Phase phase, std::optional<int32_t> port = std::nullopt,
                const std::vector<int32_t>& values = {});
    void checkedOutputs() {
        checkedCall("mdlOutputs", Phase::kOutputs, [&] {
            outputs_(record_.engine());
            return 0;
        });
    }
    void checkedUpdate() {
        checkedCall("mdlUpdate", Phase::kOutputs, [&] {
            update_(record_.engine());
            return 0;
        });
    }
    // The one checked path of every call into the module: `call` makes the call and gives how
    // many arrays it legitimately hands back to the host.  Inline, so a checked step is one
    // stretch of code per instance.
    template <typename Call>
    void checkedCall(const char* callback, Phase phase, Call&& call) {
        const CallCounts before = callCounts();
        record_.captureBuffers();
        record_.beginCall(phase, callback, __builtin_frame_address(0));
        int handedBack = 0;
        try {
            handedBack = call();
        } catch (...) {
            exceptionEscaped(callback);
        }
        record_.endCall(callback);
        const CallCounts after = callCounts();
        // Most calls change neither count: one compare decides.
        if ((((after.arrays - handedBack) ^ before.arrays) | othersMoved(after, before)) != 0) [[unlikely]] {
            accountCall(callback, before, after, handedBack);
        }
        record_.checkBuffers(callback);
    }
    Module& module_;
    BlockRecord record_;
    halblocks::abi::PlainCallback outputs_;
    halblocks::abi::PlainCallback update_;
    int64_t allocationBalance_ = 0;  // mxCalloc blocks the module holds
    bool checked_ = true;
    bool started_ = false;
};

}  // namespace halhost
