/*
 * Points the main bundle at an empty temporary folder so EdgeSmooth cannot find its kernel
 * library, then checks that both a filter with input and one without answer no image, that loading
 * counts as requested afterwards, and that the "no kernel library" message appears at most once,
 * and only when diagnostics are enabled.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "FilterTestSupport.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

using namespace filtertest;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;

// Without its kernel library the filter answers none (the depth stage then skips itself),
// says so once, and the process goes on.
TEST(EdgeSmoothWithoutLibrary, AnswersNoneAndLogsOnce) {
    // Kernels are requested once per process, so this only holds when nothing earlier in the
    // process touched EdgeSmooth; otherwise the test fails here.
    ASSERT_FALSE(orvo::EdgeSmooth::kernelsRequested());
    const auto empty = std::filesystem::temp_directory_path() / ("orvo-empty-bundle-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    platform::foundation::Bundle::setMainRoot(empty);
    DiagnosticCapture log;
    orvo::EdgeSmooth f;
    f.setInputImage(uniformImage(4, 4, {1, 1, 1, 1}));
    EXPECT_FALSE(f.outputImage());
    EXPECT_FALSE(orvo::EdgeSmooth().outputImage());
    EXPECT_FALSE(f.outputImage());
    EXPECT_TRUE(orvo::EdgeSmooth::kernelsRequested());
    const std::string text = log.text();
    const auto first = text.find("EdgeSmooth: no kernel library");
    // The message is expected exactly when diagnostics are on, and absent otherwise.
    EXPECT_EQ(first != std::string::npos, diagnosticsEnabled());
    if (first != std::string::npos) {
        // Searching again from just past the first hit finds any second copy of the message.
        EXPECT_EQ(text.find("EdgeSmooth: no kernel library", first + 1), std::string::npos);
    }
    std::filesystem::remove(empty);
}

}  // namespace
