// Owning handle for an array of the host's array library.
#pragma once

#include <memory>

#include "halblocks/mx_api.h"

namespace halhost {

struct MxDeleter {
    void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using MxPtr = std::unique_ptr<mxArray, MxDeleter>;

}  // namespace halhost
