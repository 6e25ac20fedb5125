// SIGINT, SIGTERM and SIGHUP: how a program of the host ends cleanly when asked to stop.
//
// While a StopSignals lives, each of the three signals is caught.  Inside a StopDeferral (a
// run's steps) the first one only notes its number, read with stopSignal(): the run ends
// between two steps, its temporary files go with their owners and it says where it stopped.
// Otherwise (or at a second signal) the handler removes every registered temporary file and
// ends the process by the same signal.  SIGPIPE (the reader of a pipe gone), SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2 and SIGXCPU are caught too and always end the process at once by that
// signal, its temporaries removed; SIGXFSZ is caught and ignored, so that a write past the
// file size limit fails (EFBIG) as a write to a full disk does.  The handlers are installed without SA_RESTART, so a
// write or an open blocked in the kernel (a full pipe, a FIFO without a reader) returns EINTR
// and its caller can see the note.
#pragma once

#include <csignal>

namespace halhost {

namespace detail {
extern volatile std::sig_atomic_t stopSignalNumber;
}  // namespace detail

// The signal that asked to stop, 0 while none has.  Async-signal-safe; one load.
inline int stopSignal() noexcept { return detail::stopSignalNumber; }

// The signal's usual name ("SIGINT"); "signal N" for another.
const char* stopSignalName(int signal) noexcept;

class StopSignals {
public:
    StopSignals();
    ~StopSignals();  // the earlier handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

// While one lives, the first stop signal is only noted (see above).
class StopDeferral {
public:
    StopDeferral();
    ~StopDeferral();  // end()
    void end() noexcept;
    StopDeferral(const StopDeferral&) = delete;
    StopDeferral& operator=(const StopDeferral&) = delete;
};

// While one lives (halsim's whole command), a module that ends the process is named and leaves
// no temporary file behind (a static initialiser too, see noteModuleLoading).  exit(), quick_exit(), _exit() or _Exit() from inside a call into a module writes one line naming
// the instance, its block and the callback ("imu (blk_imu6) ended the process with exit(0) in
// mdlStart") and ends the process with status 1, as a block's error.  SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT remove the temporaries, write that line when a module's call is in
// progress (not for a fault in the program's own code or in another thread), and end the
// process by the signal; one the program already handles (a sanitizer) is left to its handler.
class ModuleEndWatch {
public:
    ModuleEndWatch();
    ~ModuleEndWatch();  // the earlier handlers back
    ModuleEndWatch(const ModuleEndWatch&) = delete;
    ModuleEndWatch& operator=(const ModuleEndWatch&) = delete;
};

// Names the block whose module file is being loaded (its static initialisers run inside
// dlopen), for the line a watch writes when such an initialiser ends the process; null when
// the load is over.  The text must stay alive until then.
void noteModuleLoading(const char* blockName) noexcept;

// Temporary files the handler removes when a signal ends the process.  register copies the
// path (no allocation) and gives a slot, -1 when every slot is taken; release forgets it.
int registerTemporaryFile(const char* path) noexcept;
void releaseTemporaryFile(int slot) noexcept;

}  // namespace halhost
