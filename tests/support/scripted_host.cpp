/*
 * Lets a test bend chosen host answers for one instance while the real host does the rest. A
 * single function table serves all scripted records; each replacement looks up the calling
 * record's script by address, then gives the scripted answer or forwards to the real host.
 * ScriptedHost ties script and table to its own lifetime, so the instance must outlive it.
 */
#include "scripted_host.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "halblocks/data_types.hpp"

namespace halblocks_test {
namespace {

std::map<const void*, HostScript>& scripts() {
    static std::map<const void*, HostScript> byRecord;
    return byRecord;
}
// Throws std::out_of_range for a record with no script, so the scripted table may only be
// installed on a registered one.
const HostScript& script(void* host) { return scripts().at(host); }
const HalHostApi& real() { return halhost::hostApi(); }

int32_t setNumInputPorts(void* host, int32_t count) {
    // On refusal the real host is not called, so it never learns of the count.
    return script(host).refuseInputPorts ? 0 : real().setNumInputPorts(host, count);
}
int32_t setNumOutputPorts(void* host, int32_t count) {
    return script(host).refuseOutputPorts ? 0 : real().setNumOutputPorts(host, count);
}

// Outside kHost the function name and inputs are ignored: any query gets the same scalar.
int32_t callHostFunctionWithTrap(void* host, const char* function, int32_t nrhs, mxArray* prhs[], int32_t nlhs,
                                 mxArray* plhs[]) {
    double answer = 0.0;
    bool trapped = false;
    switch (script(host).environment) {
    case EnvironmentScript::kHost: return real().callHostFunctionWithTrap(host, function, nrhs, prhs, nlhs, plhs);
    case EnvironmentScript::kNaN: answer = std::numeric_limits<double>::quiet_NaN(); break;
    case EnvironmentScript::kMinusOne: answer = -1.0; break;
    case EnvironmentScript::kTwo: answer = 2.0; break;
    case EnvironmentScript::kTrappedWithOutput:
        answer = 1.0;
        trapped = true;
        break;
    }
    for (int32_t i = 0; i < nlhs; ++i) plhs[i] = nullptr;
    if (nlhs >= 1) {
        plhs[0] = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
        std::memcpy(mxGetData(plhs[0]), &answer, sizeof answer);
    }
    // kTrappedWithOutput returns 1 with a 1x1 double of 1.0 in plhs[0], so a caller that reads the
    // output without checking the trap sees a plausible answer.
    return trapped ? 1 : 0;
}

int32_t dataTypeId(void* host, const char* name) {
    return script(host).withholdDataTypes ? halblocks::kUnresolvedType : real().dataTypeId(host, name);
}
int32_t dataTypeSize(void* host, int32_t typeId) {
    return script(host).withholdDataTypes ? -1 : real().dataTypeSize(host, typeId);
}
int32_t busElementOffset(void* host, int32_t busTypeId, int32_t elementIndex) {
    return script(host).withholdDataTypes ? -1 : real().busElementOffset(host, busTypeId, elementIndex);
}

const HalHostApi& scriptedApi() {
    static const HalHostApi api = [] {
        // Entries not replaced below keep pointing straight at the real host.
        HalHostApi copy = real();
        copy.setNumInputPorts = &setNumInputPorts;
        copy.setNumOutputPorts = &setNumOutputPorts;
        copy.callHostFunctionWithTrap = &callHostFunctionWithTrap;
        copy.dataTypeId = &dataTypeId;
        copy.dataTypeSize = &dataTypeSize;
        copy.busElementOffset = &busElementOffset;
        return copy;
    }();
    return api;
}

}  // namespace

ScriptedHost::ScriptedHost(halhost::Instance& instance, HostScript script) : instance_(instance) {
    // The script goes in before the table, so the first scripted call already finds it; the
    // destructor undoes both in reverse.
    scripts()[&instance.record()] = script;
    instance.record().useHostApi(scriptedApi());
}

ScriptedHost::~ScriptedHost() {
    instance_.record().useHostApi(halhost::hostApi());
    scripts().erase(&instance_.record());
}

}  // namespace halblocks_test
