// The files a user hands the host as input (a model, a bus file): regular files of a bounded
// size, read whole.  Anything else is refused with one line naming the file and the fix.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "halhost/limits.hpp"

namespace halhost {

// The bytes of the regular file at `path`; throws InputError naming `what` ("model file") and
// the path when it cannot be read, is a directory or not a regular file, is empty or is larger
// than `limit`.  Reads at most `limit` + 1 bytes, whatever the file claims.
std::string readInputFile(const std::string& path, std::string_view what, size_t limit = kMaxInputFileBytes);

// "64 MiB", "512 KiB", "100 bytes": a limit as a line states it.
std::string byteSizeText(size_t bytes);

}  // namespace halhost
