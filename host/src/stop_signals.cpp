#include "halhost/stop_signals.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace halhost {

namespace detail {
volatile std::sig_atomic_t stopSignalNumber = 0;
}  // namespace detail

namespace {

// SIGPIPE (a reader gone) ends the process at once, never deferred, but its temporaries go too.
constexpr std::array<int, 4> kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t deferring = 0;

// What the handler may touch: fixed storage, filled before a slot is marked used.
constexpr int kTemporarySlots = 16;
char temporaryPaths[kTemporarySlots][PATH_MAX];
volatile std::sig_atomic_t temporaryUsed[kTemporarySlots];

struct sigaction previous[kStopSignals.size()];
bool installed[kStopSignals.size()];

extern "C" void onStopSignal(int signal) {
    if (deferring != 0 && detail::stopSignalNumber == 0 && signal != SIGPIPE) {
        detail::stopSignalNumber = signal;
        return;
    }
    for (int i = 0; i < kTemporarySlots; ++i) {
        if (temporaryUsed[i] != 0) unlink(temporaryPaths[i]);
    }
    // Delivered again, with the default action, when the handler returns: the process ends
    // by this signal, as its parent expects.
    std::signal(signal, SIG_DFL);
    raise(signal);
}

}  // namespace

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
