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

CommandResult runHalsim(const std::vector<std::string>& args) {
    char outName[] = "/tmp/halsim_outXXXXXX";
    char errName[] = "/tmp/halsim_errXXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    CommandResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        std::vector<char*> argv;
        std::string exe = HALBLOCKS_HALSIM;
        argv.push_back(exe.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(outFd);
    close(errFd);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(outName);
    result.err = slurp(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

}  // namespace halblocks_test
