// Rogue module: its static initialiser breaks the host contract as HALBLOCKS_TEST_LOAD_BREACH
// says (exit, _exit, abort, throw); without it, a well-behaved block.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "check_rogue.hpp"

namespace {

struct LoadBreach {
    LoadBreach() {
        const char* breach = std::getenv("HALBLOCKS_TEST_LOAD_BREACH");
        if (breach == nullptr) return;
        if (std::strcmp(breach, "exit") == 0) std::exit(0);
        if (std::strcmp(breach, "_exit") == 0) _exit(0);
        if (std::strcmp(breach, "abort") == 0) std::abort();
        if (std::strcmp(breach, "throw") == 0) throw std::runtime_error("no sensor bus");
    }
} loadBreach;

constexpr halblocks::abi::CallbackTable kCallbacks = check_rogue::wellBehaved("blk_test_load_breach");

}  // namespace

HALBLOCKS_MODULE_EXPORTS(kCallbacks)
