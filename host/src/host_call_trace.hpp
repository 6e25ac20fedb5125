// The host's C table with every operation written to the calling record's trace.
#pragma once

#include "halblocks/module_abi.h"

namespace halhost {

const HalHostApi& tracedHostApi();

}  // namespace halhost
