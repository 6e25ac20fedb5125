// A scriptable host for tests: the real host's table of operations, copied, with some entries
// replaced, so the framework's branches for hosts unlike ours run through real modules: port
// counts refused, other answers to the environment query, no data-type access.
#pragma once

#include "halhost/instance.hpp"

namespace halblocks_test {

enum class EnvironmentScript {
    kHost,                // what the record's settings say
    kNaN,                 // an answer of NaN
    kMinusOne,            // an answer of -1
    kTwo,                 // an answer of 2
    kTrappedWithOutput,   // a trapped error that still hands back an output array
};

struct HostScript {
    bool refuseInputPorts = false;   // setNumInputPorts answers false
    bool refuseOutputPorts = false;  // setNumOutputPorts answers false
    EnvironmentScript environment = EnvironmentScript::kHost;
    bool withholdDataTypes = false;  // dataTypeSize and busElementOffset -1, dataTypeId -10
};

// Installs the scripted table on the instance's record for its lifetime.
class ScriptedHost {
public:
    ScriptedHost(halhost::Instance& instance, HostScript script);
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

private:
    halhost::Instance& instance_;
};

}  // namespace halblocks_test
