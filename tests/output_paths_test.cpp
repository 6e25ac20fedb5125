// Where halsim's output goes: every kind of path --csv may name (each ends as the user would
// want: written whole, written in place, or refused with one line), a run stopped by a signal
// (no debris, the old file intact, 128+signal, where it stopped), and standard output that
// cannot be written or is a non-blocking pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "run_support.hpp"

using namespace halblocks_test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string expectedCsv() { return slurpFile(example("expected/file_system.csv")); }

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

mode_t linkModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::vector<std::string> entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t currentUmask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// A halsim started with the stop signals at their defaults (a test runner may ignore some),
// standard output on `stdoutFd` (or a file of its own), standard error in a file.
class Child {
public:
    Child(const std::vector<std::string>& args, int stdoutFd = -1) {
        char errName[] = "/tmp/halsim_errXXXXXX";
        const int errFd = mkstemp(errName);
        errPath_ = errName;
        char outName[] = "/tmp/halsim_outXXXXXX";
        const int outFd = stdoutFd >= 0 ? -1 : mkstemp(outName);
        if (outFd >= 0) outPath_ = outName;
        pid_ = startHalsim(args, STDIN_FILENO, stdoutFd >= 0 ? stdoutFd : outFd, errFd, [] {
            for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
        });
        close(errFd);
        if (outFd >= 0) close(outFd);
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(errPath_.c_str());
        if (!outPath_.empty()) unlink(outPath_.c_str());
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status; SIGKILL (and a failure) when the child outlives `limit`.
    int wait(std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "halsim did not end within " << limit.count() << " s";
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        waited_ = true;
        return status;
    }
    std::string err() const { return slurpFile(errPath_); }
    std::string out() const { return outPath_.empty() ? std::string() : slurpFile(outPath_); }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
    std::string errPath_;
    std::string outPath_;
};

// ---- every kind of path --csv may name ----

struct PathCase {
    const char* name;
    // Makes what the path names in `dir` and gives the path.
    std::function<std::string(const TempDir& dir)> setUp;
    int status;
    std::string err;  // exactly, after replacing {path}; "" for none
    // What must hold afterwards.
    std::function<void(const TempDir& dir, const std::string& path, const CommandResult& r)> check;
};

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string copyOfModel(const TempDir& dir) { return dir.write("model.yaml", slurpFile(example("file_system.yaml"))); }

const std::string kModelText = slurpFile(example("file_system.yaml"));
const std::string kLongName(NAME_MAX, 'n');

std::vector<PathCase> pathCases() {
    return {
        {"an existing file keeps its mode and nothing is left beside it",
         [](const TempDir& dir) {
             const std::string path = dir.write("out.csv", "old\n");
             chmod(path.c_str(), 0640);
             return path;
         },
         0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             EXPECT_EQ(slurpFile(path), expectedCsv());
             EXPECT_EQ(modeOf(path) & 07777, 0640u);
             EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "out.csv"}));
         }},
        {"a new file gets the mode the umask allows",
         [](const TempDir& dir) { return dir.file("new.csv"); }, 0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             EXPECT_EQ(slurpFile(path), expectedCsv());
             EXPECT_EQ(modeOf(path) & 07777, 0666u & ~currentUmask());
             EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "new.csv"}));
         }},
        {"a symlink stays and its target is written whole, mode kept",
         [](const TempDir& dir) {
             const std::string target = dir.write("target.csv", "old\n");
             chmod(target.c_str(), 0600);
             symlink("target.csv", dir.file("link.csv").c_str());
             return dir.file("link.csv");
         },
         0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             EXPECT_TRUE(S_ISLNK(linkModeOf(path)));
             EXPECT_EQ(slurpFile(dir.file("target.csv")), expectedCsv());
             EXPECT_EQ(modeOf(dir.file("target.csv")) & 07777, 0600u);
             EXPECT_EQ(entries(dir), std::vector<std::string>({"link.csv", "model.yaml", "target.csv"}));
         }},
        {"a file of two names (hard links) is written in place: both names read the new content",
         [](const TempDir& dir) {
             // Longer than the new content, so that what is left past its end shows.
             const std::string path = dir.write("out.csv", expectedCsv() + "an old row\n");
             chmod(path.c_str(), 0640);
             link(path.c_str(), dir.file("other.csv").c_str());
             return path;
         },
         0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             struct stat one {}, other {};
             ASSERT_EQ(stat(path.c_str(), &one), 0);
             ASSERT_EQ(stat(dir.file("other.csv").c_str(), &other), 0);
             EXPECT_EQ(one.st_ino, other.st_ino);
             EXPECT_EQ(one.st_nlink, 2u);
             EXPECT_EQ(one.st_mode & 07777, 0640u);
             EXPECT_EQ(slurpFile(dir.file("other.csv")), expectedCsv());
             EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "other.csv", "out.csv"}));
         }},
        {"a dangling symlink's target is made",
         [](const TempDir& dir) {
             symlink("made.csv", dir.file("link.csv").c_str());
             return dir.file("link.csv");
         },
         0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             EXPECT_TRUE(S_ISLNK(linkModeOf(path)));
             EXPECT_EQ(slurpFile(dir.file("made.csv")), expectedCsv());
         }},
        {"a name of NAME_MAX bytes, new and existing",
         [](const TempDir& dir) { return dir.write(kLongName, "old\n"); }, 0, "",
         [](const TempDir& dir, const std::string& path, const CommandResult&) {
             EXPECT_EQ(slurpFile(path), expectedCsv());
             EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", kLongName}));
             fs::remove(path);
             const CommandResult again = runHalsim({"run", dir.file("model.yaml"), "--csv", path, "--quiet"});
             EXPECT_EQ(again.status, 0) << again.err;
             EXPECT_EQ(slurpFile(path), expectedCsv());
         }},
        {"a character device made here stays a device",
         [](const TempDir& dir) {
             // As root a fresh node of /dev/null's numbers; else /dev/null itself.
             const std::string node = dir.file("null");
             return mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? node : std::string("/dev/null");
         },
         0, "",
         [](const TempDir&, const std::string& path, const CommandResult&) {
             EXPECT_TRUE(S_ISCHR(linkModeOf(path))) << path << " was replaced";
             EXPECT_EQ(slurpFile(path), "");
         }},
        {"/dev/full: the write fails, exit 1 and one line",
         [](const TempDir&) { return std::string("/dev/full"); }, 1,
         "halsim: cannot write the CSV file '/dev/full': No space left on device\n",
         [](const TempDir&, const std::string& path, const CommandResult&) { EXPECT_TRUE(S_ISCHR(linkModeOf(path))); }},
        {"/dev/stdout and - write to standard output as it is",
         [](const TempDir&) { return std::string("/dev/stdout"); }, 0, "",
         [](const TempDir& dir, const std::string&, const CommandResult& r) {
             EXPECT_EQ(r.out, expectedCsv());
             const CommandResult dash = runHalsim({"run", dir.file("model.yaml"), "--csv", "-", "--quiet"});
             EXPECT_EQ(dash.out, expectedCsv());
         }},
        {"the model's own path is refused and the model kept",
         [](const TempDir& dir) { return dir.file("model.yaml"); }, 2,
         "halsim: --csv '{path}' is the model file '{path}', which this command reads: give --csv another name\n",
         [](const TempDir&, const std::string& path, const CommandResult&) { EXPECT_EQ(slurpFile(path), kModelText); }},
        {"a symlink to the model is refused too",
         [](const TempDir& dir) {
             symlink("model.yaml", dir.file("model.csv").c_str());
             return dir.file("model.csv");
         },
         2, "halsim: --csv '{path}' is the model file '{dir}/model.yaml', which this command reads: give --csv another name\n",
         [](const TempDir& dir, const std::string&, const CommandResult&) {
             EXPECT_EQ(slurpFile(dir.file("model.yaml")), kModelText);
         }},
        {"a bus file the run reads is refused",
         [](const TempDir& dir) { return dir.write("buses.yaml", "buses: []\n"); }, 2,
         "halsim: --csv '{path}' is the bus file '{path}', which this command reads: give --csv another name\n",
         [](const TempDir&, const std::string& path, const CommandResult&) { EXPECT_EQ(slurpFile(path), "buses: []\n"); }},
        {"an empty path is refused",
         [](const TempDir&) { return std::string(); }, 2,
         "halsim: --csv: an empty path names no file: give a file name: see halsim --help\n",
         [](const TempDir& dir, const std::string&, const CommandResult&) {
             EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml"}));
         }},
        {"a directory is refused",
         [](const TempDir& dir) {
             fs::create_directory(dir.file("sub"));
             return dir.file("sub");
         },
         2, "halsim: cannot write the CSV file '{path}': it is a directory: name a file\n",
         [](const TempDir&, const std::string& path, const CommandResult&) { EXPECT_TRUE(fs::is_empty(path)); }},
    };
}

TEST(OutputPaths, EachKindOfPathEndsAsItShould) {
    for (const PathCase& c : pathCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string model = copyOfModel(dir);
        const std::string path = c.setUp(dir);
        std::vector<std::string> args{"run", model, "--csv", path, "--quiet"};
        if (std::string(c.name).find("bus file") != std::string::npos) {
            args.insert(args.end(), {"--buses", path});
        }
        const CommandResult r = runHalsim(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, replaceAll(replaceAll(c.err, "{path}", path), "{dir}", dir.path()));
        }
        c.check(dir, path, r);
    }
}

// Two outputs of one run into one file would lose one or mix both: refused before anything
// runs, whatever names bring them together.
TEST(OutputPaths, TwoOutputsOfOneFileAreRefused) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string kept = dir.write("kept.csv", "old\n");
    symlink("kept.csv", dir.file("link").c_str());
    link(kept.c_str(), dir.file("hard").c_str());
    symlink("made.out", dir.file("dangling").c_str());
    const std::vector<std::string> before = entries(dir);
    struct Case {
        std::vector<std::string> options;
        std::string err;  // {d}: the directory
    };
    const std::vector<Case> cases = {
        {{"--csv", "{d}/new.out", "--h5", "{d}/new.out"},
         "--csv '{d}/new.out' and --h5 '{d}/new.out' name the same file: give --h5 another name"},
        {{"--csv", "{d}/made.out", "--h5", "{d}/dangling"},
         "--csv '{d}/made.out' and --h5 '{d}/dangling' name the same file: give --h5 another name"},
        {{"--csv", "{d}/kept.csv", "--h5", "{d}/link"},
         "--csv '{d}/kept.csv' and --h5 '{d}/link' name the same file: give --h5 another name"},
        {{"--trace-file", "{d}/./kept.csv", "--csv", "{d}/hard"},
         "--csv '{d}/hard' and --trace-file '{d}/./kept.csv' name the same file: give --trace-file another name"},
        {{"--csv", "{d}/p.svg", "--plot", "{d}/p.svg"},
         "--csv '{d}/p.svg' and --plot '{d}/p.svg' name the same file: give --plot another name"},
        {{"--csv", "/dev/stdout", "--h5", "-"},
         "--csv '/dev/stdout' and --h5 - both write to standard output: give --h5 a file name"},
        {{"--csv", "/dev/fd/1", "--h5", "/dev/stdout"},
         "--csv '/dev/fd/1' and --h5 '/dev/stdout' both write to standard output: give --h5 a file name"},
        {{"--csv", "/proc/self/fd/1", "--table"},
         "--table and --csv '/proc/self/fd/1' both write to standard output: give --csv a file name"},
        {{"--trace-file", "/dev/stdout"},
         "the table and --trace-file '/dev/stdout' both write to standard output: give --trace-file a file name"},
        {{"--csv", "/dev/stderr", "--trace-file", "/dev/fd/2"},
         "--csv '/dev/stderr' and --trace-file '/dev/fd/2' name the same file: give --trace-file another name"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", model};
        for (const std::string& option : c.options) args.push_back(replaceAll(option, "{d}", dir.path()));
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(args, " ")));
        const CommandResult r = runHalsim(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "halsim: " + replaceAll(c.err, "{d}", dir.path()) + "\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(entries(dir), before);
        EXPECT_EQ(slurpFile(kept), "old\n");
    }
    // /dev/null takes every output, but two names of standard output stay one stream.
    CommandResult r = runHalsim({"run", model, "--quiet", "--csv", "/dev/null", "--h5", "/dev/null", "--trace-file",
                                 "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir), before);
    r = runHalsim({"run", model, "--csv", "-", "--h5", "/dev/stdout"}, [] {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "halsim: --csv - and --h5 '/dev/stdout' both write to standard output: give --h5 a file name\n");
}

// A FIFO is written in place, as its reader expects, and stays a FIFO.
TEST(OutputPaths, AFifoIsWrittenInPlace) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.csv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = slurpFile(fifo); });
    const CommandResult r = runHalsim({"run", example("file_system.yaml"), "--csv", fifo, "--quiet"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read, expectedCsv());
    EXPECT_TRUE(S_ISFIFO(linkModeOf(fifo)));
    EXPECT_EQ(entries(dir), std::vector<std::string>({"pipe.csv"}));
}

// The other files halsim writes follow the same rules: the trace file and a graph.
TEST(OutputPaths, TraceFileAndGraphAreWrittenWholeAndRefuseTheModel) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string trace = dir.write("run.trace", "old\n");
    chmod(trace.c_str(), 0600);
    CommandResult r = runHalsim({"run", model, "--quiet", "--trace-file", trace});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurpFile(trace).find("fs: -> mdlStart"), std::string::npos);
    EXPECT_EQ(modeOf(trace) & 07777, 0600u);
    EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "run.trace"}));

    r = runHalsim({"run", model, "--quiet", "--trace-file", model});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "halsim: --trace-file '" + model + "' is the model file '" + model +
                         "', which this command reads: give --trace-file another name\n");
    r = runHalsim({"graph", model, "-o", dir.file("model.dot")});
    EXPECT_EQ(r.status, 0) << r.err;
    symlink("model.yaml", dir.file("model.gv").c_str());
    r = runHalsim({"graph", model, "-o", dir.file("model.gv")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is the model file"), std::string::npos) << r.err;
    EXPECT_EQ(slurpFile(model), kModelText);
    EXPECT_EQ(entries(dir), std::vector<std::string>({"model.dot", "model.gv", "model.yaml", "run.trace"}));
}

// Every file a run writes, on a device that takes nothing: one line naming that file and exit 1,
// however the run got to writing it (its end, the sizes-only mode, a block's error).
TEST(OutputPaths, AFullDeviceIsOneLineForEveryOutputOfARun) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string failing = dir.write("failing.yaml", "blocks:\n  relay: {block: blk_test_relay, params: [uint8:2], inputs: {in0: 1}}\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // all of standard error
    };
    const std::vector<Case> cases = {
        {{"run", model, "--quiet", "--csv", "/dev/full"}, 1, "halsim: cannot write the CSV file '/dev/full': No space left on device"},
        {{"run", model, "--quiet", "--h5", "/dev/full"}, 1, "halsim: cannot write the HDF5 file '/dev/full': No space left on device"},
        {{"run", model, "--quiet", "--trace-file", "/dev/full"}, 1,
         "halsim: cannot write the trace file '/dev/full': No space left on device"},
        {{"run", model, "--quiet", "--trace-file", "/dev/full", "--csv", dir.file("out.csv")}, 1,
         "halsim: cannot write the trace file '/dev/full': No space left on device"},
        {{"run", model, "--quiet", "--mode", "sizes", "--trace-file", "/dev/full"}, 1,
         "halsim: mode sizes: model file_system (1 instance) stopped after mdlInitializeSizes; nothing was simulated\n"
         "halsim: cannot write the trace file '/dev/full': No space left on device"},
        // The block's error is what the run reports; the trace could not show it.
        {{"run", failing, "--quiet", "--trace-file", "/dev/full"}, 1, "halsim: relay (blk_test_relay) reported an error in mdlOutputs at step 1: the relay failed on purpose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(c.args, " ")));
        fs::remove(dir.file("out.csv"));
        // The test modules for this halsim only: the later tests here list the shipped ones.
        const CommandResult r = runHalsim(c.args, [] { setenv("HALBLOCKS_MODULE_PATH", HALBLOCKS_TEST_MODULE_DIR, 1); });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_FALSE(fs::exists(dir.file("out.csv"))) << "a failed run made its CSV";
    }
}

// An output refused when it is opened is refused before anything runs: the trace file, opened
// first, stays as it was (and the blocks are not called: nothing of them is traced anywhere).
TEST(OutputPaths, ARefusedOutputLeavesTheTraceFileAsItWas) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string trace = dir.write("run.trace", "old\n");
    fs::create_directory(dir.file("sub"));
    fs::create_directory(dir.file("sub.svg"));
    const std::vector<std::vector<std::string>> refused = {
        {"--csv", dir.file("sub")},
        {"--csv", dir.file("no/such/dir.csv")},
        {"--h5", dir.file("sub")},
        {"--plot", dir.file("sub.svg")},
    };
    for (const auto& option : refused) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(option, " ")));
        std::vector<std::string> args{"run", model, "--quiet", "--trace-file", trace};
        args.insert(args.end(), option.begin(), option.end());
        // --plot only asks that gnuplot be there.
        const CommandResult r = runHalsim(args, [] { setenv("HALSIM_GNUPLOT", "true", 1); });
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurpFile(trace), "old\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "run.trace", "sub", "sub.svg"}));
    }
}

// A writable file in a directory the user cannot write: the temporary it is made whole in cannot
// be made beside it, and the line says so, for every output of every command, the old file kept.
// Root writes any directory: as root halsim runs as nobody.
TEST(OutputPaths, ADirectoryThatIsNotWritableIsNamed) {
    const bool root = geteuid() == 0;
    const auto asUser = [root] {
        if (root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    };
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string csv = dir.write("in.csv", expectedCsv());
    chmod(csv.c_str(), 0644);
    const std::string model = example("file_system.yaml");
    if (root) {
        const CommandResult probe = runHalsim({"run", model, "--quiet"}, asUser);
        if (probe.status != 0) GTEST_SKIP() << "halsim cannot run as nobody here (status " << probe.status << "): " << probe.err;
    }
    const std::string locked = dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    const std::vector<std::string> names = {"x.csv", "x.h5", "x.trace", "x.svg", "x.dot", "blocks.md"};
    for (const std::string& name : names) ASSERT_EQ(chmod(dir.write("locked/" + name, "old\n").c_str(), 0666), 0);
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    struct Unlock {  // so that the directory can be removed, also after a failed assertion
        std::string path;
        ~Unlock() { chmod(path.c_str(), 0755); }
    } unlock{locked};
    struct Case {
        std::vector<std::string> args;
        std::string what;  // "the CSV file 'PATH'"
        bool exists;
    };
    const std::string d = locked;
    std::vector<Case> cases = {
        {{"run", model, "--quiet", "--csv", d + "/x.csv"}, "the CSV file '" + d + "/x.csv'", true},
        {{"run", model, "--quiet", "--h5", d + "/x.h5"}, "the HDF5 file '" + d + "/x.h5'", true},
        {{"run", model, "--quiet", "--trace-file", d + "/x.trace"}, "the trace file '" + d + "/x.trace'", true},
        {{"plot", csv, "-o", d + "/x.svg"}, "the plot '" + d + "/x.svg'", true},
        {{"graph", model, "-o", d + "/x.dot"}, "the graph '" + d + "/x.dot'", true},
        {{"docs", "-o", d}, "the block reference '" + d + "/blocks.md'", true},
        {{"run", model, "--quiet", "--csv", d + "/new.csv"}, "the CSV file '" + d + "/new.csv'", false},
    };
    // --plot looks for gnuplot before it opens its picture.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string bin; std::getline(dirs, bin, ':');) {
        if (bin.empty() || access((bin + "/gnuplot").c_str(), X_OK) != 0) continue;
        cases.push_back({{"run", model, "--quiet", "--plot", d + "/x.svg"}, "the plot '" + d + "/x.svg'", true});
        break;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(c.args, " ")));
        const CommandResult r = runHalsim(c.args, asUser);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.err, "halsim: cannot write " + c.what + ": its directory '" + d + "' is not writable" +
                             (c.exists ? ", and the file is made whole in a temporary beside it: make '" + d + "' writable"
                                       : ": make it writable") +
                             ", or pick a writable place\n");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(locked)) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(left, sorted);
        for (const std::string& name : names) EXPECT_EQ(slurpFile(locked + "/" + name), "old\n") << name;
    }
}

// Another user's writable file in a sticky directory (as in /tmp): only its owner may rename over
// it, so it is made whole beside it and copied into it, for every output of every command; it
// stays the owner's file, and nothing is left beside it.  Made as root, written as nobody.
TEST(OutputPaths, AnotherUsersFileInAStickyDirectoryIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "making another user's file takes root";
    const auto asNobody = [] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
    };
    TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string model = dir.write("model.yaml", kModelText);
    const std::string csv = dir.write("in.csv", expectedCsv());
    chmod(model.c_str(), 0644);
    chmod(csv.c_str(), 0644);
    const CommandResult probe = runHalsim({"run", model, "--quiet"}, asNobody);
    if (probe.status != 0) GTEST_SKIP() << "halsim cannot run as nobody here (status " << probe.status << "): " << probe.err;
    const std::string sticky = dir.file("shared");
    ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    const std::string d = sticky;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string starts;  // what the file starts with afterwards
    };
    const std::vector<Case> cases = {
        {"x.csv", {"run", model, "--quiet", "--csv", d + "/x.csv"}, expectedCsv()},
        {"x.h5", {"run", model, "--quiet", "--h5", d + "/x.h5"}, "\x89HDF\r\n\x1a\n"},
        {"x.trace", {"run", model, "--quiet", "--trace-file", d + "/x.trace"}, "fs: -> mdlInitializeSizes\n"},
        {"x.svg", {"plot", csv, "-o", d + "/x.svg"}, "<?xml"},
        {"x.dot", {"graph", model, "-o", d + "/x.dot"}, "digraph"},
        {"blocks.md", {"docs", "-o", d}, "# halblocks block reference\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(c.args, " ")));
        // Longer than what replaces it, so that anything left past its end shows.
        const std::string path = dir.write("shared/" + c.name, std::string(1 << 20, 'o'));
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const CommandResult r = runHalsim(c.args, asNobody);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_mode & 07777, 0666u);
        const std::string written = slurpFile(path);
        EXPECT_EQ(written.substr(0, c.starts.size()), c.starts);
        EXPECT_EQ(written.find("ooo"), std::string::npos) << "the old content is left past the new";
        if (c.name == "x.csv") {
            EXPECT_EQ(written, expectedCsv());
        }
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(sticky)) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>({c.name}));
        fs::remove(path);
    }
}

// A file mounted onto the path (a container's volume of one file) cannot be renamed over: it is
// copied into, for every output.  The mount lives in halsim's own mount namespace only; without
// the right to make one the test is skipped.
TEST(OutputPaths, AFileMountedInPlaceIsWrittenInPlace) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    struct Case {
        std::vector<std::string> args;  // the output goes last
        std::string starts;
    };
    const std::vector<Case> cases = {
        {{"run", model, "--quiet", "--csv"}, expectedCsv()},
        {{"run", model, "--quiet", "--h5"}, "\x89HDF\r\n\x1a\n"},
        {{"run", model, "--quiet", "--trace-file"}, "fs: -> mdlInitializeSizes\n"},
        {{"graph", model, "-o"}, "digraph"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(c.args, " ")));
        // Longer than what replaces it, so that anything left past its end shows.
        const std::string source = dir.write("source", std::string(1 << 20, 'o'));
        const std::string path = dir.write(c.args.front() == "graph" ? "out.dot" : "out", "the mount point\n");
        std::vector<std::string> args = c.args;
        args.push_back(path);
        const CommandResult r = runHalsim(args, [&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                _exit(77);
            }
        });
        if (r.status == 77) GTEST_SKIP() << "no mount namespace of its own for halsim here";
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::string written = slurpFile(source);
        EXPECT_EQ(written.substr(0, c.starts.size()), c.starts);
        EXPECT_EQ(written.find("ooo"), std::string::npos) << "the old content is left past the new";
        if (c.args.back() == "--csv") {
            EXPECT_EQ(written, expectedCsv());
        }
        EXPECT_EQ(slurpFile(path), "the mount point\n");
        EXPECT_EQ(entries(dir).size(), 3u) << "model, source and mount point: no temporary left";
        fs::remove(path);
    }
}

// A long run whose CSV or trace cannot be written ends at the first failed flush (for the trace,
// the next traced step), not at its end.
TEST(OutputPaths, AFailedCsvWriteStopsTheRunAtOnce) {
    struct Case {
        std::vector<std::string> options;
        bool stderrFull;
        std::string err;
        double seconds;  // the longest it may take; the whole run takes minutes here
    };
    const std::vector<Case> cases = {
        {{"--steps", "20000000", "--csv", "/dev/full"}, false,
         "halsim: cannot write the CSV file '/dev/full': No space left on device\n", 30.0},
        // 1.5 million traced steps take 15 s here; the first failed write comes within the first.
        {{"--steps", "1500000", "--trace-steps", "1500000", "--trace-file", "/dev/full"}, false,
         "halsim: cannot write the trace file '/dev/full': No space left on device\n", 5.0},
        {{"--steps", "1500000", "--trace-steps", "1500000", "--trace"}, true, "", 5.0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", example("all_blocks.yaml"), "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(args, " ")));
        const auto begin = Clock::now();
        const CommandResult r = runHalsim(args, [&c] {
            if (!c.stderrFull) return;
            const int full = open("/dev/full", O_WRONLY);
            dup2(full, STDERR_FILENO);
            close(full);
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_LT(seconds, c.seconds);
    }
}

// ---- signals ----

// Waits until a temporary beside `out.csv` holds rows: the run is in its steps.
bool waitForRows(const TempDir& dir, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind(".halsim-", 0) == 0 && fs::file_size(e.path()) > 0) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST(StopSignals, ARunEndsCleanlyLeavingTheOldCsv) {
    const std::regex line(
        "halsim: (SIGINT|SIGTERM|SIGHUP): the run stopped after ([0-9]+) of 100000000 steps; no output file was "
        "replaced\n");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string csv = dir.write("out.csv", "old\n");
        chmod(csv.c_str(), 0640);
        Child run({"run", example("all_blocks.yaml"), "--steps", "100000000", "--csv", csv, "--quiet"});
        ASSERT_TRUE(waitForRows(dir, std::chrono::seconds(60))) << run.err();
        kill(run.pid(), signal);
        const int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::string err = run.err();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(err, m, line)) << err;
        EXPECT_EQ(m[1].str(), signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP");
        EXPECT_GT(std::stoll(m[2].str()), 0);
        EXPECT_EQ(slurpFile(csv), "old\n");
        EXPECT_EQ(modeOf(csv) & 07777, 0640u);
        EXPECT_EQ(entries(dir), std::vector<std::string>({"out.csv"}));
    }
}

// Any other signal whose default ends the process (Ctrl-\, the caller's alarm, a CPU limit)
// ends the run at once by that signal, and its temporary goes with it; a file past the caller's
// size limit (SIGXFSZ) is a failed write: one line, exit 1.
TEST(StopSignals, AnyOtherSignalThatEndsARunLeavesNoTemporary) {
    const rlimit noCore{0, 0};  // SIGQUIT's default dumps core
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
    for (const int signal : {SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        const std::string csv = dir.write("out.csv", "old\n");
        Child run({"run", example("all_blocks.yaml"), "--steps", "100000000", "--csv", csv, "--quiet"});
        ASSERT_TRUE(waitForRows(dir, std::chrono::seconds(60))) << run.err();
        kill(run.pid(), signal);
        const int status = run.wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(slurpFile(csv), "old\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>({"out.csv"}));
    }
    for (const std::string option : {"--csv", "--h5", "--trace-file"}) {
        SCOPED_TRACE(option + " past the file size limit");
        TempDir dir;
        const std::string out = dir.write("out", "old\n");
        std::vector<std::string> args{"run", example("all_blocks.yaml"), "--steps", "100000", "--quiet", option, out};
        if (option == "--trace-file") args.insert(args.end(), {"--trace-steps", "100000"});
        const CommandResult r = runHalsim(args, [] {
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(": File too large"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurpFile(out), "old\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>({"out"}));
    }
}

// The reader of standard output gone: the run ends by SIGPIPE, as a pipeline expects, and its
// temporary CSV goes with it.
TEST(StopSignals, ABrokenPipeLeavesNoTemporary) {
    TempDir dir;
    const std::string csv = dir.write("out.csv", "old\n");
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    Child run({"run", example("all_blocks.yaml"), "--steps", "100000000", "--csv", csv, "--table"}, pipeFds[1]);
    close(pipeFds[1]);
    // Read the table until the CSV's temporary holds rows, then go.
    char some[1 << 16];
    bool rows = false;
    for (const auto deadline = Clock::now() + std::chrono::seconds(60); !rows && Clock::now() < deadline;) {
        ASSERT_GT(read(pipeFds[0], some, sizeof some), 0) << run.err();
        rows = waitForRows(dir, std::chrono::seconds(0));
    }
    ASSERT_TRUE(rows) << run.err();
    close(pipeFds[0]);
    const int status = run.wait();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
    EXPECT_EQ(slurpFile(csv), "old\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>({"out.csv"}));
}

// A reader that stops reading: the writes block on a full pipe, and a stop signal still ends
// the run at once, whether the pipe is a FIFO --csv names or standard output.
TEST(StopSignals, AFullPipeDoesNotHoldTheRun) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "--csv FIFO" : "--csv /dev/stdout, a pipe");
        TempDir dir;
        const std::string path = dir.file("pipe.csv");
        int readEnd = -1;
        int writeEnd = -1;
        if (fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            readEnd = open(path.c_str(), O_RDWR | O_CLOEXEC);  // a reader that never reads
        } else {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            readEnd = fds[0];
            writeEnd = fds[1];
        }
        ASSERT_GE(readEnd, 0);
        Child run({"run", example("all_blocks.yaml"), "--steps", "100000000", "--csv", fifo ? path : "/dev/stdout",
                   "--quiet"},
                  writeEnd);
        if (writeEnd >= 0) close(writeEnd);
        // Full: the run is blocked in a write.
        const int capacity = fcntl(readEnd, F_GETPIPE_SZ);
        int queued = 0;
        for (const auto deadline = Clock::now() + std::chrono::seconds(60);
             queued < capacity && Clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(ioctl(readEnd, FIONREAD, &queued), 0);
        }
        ASSERT_EQ(queued, capacity) << run.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(run.pid(), SIGTERM);
        const int status = run.wait(std::chrono::seconds(20));
        close(readEnd);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_TRUE(std::regex_match(
            run.err(), std::regex("halsim: SIGTERM: the run stopped after [0-9]+ of 100000000 steps; no output file "
                                  "was replaced\n")))
            << run.err();
    }
}

// ---- a module that ends the process ----

// exit(), quick_exit() or a crash inside a module's callback: one line naming the instance and
// the callback, no temporary left beside any output, the old files as they were; exit() ends
// the run as a block's error, a signal by that signal.
TEST(ModuleEnds, TheInstanceIsNamedAndNoTemporaryIsLeft) {
    useTestModules();
    struct Case {
        int breach;  // blk_test_rogue's parameter
        bool alone;  // the rogue instance without another beside it
        std::vector<std::string> options;
        int status;  // 128 + signal for a signal
        std::string line;
        std::string loadBreach = {};  // what blk_test_load_breach's static initialiser does, beside x
    };
    const std::vector<Case> cases = {
        {27, false, {}, 1, "x (blk_test_rogue) ended the process with exit(0) in mdlStart"},
        {28, false, {}, 1, "x (blk_test_rogue) ended the process with exit(3) in mdlOutputs"},
        {28, false, {"--unchecked"}, 1, "x (blk_test_rogue) ended the process with exit(3) in mdlOutputs"},
        {29, false, {}, 1, "x (blk_test_rogue) ended the process with quick_exit() in mdlOutputs"},
        // _exit and _Exit run no handler of their own: the host's stand in front of the C library's.
        {36, false, {}, 1, "x (blk_test_rogue) ended the process with _exit(0) in mdlOutputs"},
        {36, false, {"--unchecked"}, 1, "x (blk_test_rogue) ended the process with _exit(0) in mdlOutputs"},
        {37, false, {}, 1, "x (blk_test_rogue) ended the process with _Exit(4) in mdlStart"},
        {30, true, {}, 128 + SIGABRT, "x (blk_test_rogue) ended the process with SIGABRT in mdlOutputs"},
        {31, true, {"--unchecked"}, 128 + SIGSEGV, "x (blk_test_rogue) ended the process with SIGSEGV in mdlOutputs"},
        // A write past the last guard meets the page after the buffers, not the heap's own records.
        {32, true, {}, 128 + SIGSEGV, "x (blk_test_rogue) ended the process with SIGSEGV in mdlOutputs"},
        // In an untraced step every instance rests in mdlOutputs: the step notes which it calls.
        {31, false, {"--trace-steps", "0"}, 128 + SIGSEGV, "x (blk_test_rogue) ended the process with SIGSEGV in mdlOutputs"},
        {31, false, {"--trace-steps", "0", "--unchecked"}, 128 + SIGSEGV,
         "x (blk_test_rogue) ended the process with SIGSEGV in mdlOutputs"},
        // Before any callback: a static initialiser, which dlopen runs, names its block.
        {0, false, {}, 1, "blk_test_load_breach ended the process with exit(0) while its module was loaded (in a static "
         "initialiser)", "exit"},
        {0, false, {}, 128 + SIGABRT, "blk_test_load_breach ended the process with SIGABRT while its module was loaded "
         "(in a static initialiser)", "abort"},
        {0, false, {}, 1, "blk_test_load_breach ended the process with _exit(0) while its module was loaded (in a "
         "static initialiser)", "_exit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.options.empty() ? "" : " " + c.options[0]));
        TempDir dir;
        const std::string other = "  y: {block: blk_recorder, widths: {out0: 2}, inputs: {in0: 0, in1: 1}}\n";
        const std::string model = dir.write(
            "model.yaml", fmt::format("steps: 5\nblocks:\n  x: {{block: blk_test_rogue, params: [uint8:{}], inputs: "
                                      "{{in0: 1}}}}\n{}{}",
                                      c.breach, c.alone ? "" : other,
                                      c.loadBreach.empty() ? "" : "  z: {block: blk_test_load_breach, params: [uint8:0]}\n"));
        const std::string csv = dir.write("out.csv", "old csv\n");
        const std::string h5 = dir.write("out.h5", "old h5\n");
        const std::string trace = dir.write("run.trace", "old trace\n");
        std::vector<std::string> args{"run", model, "--csv", csv, "--h5", h5, "--trace-file", trace};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const CommandResult r = runHalsim(args, [&c] {
            if (!c.loadBreach.empty()) setenv("HALBLOCKS_TEST_LOAD_BREACH", c.loadBreach.c_str(), 1);
            const rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Under AddressSanitizer its own handler would take the fault: halsim's is the one tested.
            const char* options = std::getenv("ASAN_OPTIONS");
            const std::string asan = std::string(options != nullptr ? options : "") + ":handle_segv=0";
            setenv("ASAN_OPTIONS", asan.c_str(), 1);
        });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, "halsim: " + c.line + "\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>({"model.yaml", "out.csv", "out.h5", "run.trace"}));
        EXPECT_EQ(slurpFile(csv), "old csv\n");
        EXPECT_EQ(slurpFile(h5), "old h5\n");
        EXPECT_EQ(slurpFile(trace), "old trace\n");
    }
}

// Every subcommand that loads a module watches it: a static initialiser that ends the process
// or throws is named, never a silent exit status 0 or a bare exception text.
TEST(ModuleEnds, AModuleEndingOrThrowingAsItLoadsIsNamedInEverySubcommand) {
    useTestModules();
    TempDir dir;
    const std::string model = dir.write("model.yaml", "blocks:\n  z: {block: blk_test_load_breach, params: [uint8:0]}\n");
    const std::string ended =
        "halsim: blk_test_load_breach ended the process with exit(0) while its module was loaded (in a static "
        "initialiser)\n";
    const std::string threw = "blk_test_load_breach.so let a C++ exception out of a static initialiser "
                              "(std::runtime_error: no sensor bus): a module may not throw while it loads\n";
    struct Case {
        std::string breach;
        std::vector<std::string> args;
        int status;
        std::string err;  // the whole of standard error, or its end
    };
    const std::vector<Case> cases = {
        {"exit", {"describe", "blk_test_load_breach", "--param", "uint8:0"}, 1, ended},
        {"exit", {"list"}, 1, ended},
        {"exit", {"graph", model}, 1, ended},
        {"exit", {"run", model}, 1, ended},
        {"throw", {"describe", "blk_test_load_breach", "--param", "uint8:0"}, 2, threw},
        {"throw", {"run", model, "--quiet"}, 2, threw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}: halsim {}", c.breach, fmt::join(c.args, " ")));
        const CommandResult r = runHalsim(c.args, [&c] { setenv("HALBLOCKS_TEST_LOAD_BREACH", c.breach.c_str(), 1); });
        EXPECT_EQ(r.status, c.status) << r.err;
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// ---- standard output ----

TEST(StandardOutput, EverySubcommandSaysWhenItCannotWrite) {
    const std::string model = example("file_system.yaml");
    const std::vector<std::vector<std::string>> commands{
        {"list"},
        {"describe", "blk_imu6", "--param", "uint8:1"},
        {"describe", "blk_imu6", "--param", "uint8:1", "--json"},
        {"buses"},
        {"buses", "--json"},
        {"docs"},
        {"graph", model},
        {"check", "--list"},
        {"check", "blk_imu6", "--probe", "load", "--param", "uint8:1"},
        {"run", model},
        {"run", model, "--csv", "-"},
        {"run", model, "--mode", "sizes"},
        {"--help"},
        {"run", "--help"},
        {"--version"},
    };
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const auto& args : commands) {
        SCOPED_TRACE(fmt::format("halsim {}", fmt::join(args, " ")));
        Child child(args, full);
        const int status = child.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = child.err();
        EXPECT_EQ(err.substr(err.rfind('\n', err.size() - 2) + 1),
                  "halsim: cannot write to standard output: No space left on device\n")
            << err;
    }
    close(full);
}

// A reader that set its pipe non-blocking and reads late: every byte still arrives.
TEST(StandardOutput, ANonBlockingPipeIsWaitedOut) {
    const std::string model = example("all_blocks.yaml");
    const CommandResult whole = runHalsim({"run", model, "--steps", "300", "--csv", "-", "--quiet"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_GT(whole.out.size(), size_t{4} << 16) << "too little to fill the pipe";
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
    Child run({"run", model, "--steps", "300", "--csv", "-", "--quiet"}, pipeFds[1]);
    close(pipeFds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills meanwhile
    std::string got;
    char buffer[1 << 16];
    for (;;) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        poll(&ready, 1, 10000);
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 && errno == EAGAIN) continue;
        ASSERT_GT(n, 0) << std::strerror(errno);
        got.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.err();
    EXPECT_EQ(got.size(), whole.out.size());
    EXPECT_TRUE(got == whole.out);
}

// /dev/fd/N names a descriptor the caller gave halsim; one it was not given would be one of
// halsim's own files (here the trace's temporary, the first file it makes), and is refused.
TEST(StandardOutput, ADescriptorHalsimWasNotGivenIsRefused) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string trace = dir.file("run.trace");
    const std::string given = dir.file("given.csv");
    struct Case {
        std::string path;
        bool open3;  // the caller opens descriptor 3 on `given`
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"/dev/fd/3", false, 2,
         "halsim: cannot write the CSV file '/dev/fd/3': descriptor 3 was not open when halsim started: open it for "
         "halsim (3>FILE) or name a file\n"},
        {"/proc/self/fd/3", false, 2,
         "halsim: cannot write the CSV file '/proc/self/fd/3': descriptor 3 was not open when halsim started: open it "
         "for halsim (3>FILE) or name a file\n"},
        {"/dev/fd/3", true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.open3 ? " given" : " not given"));
        fs::remove(trace);
        fs::remove(given);
        const CommandResult r = runHalsim({"run", model, "--quiet", "--trace-file", trace, "--csv", c.path}, [&] {
            // Nothing past the standard streams but what the case gives.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (c.open3) {
                const int fd = open(given.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (fd != 3) _exit(99);
            }
        });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (c.open3) {
            EXPECT_EQ(slurpFile(given), expectedCsv());
            EXPECT_EQ(slurpFile(trace).find("step,"), std::string::npos) << "the rows went into the trace";
        }
    }
}

// A program started with a standard stream closed: the files it opens must not take that
// stream's number, or what goes to the stream (the trace, the table) lands in them.
TEST(StandardOutput, AClosedStandardStreamTakesNoOutputFile) {
    TempDir dir;
    const std::string model = copyOfModel(dir);
    const std::string csv = dir.file("out.csv");
    const std::string trace = dir.file("run.trace");
    struct Case {
        std::vector<int> closed;
        std::vector<std::string> options;
        int status;
        std::string err;  // "" where standard error is closed
    };
    const std::vector<Case> cases = {
        // The trace has nowhere to go: exit 1, and no CSV is made (nor does the trace land in it).
        {{STDERR_FILENO}, {"--csv", csv, "--trace"}, 1, ""},
        // A table longer than the output's buffer, so that it is written while the run lasts.
        {{STDOUT_FILENO}, {"--table", "--steps", "2000", "--trace-file", trace}, 1,
         "halsim: cannot write to standard output: Bad file descriptor\n"},
        {{STDOUT_FILENO}, {"--quiet", "--csv", "/dev/stdout"}, 2,
         "halsim: cannot write the CSV file '/dev/stdout': Bad file descriptor: pick a writable place\n"},
        {{}, {"--quiet", "--csv", "/dev/stdin"}, 2,
         "halsim: cannot write the CSV file '/dev/stdin': Bad file descriptor: pick a writable place\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"run", model};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(fmt::format("halsim {} with {} closed", fmt::join(args, " "), fmt::join(c.closed, ",")));
        fs::remove(csv);
        fs::remove(trace);
        const CommandResult r = runHalsim(args, [&c] {
            // Standard input read-only, as a shell's < gives it.
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
            for (const int fd : c.closed) close(fd);
        });
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err, c.err);
        if (std::find(c.options.begin(), c.options.end(), csv) != c.options.end()) {
            if (c.status == 0) {
                EXPECT_EQ(slurpFile(csv), expectedCsv());
            } else {
                EXPECT_FALSE(fs::exists(csv)) << slurpFile(csv);
            }
        }
        if (fs::exists(trace)) {
            std::istringstream lines(slurpFile(trace));
            std::string stray;  // the first line that is no trace line
            for (std::string line; stray.empty() && std::getline(lines, line);) {
                if (line.rfind("fs: ", 0) != 0 && line.rfind("host: ", 0) != 0) stray = line;
            }
            EXPECT_EQ(stray, "");
        }
    }
}

}  // namespace
