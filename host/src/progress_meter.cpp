/*
 * Draws a one-line progress display on a file descriptor and redraws it in place. look stays
 * silent until kQuietFor has passed since construction, then leaves at least kRedrawEvery between
 * frames. It sets drawn_ after a frame, which tells finish that there is a line to erase; the
 * destructor calls finish, so no frame is left behind.
 */
#include "halhost/progress_meter.hpp"

#include <unistd.h>

#include <cstdio>

namespace halhost {

namespace {

// "1.2 M", "845 k", "12": compact counts for one line.
void compact(char* out, size_t size, double value) {
    // 9999 prints in full, 12345 as "12 k" and 2500000 as "2.5 M".
    if (value >= 1e6) {
        std::snprintf(out, size, "%.1f M", value / 1e6);
    } else if (value >= 1e4) {
        std::snprintf(out, size, "%.0f k", value / 1e3);
    } else {
        std::snprintf(out, size, "%.0f", value);
    }
}

// write may take only part of the bytes, so the rest is sent again from where it stopped.
void writeAll(int fd, const char* text, size_t bytes) {
    while (bytes > 0) {
        const ssize_t n = ::write(fd, text, bytes);
        if (n <= 0) return;  // progress is a courtesy: a failed write loses a frame, nothing more
        text += n;
        bytes -= static_cast<size_t>(n);
    }
}

}  // namespace

ProgressMeter::ProgressMeter(int fd, bool show, int64_t totalSteps, std::function<Clock::time_point()> now)
    : fd_(fd), show_(show), total_(totalSteps), now_(std::move(now)) {
    if (show_) begin_ = lastDraw_ = now_();
}

ProgressMeter::~ProgressMeter() { finish(); }

void ProgressMeter::look() {
    const Clock::time_point now = now_();
    // The redraw interval counts only while a frame is on screen, so the first one appears as soon
    // as the quiet time ends.
    if (now - begin_ < kQuietFor || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - begin_).count();
    // The average since the start, not the current speed: 200 of 1000 steps in 4 s gives 50
    // steps/s and 16 s left.
    const double rate = static_cast<double>(done_) / seconds;
    char doneText[32], rateText[32], line[160];
    compact(doneText, sizeof doneText, static_cast<double>(done_));
    compact(rateText, sizeof rateText, rate);
    const double left = rate > 0 ? static_cast<double>(total_ - done_) / rate : 0.0;
    // Integer division rounds down, so 999 of 1000 steps shows 99%.
    const int percent = total_ > 0 ? static_cast<int>(100 * done_ / total_) : 100;
    // \r back to the start of the line, \033[K clears what a longer frame left.
    const int n = std::snprintf(line, sizeof line, "\r%s steps (%d%%), %s steps/s, %.0f s left\033[K", doneText,
                                percent, rateText, left);
    // snprintf returns the length the full text would need, so a cut-off line is capped at the
    // bytes really in the buffer.
    if (n > 0) writeAll(fd_, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
    drawn_ = true;
}

void ProgressMeter::finish() {
    if (!drawn_) return;
    static constexpr char kClear[] = "\r\033[K";
    writeAll(fd_, kClear, sizeof kClear - 1);
    drawn_ = false;
}

}  // namespace halhost
