/*
 * Gives tests block instances from one shared loader and runs programs as child processes. Every
 * launch ends in startProgram, which forks, redirects the three standard streams and execs.
 * runProgram adds the wait, catching output in temporary files that it reads back once the child
 * has ended.
 */
#include "host_fixture.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace halblocks_test {

halhost::ModuleLoader& loader() {
    static halhost::ModuleLoader& instance = [] () -> halhost::ModuleLoader& {
        halblocks::testing::addModuleDirectory(HALBLOCKS_TEST_MODULE_DIR);
        return halblocks::testing::loader();
    }();
    return instance;
}

const halhost::BusRegistry& shippedBuses() { return halblocks::testing::buses(); }

std::unique_ptr<halhost::Instance> makeInstance(const std::string& block, const std::vector<std::string>& params,
                                                halhost::HostSettings settings, const halhost::BusRegistry* buses) {
    // Called for its side effect: the test modules' directory is added even if the test never
    // asked for the loader.
    loader();
    return halblocks::testing::makeInstance(block, params, std::move(settings), buses);
}

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

pid_t startHalsim(const std::vector<std::string>& args, int stdinFd, int stdoutFd, int stderrFd,
                  const std::function<void()>& beforeExec) {
    return startProgram(HALBLOCKS_HALSIM, args, stdinFd, stdoutFd, stderrFd, beforeExec);
}

pid_t startProgram(const std::string& program, const std::vector<std::string>& args, int stdinFd, int stdoutFd,
                   int stderrFd, const std::function<void()>& beforeExec) {
    std::string exe = program;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{exe.data()};
    // These pointers reach into exe and copy, so neither may change before execv.
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(stdinFd, STDIN_FILENO);
        dup2(stdoutFd, STDOUT_FILENO);
        dup2(stderrFd, STDERR_FILENO);
        if (beforeExec) beforeExec();
        execv(exe.c_str(), argv.data());
        // Reached only if execv fails; _exit keeps the child from running exit handlers and
        // flushing stdio buffers inherited from the test.
        _exit(127);
    }
    return pid;
}

CommandResult runHalsim(const std::vector<std::string>& args, const std::function<void()>& beforeExec) {
    return runProgram(HALBLOCKS_HALSIM, args, beforeExec);
}

CommandResult runProgram(const std::string& exe, const std::vector<std::string>& args,
                         const std::function<void()>& beforeExec) {
    char outName[] = "/tmp/halsim_outXXXXXX";
    char errName[] = "/tmp/halsim_errXXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    // With files instead of pipes, a child that prints a lot cannot block while the parent sits in
    // waitpid.
    const pid_t pid = startProgram(exe, args, STDIN_FILENO, outFd, errFd, beforeExec);
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    CommandResult result;
    // An exit code passes through, 127 included when the exec failed; death by signal 9 gives 128
    // + 9 = 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outName);
    result.err = slurp(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

}  // namespace halblocks_test
