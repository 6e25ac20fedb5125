// The probes of `halsim check`: each puts a block module through one part of the host
// contract and ends in PASS, FAIL (with the breach in one line) or SKIP.  A probe runs inside
// a child process (see check_isolation.hpp); it loads the module itself.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halsim::check {

enum class Status { kPass, kFail, kSkip };
const char* statusName(Status status);

struct ProbeOutcome {
    Status status = Status::kPass;
    std::string detail;
    nlohmann::json facts = nlohmann::json::object();  // what later probes and the report need
};

struct ModuleUnderCheck {
    std::string name;  // block name (the file's stem)
    std::string path;  // the module file
};

struct CheckSettings {
    uint64_t seed = 1;
    double seconds = 10.0;  // time limit of each call into the module
    bool inProcess = false;
    std::vector<std::string> busFiles;  // bus definitions beside the shipped ones (--buses)
};

struct ProbeContext {
    const ModuleUnderCheck& module;
    const CheckSettings& settings;
    // The block's valid dialog parameters in the --param syntax: given on the command line,
    // or found by the parameters probe; none when neither gave any.
    std::optional<std::vector<std::string>> validParams;
    bool paramsGiven = false;
};

struct Probe {
    const char* name;
    const char* proves;  // one line for --list
    ProbeOutcome (*run)(const ProbeContext&);
    bool needsValidParams;
};

// In the order they run.
const std::vector<Probe>& probes();

// Blocks are blk_ and their role; the standard blocks a model needs around them are std_.
bool isBlockName(const std::string& name);

// How the block refuses `params` at size initialisation as a bad parameter (its parameter
// check, or a wrong count), as describe says it; empty when it takes them, or fails in a way
// the probes report (its error text, a breach, a module that does not load).
std::string givenParamsRefusal(const ModuleUnderCheck& module, const CheckSettings& settings,
                               const std::vector<std::string>& params);

}  // namespace halsim::check
