/*
 * Forks a child to run a callable and turns whatever ended that child into one line of text. The
 * child sends its payload through one pipe and its printed output through another; the parent
 * polls both until they close or the deadline passes, reaps the child, and then picks the cause.
 * Two things help it judge: a shared page mapped before the fork, which holds the last breadcrumb,
 * and a mark at the end of the payload, which shows that the body returned. The in-process path
 * uses none of this and collects into a string.
 */
#include "check_isolation.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

namespace halsim::check {
namespace {

constexpr size_t kBreadcrumbBytes = 512;
constexpr size_t kStderrKeep = 64 * 1024;
// Written after the payload, so a module that ends the process itself is told apart from a child that finished.
const std::string kFinishedMark = "\n--finished--";

// Where emitPartial writes: the pipe to the parent in a child, a buffer when running in process.
int partialFd = -1;
std::string* partialBuffer = nullptr;

// The mapping must exist before the fork, or parent and child would each make their own; the
// clear() in runIsolated sees to that. If mmap fails, the fallback is ordinary memory, so the
// parent reads an empty crumb and the failure text names "the module" instead of a callback.
char* breadcrumbPage() {
    static char* page = [] {
        void* shared = mmap(nullptr, kBreadcrumbBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        static char fallback[kBreadcrumbBytes];
        return shared == MAP_FAILED ? fallback : static_cast<char*>(shared);
    }();
    return page;
}

// A pipe may take only part of a long text, so this loops over the rest. On an error it gives up
// without a report; the parent then notices that the finish mark is missing.
void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The first line of a sanitizer's report, or empty.
std::string sanitizerLine(const std::string& err) {
    // Markers are tried in this order, not by position in the text, so an AddressSanitizer report
    // is preferred to a "runtime error:" line printed before it.
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                               "ERROR: UndefinedBehaviorSanitizer"}) {
        const size_t at = err.find(marker);
        if (at == std::string::npos) continue;
        size_t begin = err.rfind('\n', at);
        begin = begin == std::string::npos ? 0 : begin + 1;
        const size_t end = err.find('\n', at);
        std::string line = err.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        if (const size_t pid = line.find("=="); pid == 0) {
            // "==1234==ERROR: AddressSanitizer: ..." -> "AddressSanitizer: ..."
            const size_t close = line.find("==", 2);
            if (close != std::string::npos) line = line.substr(close + 2);
        }
        if (line.rfind("ERROR: ", 0) == 0) line = line.substr(7);
        return line;
    }
    return {};
}

// Signal 11 on Linux has the abbreviation "SEGV" and becomes "SIGSEGV"; a number without one is
// given as a plain number.
std::string signalText(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev != nullptr ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", sig);
}

std::string where(const std::string& crumb) { return crumb.empty() ? std::string("the module") : crumb; }

}  // namespace

void Breadcrumb::set(const std::string& where) {
    char* page = breadcrumbPage();
    // Text past 511 bytes is cut, which leaves room for the terminator that get() relies on.
    const size_t n = std::min(where.size(), kBreadcrumbBytes - 1);
    std::memcpy(page, where.data(), n);
    page[n] = '\0';
}

std::string Breadcrumb::get() { return std::string(breadcrumbPage()); }

// Outside runIsolated neither target is set, and the text is dropped.
void emitPartial(const std::string& text) {
    if (partialFd >= 0) writeAll(partialFd, text);
    if (partialBuffer != nullptr) *partialBuffer += text;
}

IsolatedResult runIsolated(const std::function<std::string()>& body, double seconds, bool inProcess) {
    IsolatedResult result;
    if (inProcess) {
        std::string partial;
        // The outer targets are kept and put back so that an in-process run nested in another run
        // collects its own text and adds nothing to the outer payload.
        std::string* outer = partialBuffer;
        const int outerFd = partialFd;
        partialBuffer = &partial;
        partialFd = -1;
        partial += body();
        partialBuffer = outer;
        partialFd = outerFd;
        result.payload = std::move(partial);
        result.finished = true;
        return result;
    }
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        result.failure = fmt::format("cannot make a pipe: {}", std::strerror(errno));
        return result;
    }
    // Text still buffered here would be copied into the child and printed a second time by its own
    // flush.
    std::fflush(stdout);
    std::fflush(stderr);
    Breadcrumb::clear();
    const pid_t child = fork();
    if (child < 0) {
        result.failure = fmt::format("cannot fork: {}", std::strerror(errno));
        return result;
    }
    if (child == 0) {
        // The child dies with its parent, so a killed check leaves no stray probe behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        close(out[0]);
        close(err[0]);
        dup2(err[1], STDERR_FILENO);
        dup2(err[1], STDOUT_FILENO);  // what a module prints must not mix into the report
        close(err[1]);
        partialFd = out[1];
        partialBuffer = nullptr;
        std::string payload;
        try {
            payload = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
            _exit(3);
        }
        writeAll(out[1], payload + kFinishedMark);
        close(out[1]);
        std::fflush(nullptr);
        _exit(0);
    }
    // The parent must drop its copies of the write ends, or read() would never report the end of
    // the data after the child is gone.
    close(out[1]);
    close(err[1]);
    std::string payload;
    std::string errText;
    bool timedOut = false;
    // One deadline covers the whole body, however often poll() wakes up, and the steady clock
    // ignores changes of the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (auto& fd : fds) {
            if (fd.fd < 0 || fd.revents == 0) continue;
            const ssize_t n = read(fd.fd, buffer, sizeof buffer);
            if (n > 0) {
                std::string& sink = fd.fd == out[0] ? payload : errText;
                // Standard error is still read once the limit is reached, and the bytes are thrown
                // away; otherwise a chatty child would block on a full pipe and look like a hang.
                if (&sink == &payload || sink.size() < kStderrKeep) sink.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fd.fd);
                fd.fd = -1;
                --open;
            }
        }
    }
    if (timedOut) kill(child, SIGKILL);
    for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string crumb = Breadcrumb::get();
    const std::string sanitizer = sanitizerLine(errText);
    // The order decides the verdict. The time limit comes first because the kill above would
    // otherwise read as a crash with SIGKILL, and a sanitizer report comes before the signal or
    // exit status that it often causes.
    if (timedOut) {
        result.failure = fmt::format("{} did not return within the {:g} s limit (hang)", where(crumb), seconds);
    } else if (!sanitizer.empty()) {
        result.failure = fmt::format("{}: {}", where(crumb), sanitizer);
    } else if (WIFSIGNALED(status)) {
        result.failure = fmt::format("{} crashed with {}", where(crumb), signalText(WTERMSIG(status)));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        // The last line printed usually says why. An exception in the body gives status 3 and ends
        // as "... exit status 3: uncaught exception: <text>".
        std::string last = errText;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        if (const size_t nl = last.rfind('\n'); nl != std::string::npos) last = last.substr(nl + 1);
        result.failure = fmt::format("{} ended the process with exit status {}{}", where(crumb), WEXITSTATUS(status),
                                     last.empty() ? std::string() : ": " + last);
    } else if (payload.size() < kFinishedMark.size() ||
               payload.compare(payload.size() - kFinishedMark.size(), kFinishedMark.size(), kFinishedMark) != 0) {
        // The status was 0 but the mark is missing, as when a module calls exit(0) in a callback.
        result.failure = fmt::format("{} ended the process by itself", where(crumb));
    } else {
        result.finished = true;
        payload.resize(payload.size() - kFinishedMark.size());
    }
    result.payload = std::move(payload);
    return result;
}

}  // namespace halsim::check
