// For a test program that stands between the block modules and the array interface: it
// defines an mx* function itself (and is built with its symbols exported, so the modules'
// calls bind to it first), looks at the call, and hands it on to the real definition.
#pragma once

#include <dlfcn.h>

#include <filesystem>

namespace halblocks_test {

// The next definition of an array call after this program's own: the array library's.
template <typename Fn>
Fn realArrayCall(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// True when `caller` (a return address) lies in a block module, not in the host.
inline bool calledFromBlockModule(const void* caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
           std::filesystem::path(info.dli_fname).filename().string().rfind("blk_", 0) == 0;
}

}  // namespace halblocks_test
