// How libhalmx lays out an array's data, for the library and for the host that checks it:
// the bytes of one element of each class, real and imaginary parts side by side, and every
// allocation rounded up to whole 8-byte words (at least one), so the host may read a dialog
// parameter a word at a time to see that no block changed it.
#pragma once

#include <cstddef>

#include "halblocks/mx_api.h"

namespace halhost {

constexpr size_t arrayElementBytes(mxClassID classId) {
    switch (classId) {
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    default: return 1;  // logical, int8, uint8
    }
}

constexpr size_t arrayDataBytes(size_t count, mxClassID classId, bool complex) {
    return count * arrayElementBytes(classId) * (complex ? 2 : 1);
}

// The words the library allocates for data of `bytes` bytes.
constexpr size_t arrayDataWords(size_t bytes) { return bytes == 0 ? 1 : (bytes + 7) / 8; }

}  // namespace halhost
