// The progress line of a long run: drawn on a terminal only, after about a second, redrawn in
// place a few times a second, cleared at the end; never on a pipe or a file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "halhost/progress_meter.hpp"
#include "run_support.hpp"

using namespace halblocks_test;
using namespace std::chrono_literals;
using halhost::ProgressMeter;

namespace {

// What the meter wrote, read back from a pipe.
class Drawn {
public:
    Drawn() {
        EXPECT_EQ(pipe(fds_), 0);
        fcntl(fds_[0], F_SETFL, O_NONBLOCK);
    }
    ~Drawn() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    std::string take() {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

struct FakeClock {
    ProgressMeter::Clock::time_point now{};
    std::function<ProgressMeter::Clock::time_point()> source() {
        return [this] { return now; };
    }
};

void advance(ProgressMeter& meter, int64_t steps) {
    for (int64_t i = 0; i < steps; ++i) meter.advance();
}

TEST(ProgressMeter, DrawsAfterASecondInPlaceAtMostFiveTimesASecondAndClears) {
    Drawn drawn;
    FakeClock clock;
    {
        ProgressMeter meter(drawn.fd(), true, 4096, clock.source());
        clock.now += 900ms;
        advance(meter, 1024);
        EXPECT_EQ(drawn.take(), "") << "a run shorter than a second shows nothing";

        clock.now += 124ms;  // 1.024 s for 1024 steps: 1000 steps/s, 3072 left
        advance(meter, ProgressMeter::kClockEvery);
        EXPECT_EQ(drawn.take(), "\r1280 steps (31%), 1250 steps/s, 2 s left\033[K");

        clock.now += 100ms;  // sooner than the next frame is due
        advance(meter, ProgressMeter::kClockEvery);
        EXPECT_EQ(drawn.take(), "");
        clock.now += 100ms;
        advance(meter, ProgressMeter::kClockEvery - 1);
        EXPECT_EQ(drawn.take(), "") << "the clock is read only every " << ProgressMeter::kClockEvery << " steps";
        advance(meter, 1);
        EXPECT_EQ(drawn.take(), "\r1792 steps (43%), 1464 steps/s, 2 s left\033[K");
        EXPECT_EQ(meter.done(), 1792);
    }
    EXPECT_EQ(drawn.take(), "\r\033[K") << "the line is cleared when the meter goes";
}

TEST(ProgressMeter, LargeCountsAreShortAndAHiddenMeterWritesNothing) {
    Drawn drawn;
    FakeClock clock;
    {
        ProgressMeter meter(drawn.fd(), true, 100'000'000, clock.source());
        advance(meter, 3'000'063);
        clock.now += 2s;
        advance(meter, 1);
        EXPECT_EQ(drawn.take(), "\r3.0 M steps (3%), 1.5 M steps/s, 65 s left\033[K");
        meter.finish();
        EXPECT_EQ(drawn.take(), "\r\033[K");
    }
    EXPECT_EQ(drawn.take(), "") << "cleared once";
    {
        ProgressMeter hidden(drawn.fd(), false, 1000, clock.source());
        clock.now += 10s;
        advance(hidden, 100'000);
        EXPECT_FALSE(hidden.drawn());
    }
    EXPECT_EQ(drawn.take(), "");
}

// halsim with its standard error on `errFd` (and nothing on standard input or output); killed
// once `done` says so from what it wrote, or after `limit`.  Gives what it wrote.
std::string watchHalsim(const std::vector<std::string>& args, int errFd, int readFd,
                        const std::function<bool(const std::string&)>& done, std::chrono::seconds limit) {
    const int devNull = open("/dev/null", O_RDWR);
    const pid_t pid = startHalsim(args, devNull, devNull, errFd);
    close(devNull);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(text) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{readFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(readFd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST(RunProgress, ATerminalSeesTheLineAPipeDoesNot) {
    const std::vector<std::string> longRun = {"run", example("file_system.yaml"), "--steps", "2000000000", "--csv",
                                              "/dev/null"};
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    const std::string onTerminal = watchHalsim(
        longRun, terminal, master, [](const std::string& t) { return t.find(" left") != std::string::npos; }, 60s);
    close(terminal);
    close(master);
    EXPECT_EQ(onTerminal.rfind("\r", 0), 0u) << onTerminal;
    // A fast machine is already past 1% at the first draw, a second in.
    const std::regex frame(" steps \\([0-9]{1,2}%\\), [0-9.]+ ([kM] )?steps/s, [0-9]+ s left");
    EXPECT_TRUE(std::regex_search(onTerminal, frame)) << onTerminal;

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string onPipe = watchHalsim(longRun, fds[1], fds[0], [](const std::string&) { return false; }, 2s);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(onPipe, "") << "nothing on a pipe while the run goes on";
}

}  // namespace
