// A block module that exports a function besides mexFunction and mexfilerequiredapiversion:
// the loader must refuse it before calling into it.
#include "halblocks/framework.hpp"

namespace {

using namespace halblocks;

void sizes(HostEngine& host) {
    host.setNumDialogParams(0);
    host.setNumInputPorts(0);
    host.setNumOutputPorts(0);
    host.setNumSampleTimes(1);
}
void sampleTimes(HostEngine& host) { host.setSampleTime(0, -1.0); }
void outputs(HostEngine&) {}

constexpr abi::CallbackTable kCallbacks = [] {
    abi::CallbackTable table;
    table.blockName = "blk_test_extra_export";
    table.initializeSizes = &sizes;
    table.initializeSampleTimes = &sampleTimes;
    table.outputs = &outputs;
    return table;
}();

}  // namespace

HALBLOCKS_EXPORT int halblocks_test_helper(int value) { return value + 1; }

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
