// Progress of a long run on a terminal: steps done, steps per second and the time left, redrawn
// in place on one line and cleared at the end.  A step costs an increment and a test: the
// clock is read only every kClockEvery steps, the line is drawn at most a few times a second
// and only once the run has taken about a second; nothing is allocated after construction.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace halhost {

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int64_t kClockEvery = 256;  // steps between two looks at the clock
    static constexpr std::chrono::milliseconds kQuietFor{1000};
    static constexpr std::chrono::milliseconds kRedrawEvery{200};

    // Draws on `fd` when `show` is true (the caller decides: a terminal, nothing else on it);
    // `totalSteps` is every step the meter will see.  `now` stands in for the clock in tests.
    ProgressMeter(int fd, bool show, int64_t totalSteps, std::function<Clock::time_point()> now = Clock::now);
    ~ProgressMeter();  // clears the line
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    void advance() {
        if ((++done_ & (kClockEvery - 1)) == 0 && show_) look();
    }
    // Clears the line if one was drawn (also done when the meter goes).
    void finish();
    int64_t done() const { return done_; }
    bool drawn() const { return drawn_; }

private:
    void look();

    int fd_;
    bool show_;
    int64_t total_;
    std::function<Clock::time_point()> now_;
    Clock::time_point begin_;
    Clock::time_point lastDraw_;
    int64_t done_ = 0;
    bool drawn_ = false;
};

}  // namespace halhost
