#include "external_tool.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "halhost/host_error.hpp"
#include "halhost/stop_signals.hpp"

extern char** environ;

namespace halsim {
namespace {

std::string temporaryDirectory() {
    // A relative or odd $TMPDIR could make a data file's name read as a command to gnuplot
    // ('<cmd'); an absolute path cannot.
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] == '/') return dir;
    return "/tmp";
}

// What is left to read on `fd`, to its end.
std::string readToEnd(int fd) {
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

std::string readAll(int fd) { return lseek(fd, 0, SEEK_SET) == 0 ? readToEnd(fd) : std::string(); }

// Both ends of a pipe, closed when it goes.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            throw halhost::InputError(fmt::format("cannot make a pipe: {}", std::strerror(errno)));
        }
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        if (read >= 0) close(read);
        closeWrite();
    }
    void closeWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
};

void writeAll(int fd, const std::string& text, const std::string& path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw halhost::InputError(fmt::format("cannot write '{}': {}", path, std::strerror(errno)));
        done += static_cast<size_t>(n);
    }
}

// The tool's last word: warnings come before the error that stopped it.
std::string lastLine(const std::string& text) {
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos) return "no message";
    const size_t newline = text.rfind('\n', end);
    const size_t begin = text.find_first_not_of(" \t", newline == std::string::npos ? 0 : newline + 1);
    return text.substr(begin, end + 1 - begin);
}

// What a tool wrote is the picture asked for: a PNG's signature, or an SVG document (an <svg
// element, the file ending with its close), not a script echoed back or a truncated file.
bool isPicture(const std::string& text, const std::string& format) {
    if (format == "png") return text.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
    constexpr std::string_view close = "</svg>";
    const size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || end + 1 < close.size() ||
        std::string_view(text).substr(end + 1 - close.size(), close.size()) != close) {
        return false;
    }
    for (size_t open = text.find("<svg"); open != std::string::npos; open = text.find("<svg", open + 1)) {
        const char next = open + 4 < text.size() ? text[open + 4] : '\0';
        if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n') return true;
    }
    return false;
}

std::string programOf(const DrawingTool& tool) {
    const char* chosen = std::getenv(tool.variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : tool.program;
}

[[noreturn]] void missing(const DrawingTool& tool, const std::string& program, int error) {
    throw halhost::InputError(fmt::format(
        "{} is needed to draw and '{}' cannot run: {}: install the Debian package {} (scripts/setup.sh does) or "
        "set {} to the program",
        tool.program, program, std::strerror(error), tool.package, tool.variable));
}

// The file the program names, as execvp finds it: a name with a slash as it is, else the first
// executable of that name on PATH (the system's default when it is unset; an empty entry is the
// current directory).  Throws as a missing tool.
std::string programPath(const DrawingTool& tool, const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), X_OK) != 0) missing(tool, program, errno);
        return program;
    }
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    size_t begin = 0;
    for (;;) {
        const size_t colon = dirs.find(':', begin);
        const std::string_view dir =
            std::string_view(dirs).substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        std::string candidate(dir.empty() ? std::string_view(".") : dir);
        candidate.append("/").append(program);
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        begin = colon + 1;
    }
    missing(tool, program, ENOENT);
}

// Starts the tool with its standard streams on the given files; gives its pid, or -1 with
// `error` set when it could not be started.  fork and exec rather than posix_spawn, for what
// has to happen in between: the tool is to be killed when halsim dies, however it dies
// (PR_SET_PDEATHSIG), or a halsim killed outright would leave it running.  The death signal
// follows the thread that forks, which is this one and waits for the tool.  The child calls
// only async-signal-safe functions: halsim may have other threads.
pid_t startTool(const std::string& path, char* const argv[], int in, int out, int err, int& error) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return -1;
    }
    // No signal handler of halsim runs in the child (it would remove halsim's temporaries):
    // signals wait until the child has the default handlers, as posix_spawn does it.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        auto fail = [&] {
            const int e = errno;
            while (write(report[1], &e, sizeof e) < 0 && errno == EINTR) {
            }
            _exit(127);
        };
        // The parent may have died before the death signal was set: then nobody waits.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        if (getppid() != parent) _exit(127);
        for (int s = 1; s < NSIG; ++s) {
            struct sigaction action {};
            if (sigaction(s, nullptr, &action) == 0 && action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL) {
                action.sa_handler = SIG_DFL;
                action.sa_flags = 0;
                sigaction(s, &action, nullptr);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) fail();
        execve(path.c_str(), argv, environ);
        fail();
    }
    error = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    // The pipe closes at exec: a number on it is why the child did not get there.
    int childError = 0;
    ssize_t n = 0;
    while ((n = read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        error = childError;
        return -1;
    }
    return pid;
}

}  // namespace

void requireDrawingTool(const DrawingTool& tool) { programPath(tool, programOf(tool)); }

TempFile::TempFile(const char* stem) {
    path_ = fmt::format("{}/{}XXXXXX", temporaryDirectory(), stem);
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw halhost::InputError(fmt::format("cannot create a temporary file in {}: {}: set TMPDIR to a writable directory",
                                              temporaryDirectory(), std::strerror(errno)));
    }
    slot_ = halhost::registerTemporaryFile(path_.c_str());
}

TempFile::~TempFile() {
    close(fd_);
    // Gone before it is forgotten: a signal in between finds it registered.
    unlink(path_.c_str());
    halhost::releaseTemporaryFile(slot_);
}

void TempFile::write(const std::string& text) { writeAll(fd_, text, path_); }

std::string runDrawingTool(const DrawingTool& tool, const std::vector<std::string>& args, const std::string& input,
                           const std::string& format) {
    const std::string program = programOf(tool);

    TempFile in("halsim_in_");
    TempFile err("halsim_err_");
    // The picture comes through a pipe, not a file: a full temporary directory (or a file size
    // limit) would cut it short, and the tool would still exit 0.
    Pipe out;
    in.write(input);
    if (lseek(in.fd(), 0, SEEK_SET) != 0) {
        throw halhost::InputError(fmt::format("cannot read back '{}': {}", in.path(), std::strerror(errno)));
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::string path = programPath(tool, program);
    int error = 0;
    const pid_t pid = startTool(path, argv.data(), in.fd(), out.write, err.fd(), error);
    out.closeWrite();  // the tool's end alone: its exit ends the picture
    if (pid < 0) missing(tool, program, error);
    std::string picture = readToEnd(out.read);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw halhost::BlockError(fmt::format("{}: {}", tool.program, std::strerror(errno)));
    }
    if (WIFSIGNALED(status)) {
        throw halhost::BlockError(fmt::format("{} ('{}') was killed by signal {}: {}", tool.program, program,
                                              WTERMSIG(status), lastLine(readAll(err.fd()))));
    }
    if (WEXITSTATUS(status) != 0) {
        throw halhost::BlockError(fmt::format("{} ('{}') failed with status {}: {}", tool.program, program,
                                              WEXITSTATUS(status), lastLine(readAll(err.fd()))));
    }
    if (!isPicture(picture, format)) {
        throw halhost::BlockError(fmt::format("{} ('{}') exited 0 but wrote {} on its standard output, not {} "
                                              "picture: the output file is left as it was",
                                              tool.program, program,
                                              picture.empty() ? std::string("nothing")
                                                              : fmt::format("{} bytes", picture.size()),
                                              format == "png" ? "a PNG" : "an SVG"));
    }
    return picture;
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace halsim
