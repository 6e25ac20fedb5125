// Runs a piece of a module check in a child process, so a crash, an abort, a sanitizer
// report or a hang of the module is a finding of that piece and not the end of the check.
#pragma once

#include <functional>
#include <string>

namespace halsim::check {

// Where the module under check is: each call into it names itself here first, so a crash or
// a hang can be blamed on the callback (and port) that was running.  The text lives in memory
// shared with the parent, which reads it after the child died.
class Breadcrumb {
public:
    static void set(const std::string& where);
    static std::string get();
    static void clear() { set(std::string()); }
};

struct IsolatedResult {
    bool finished = false;  // the child returned its payload
    std::string payload;    // what the child emitted and returned (only what it emitted when it did not finish)
    std::string failure;    // otherwise: the signal, exit status, sanitizer report or time limit
};

// Runs `body` in a forked child with a time limit in seconds and gives what it returned.
// A sanitizer report on the child's standard error is a failure even when the child finished.
// With `inProcess` the body runs here, without a fork or a limit (for a debugger).
// Sends part of the payload at once from inside `body`, so the parent keeps it even when the
// child dies later (a sweep reports each case as it goes).
void emitPartial(const std::string& text);

IsolatedResult runIsolated(const std::function<std::string()>& body, double seconds, bool inProcess);

}  // namespace halsim::check
