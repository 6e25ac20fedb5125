// The parameter syntax shared by `halsim describe --param` and model files:
//   CLASS:VALUES   CLASS a data type name, `logical` or `char`, with optional `+complex`
//                  or `+sparse`; VALUES comma-separated numbers (text for char), empty
//                  for an empty array
//   WORD           a bare word is its bytes as a uint8 array (`RPM0`)
#pragma once

#include <string_view>

#include "halhost/mx_handle.hpp"

namespace halhost {

// Throws InputError naming the parameter and the fix.
MxPtr parseParam(std::string_view text);

}  // namespace halhost
