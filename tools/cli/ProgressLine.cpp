/*
 * Keeps a status line on a terminal from a background thread. The constructor starts the thread
 * only when `out` is a terminal or `force` is set. `step` swaps the text under the mutex, and
 * `run` redraws it every 200 ms after one quiet second. The destructor sets `done_`, wakes the
 * thread and joins it before reading `shown_` and erasing the line, so the thread is no longer
 * writing when the line is cleared.
 */
#include "ProgressLine.h"

#include <unistd.h>

namespace orvo::cli {

ProgressLine::ProgressLine(std::string label, std::FILE* out, bool force) : label_(std::move(label)), out_(out) {
    if (force || ::isatty(::fileno(out))) thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (shown_) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
    }
}

void ProgressLine::step(std::string what) {
    std::lock_guard lock(mutex_);
    step_ = std::move(what);
}

void ProgressLine::run() {
    using namespace std::chrono;
    std::unique_lock lock(mutex_);
    // Quiet for the first second: short work shows nothing.
    if (wake_.wait_until(lock, start_ + seconds(1), [this] { return done_; })) return;
    while (!done_) {
        draw(duration<double>(steady_clock::now() - start_).count());
        wake_.wait_for(lock, milliseconds(200), [this] { return done_; });
    }
}

void ProgressLine::draw(double seconds) {
    std::fprintf(out_, "\r\033[K%s: %s (%.1f s)", label_.c_str(), step_.c_str(), seconds);
    std::fflush(out_);
    shown_ = true;
}

}  // namespace orvo::cli
