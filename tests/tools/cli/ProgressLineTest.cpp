// The progress line stays quiet for short work and tells what long work is doing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ProgressLine.h"

using orvo::cli::ProgressLine;

namespace {

// Runs one step for the given time against a temporary file. The ProgressLine is destroyed at the
// end of the inner scope, before the file is rewound and read back.
std::string shown(std::chrono::milliseconds work) {
    std::FILE* f = std::tmpfile();
    {
        ProgressLine line("orvo look", f, true);
        line.step("developing");
        std::this_thread::sleep_for(work);
    }
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

}  // namespace

// 100 ms must print nothing. 1300 ms must show the command and step, and end with a carriage
// return and erase-line, so the terminal line is left clean.
TEST(ProgressLine, QuietUnderASecondThenShowsTheStepAndClearsItself) {
    EXPECT_EQ(shown(std::chrono::milliseconds(100)), "");
    const std::string text = shown(std::chrono::milliseconds(1300));
    EXPECT_NE(text.find("orvo look: developing"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("\r\033[K")) << text;
}
