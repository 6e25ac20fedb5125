// Times one process as /usr/bin/time does, to the microsecond instead of the hundredth of a
// second (a run of the one-block model takes 20 to 40 ms of CPU):
//
//   process_time FILE KIND COMMAND [ARG...]
//
// runs COMMAND and appends "KIND <wall s> <user s> <system s> <peak KiB>" to FILE; exits with
// the command's status (128 + the signal that ended it).
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: process_time FILE KIND COMMAND [ARG...]\n");
        return 2;
    }
    const auto begin = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (const int error = posix_spawnp(&child, argv[3], nullptr, nullptr, argv + 3, environ); error != 0) {
        std::fprintf(stderr, "process_time: cannot run %s: %s\n", argv[3], std::strerror(error));
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("process_time: wait4");
            return 1;
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    FILE* out = std::fopen(argv[1], "a");
    if (out == nullptr || std::fprintf(out, "%s %.6f %.6f %.6f %ld\n", argv[2], wall, seconds(usage.ru_utime),
                                       seconds(usage.ru_stime), usage.ru_maxrss) < 0 ||
        std::fclose(out) != 0) {
        std::fprintf(stderr, "process_time: cannot append to %s\n", argv[1]);
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
