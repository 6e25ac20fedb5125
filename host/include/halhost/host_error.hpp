// One error type for everything the host refuses: bad input, a missing module, a module's fault.
#pragma once

#include <stdexcept>
#include <string>

namespace halhost {

// Thrown for bad user input (a model, a parameter, a bus file): exit status 2 in halsim.
struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown when a block reports an error or breaks the host contract: exit status 1 in halsim.
struct BlockError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace halhost
