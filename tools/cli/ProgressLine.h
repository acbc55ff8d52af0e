#pragma once
// One line on a terminal telling what a long command is doing, shown only once the work has
// taken more than a second and only when standard error is a terminal.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace orvo::cli {

class ProgressLine {
public:
    // `out` is shown to only when it is a terminal (or when `force` is set, for tests).
    explicit ProgressLine(std::string label, std::FILE* out = stderr, bool force = false);
    ~ProgressLine();  // clears the line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void step(std::string what);

private:
    void run();
    void draw(double seconds);

    std::string label_;
    std::FILE* out_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string step_;
    bool done_ = false;
    bool shown_ = false;
    std::thread thread_;
};

}  // namespace orvo::cli
