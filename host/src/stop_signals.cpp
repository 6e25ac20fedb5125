#include "halhost/stop_signals.hpp"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "halhost/block_record.hpp"

namespace halhost {

namespace detail {
volatile std::sig_atomic_t stopSignalNumber = 0;
}  // namespace detail

namespace {

// SIGPIPE (a reader gone) ends the process at once, never deferred, but its temporaries go too;
// so do the other signals whose default action ends a process and that nothing of the program
// uses (Ctrl-\, an alarm or CPU limit of the caller's).  SIGXFSZ (a file past `ulimit -f`) is
// caught and does nothing: the write then fails with EFBIG and is reported as any failed write.
constexpr std::array<int, 10> kStopSignals{SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                                           SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

volatile std::sig_atomic_t deferring = 0;

// What the handler may touch: fixed storage, filled before a slot is marked used.
constexpr int kTemporarySlots = 16;
char temporaryPaths[kTemporarySlots][PATH_MAX];
volatile std::sig_atomic_t temporaryUsed[kTemporarySlots];

struct sigaction previous[kStopSignals.size()];
bool installed[kStopSignals.size()];

void removeTemporaries() noexcept {
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (temporaryUsed[i] != 0) unlink(temporaryPaths[i]);
    }
}

extern "C" void onStopSignal(int signal) {
    if (signal == SIGXFSZ) return;
    const bool deferrable = signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
    if (deferring != 0 && detail::stopSignalNumber == 0 && deferrable) {
        detail::stopSignalNumber = signal;
        return;
    }
    removeTemporaries();
    // Delivered again, with the default action, when the handler returns: the process ends
    // by this signal, as its parent expects.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

// ---- a module that ends the process ----

constexpr std::array<int, 5> kFatalSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
volatile std::sig_atomic_t watchingModules = 0;
const char* volatile moduleLoading = nullptr;  // noteModuleLoading()
pid_t watchingProcess = 0;  // a child a module forks ends as it will
pid_t watchingThread = 0;   // the thread that calls the modules
// The program's own code (the host is linked into it): a fault there is not a module's.
uintptr_t hostCodeBegin = 0;
uintptr_t hostCodeEnd = 0;
struct sigaction previousFatal[kFatalSignals.size()];
bool installedFatal[kFatalSignals.size()];
alignas(16) char alternateStack[1 << 16];  // a module that overflows its stack still gets its line

// A line built without allocating, cut at its capacity.
class Line {
public:
    Line& operator<<(const char* text) {
        while (*text != '\0' && used_ < sizeof text_ - 1) text_[used_++] = *text++;
        return *this;
    }
    Line& operator<<(int number) {
        char digits[12];
        int n = 0;
        unsigned magnitude = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (number < 0) *this << "-";
        while (n > 0 && used_ < sizeof text_ - 1) text_[used_++] = digits[--n];
        return *this;
    }
    void write() {
        text_[used_++] = '\n';
        for (size_t at = 0; at < used_;) {
            const ssize_t n = ::write(STDERR_FILENO, text_ + at, used_ - at);
            if (n <= 0 && errno != EINTR) return;
            if (n > 0) at += static_cast<size_t>(n);
        }
    }

private:
    char text_[1024];
    size_t used_ = 0;
};

// "x (blk_y) ended the process with HOW in CALLBACK", or "blk_y ended the process with HOW while
// its module was loaded"; false when no module's call or load is in progress.
bool writeEndLine(const char* how, int number, bool withNumber) {
    const BlockRecord* record = BlockRecord::recordInCall();
    const char* loading = moduleLoading;
    if (record == nullptr && loading == nullptr) return false;
    Line line;
    if (record != nullptr) {
        line << "halsim: " << record->instanceName().c_str() << " (" << record->blockName().c_str() << ")";
    } else {
        line << "halsim: " << loading;
    }
    line << " ended the process with " << how;
    if (withNumber) line << "(" << number << ")";
    if (record != nullptr) {
        line << " in " << record->callInProgress();
    } else {
        line << " while its module was loaded (in a static initialiser)";
    }
    line.write();
    return true;
}

bool watching() { return watchingModules != 0 && getpid() == watchingProcess; }

// The _exit and _Exit this program's own definitions (below) stand in front of: the C
// library's, or a sanitizer's in front of that.  Looked up as the program starts.
using ExitFunction = void (*)(int);
const ExitFunction nextExit = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "_exit"));
const ExitFunction nextUnderscoreExit = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "_Exit"));

[[noreturn]] void endProcess(int status, ExitFunction next) noexcept {
    if (next != nullptr) next(status);
    for (;;) syscall(SYS_exit_group, status);
}

extern "C" void onModuleExit(int status, void*) {
    if (!watching()) return;
    if (!writeEndLine("exit", status, true)) return;
    removeTemporaries();
    endProcess(1, nextExit);
}

extern "C" void onModuleQuickExit() {
    if (!watching()) return;
    if (!writeEndLine("quick_exit()", 0, false)) return;
    removeTemporaries();
    endProcess(1, nextExit);
}

// _exit() or _Exit() from inside a module's call ends the process as exit() does: named, status 1.
[[noreturn]] void moduleEndsAtOnce(const char* how, int status, ExitFunction next) noexcept {
    if (watching() && writeEndLine(how, status, true)) {
        removeTemporaries();
        status = 1;
    }
    endProcess(status, next);
}

const char* fatalSignalName(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "SIGABRT";
    }
}

uintptr_t faultAddress(const void* context) {
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

extern "C" void onFatalSignal(int signal, siginfo_t*, void* context) {
    removeTemporaries();
    // Only the host's own note of the call: a walk of the stack is not safe here.  A signal of
    // another thread (HDF5's writer) or a fault in the program's own code is not a module's.
    const uintptr_t at = faultAddress(context);
    const bool hostCode = signal != SIGABRT && at >= hostCodeBegin && at < hostCodeEnd;
    if (watching() && gettid() == watchingThread && !hostCode) {
        writeEndLine(fatalSignalName(signal), 0, false);
    }
    // Delivered again, with the default action, when the handler returns.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

ModuleEndWatch::ModuleEndWatch() {
    static const bool registered = [] {
        on_exit(onModuleExit, nullptr);
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void*) {
                const auto self = reinterpret_cast<uintptr_t>(&onFatalSignal);
                for (int i = 0; i < info->dlpi_phnum; ++i) {
                    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                    if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
                    const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                    if (self < begin || self >= begin + segment.p_memsz) continue;
                    hostCodeBegin = begin;
                    hostCodeEnd = begin + segment.p_memsz;
                    return 1;
                }
                return 0;
            },
            nullptr);
        at_quick_exit(onModuleQuickExit);
        stack_t stack{};
        if (sigaltstack(nullptr, &stack) == 0 && (stack.ss_flags & SS_DISABLE) != 0) {
            stack.ss_sp = alternateStack;
            stack.ss_size = sizeof alternateStack;
            stack.ss_flags = 0;
            sigaltstack(&stack, nullptr);
        }
        return true;
    }();
    (void)registered;
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        installedFatal[i] = false;
        if (sigaction(kFatalSignals[i], nullptr, &previousFatal[i]) != 0) continue;
        if (previousFatal[i].sa_handler != SIG_DFL || (previousFatal[i].sa_flags & SA_SIGINFO) != 0) continue;
        installedFatal[i] = sigaction(kFatalSignals[i], &action, nullptr) == 0;
    }
    watchingProcess = getpid();
    watchingThread = gettid();
    watchingModules = 1;
}

ModuleEndWatch::~ModuleEndWatch() {
    watchingModules = 0;
    for (size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (installedFatal[i]) sigaction(kFatalSignals[i], &previousFatal[i], nullptr);
    }
}

const char* stopSignalName(int signal) noexcept {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

StopSignals::StopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : kStopSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = 0;  // no SA_RESTART: a blocked write returns and sees the note
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        installed[i] = false;
        if (sigaction(kStopSignals[i], nullptr, &previous[i]) != 0) continue;
        // A signal the caller ignores (nohup, a background job) stays ignored.
        if (previous[i].sa_handler == SIG_IGN) continue;
        installed[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        if (installed[i]) sigaction(kStopSignals[i], &previous[i], nullptr);
    }
}

StopDeferral::StopDeferral() { deferring = 1; }
StopDeferral::~StopDeferral() { end(); }
void StopDeferral::end() noexcept { deferring = 0; }

void noteModuleLoading(const char* blockName) noexcept { moduleLoading = blockName; }

int registerTemporaryFile(const char* path) noexcept {
    const size_t length = std::strlen(path);
    if (length >= PATH_MAX) return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (temporaryUsed[i] != 0) continue;
        std::memcpy(temporaryPaths[i], path, length + 1);
        temporaryUsed[i] = 1;
        return i;
    }
    return -1;
}

void releaseTemporaryFile(int slot) noexcept {
    if (slot >= 0 && slot < kTemporarySlots) temporaryUsed[slot] = 0;
}

}  // namespace halhost

// A module's call to _exit or _Exit binds to these (the program exports them), so the watch
// sees it; outside a module's call they end the process as the C library's do.
extern "C" void _exit(int status) { halhost::moduleEndsAtOnce("_exit", status, halhost::nextExit); }
extern "C" void _Exit(int status) noexcept { halhost::moduleEndsAtOnce("_Exit", status, halhost::nextUnderscoreExit); }
