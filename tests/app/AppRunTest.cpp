/*
 * Runs the shipped script bundle end to end. The first test launches the app in this process and
 * drives it with key notifications and a tap. It finds the FilterPreview by searching the window's
 * view tree and samples the frame buffer the compositor renders. The second test runs the
 * command-line binary with --snapshot through popen, then checks what it prints and the size of
 * the decoded PNG. Both tests skip when the main bundle has no main.jsbundle.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/imageio/ImageSource.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Compositor.h"
#include "preview/FilterPreview.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

bool bundleBuilt() { return platform::foundation::Bundle::main().pathForResource("main", "jsbundle").has_value(); }

// Depth-first and pre-order: the view itself is tested first, then each subview in order; the
// first FilterPreview found wins, and null means none.
FilterPreview* findPreview(ui::View& view) {
    if (auto* p = dynamic_cast<FilterPreview*>(&view)) return p;
    for (const auto& child : view.subviews())
        if (auto* p = findPreview(*child)) return p;
    return nullptr;
}

TEST(AppRun, TheShippedBundleTurnsToTheLookPreviewFullScreenAndStepsItByKeysAndTaps) {
    if (!bundleBuilt()) GTEST_SKIP() << "no main.jsbundle next to the test";
    if (!platform::foundation::Bundle::main().pathForResource("portrait_astronaut", "jpg"))
        GTEST_SKIP() << "no sample pictures in the bundle";
    auto* app = ui::Application::launch(AppDelegate::runtimeClassName(), std::nullopt);
    ASSERT_NE(app, nullptr);
    // The app opens on the camera; tab turns to the look preview (the viewfinder pauses).
    platform::foundation::NotificationCenter::defaultCenter().post(ui::kKeyPressNotification, {{"key", "tab"}});
    // Each step fails the test if the UI has not settled within the bound it is given.
    ASSERT_TRUE(ui::waitUntilSettled(30));
    auto* d = dynamic_cast<AppDelegate*>(app->delegate());
    EXPECT_TRUE(d->scriptHostFactory()->host()->errors().empty());
    auto* preview = findPreview(*d->window());
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->frame(), d->window()->bounds());
    EXPECT_EQ(preview->loadedImagePath(), "portrait_astronaut");
    auto fb = ui::Compositor().render(*d->window());
    ASSERT_TRUE(fb.ok());
    auto at = [&](double fx, double fy) {
        // Maps fractions of width and height to one 4-byte pixel. On a 100×200 buffer, at(0.3,
        // 0.75) reads row 150 at byte offset 120, and returns bytes 120 to 122.
        const auto* p = fb->row(static_cast<int>(fy * fb->height())) + 4 * static_cast<int>(fx * fb->width());
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto suit = at(0.3, 0.75);
    // The first channel must exceed the third by more than 80 at this point.
    EXPECT_GT(suit[0], suit[2] + 80) << "the orange suit fills the lower screen";

    // A window key goes through the script and comes back as the next sample.
    platform::foundation::NotificationCenter::defaultCenter().post(ui::kKeyPressNotification, {{"key", "right"}});
    ASSERT_TRUE(ui::waitUntilSettled(30));
    // The "right" key takes the preview to the next sample.
    EXPECT_EQ(preview->loadedImagePath(), "chelsea");
    // A tap goes through the script and comes back as the unstyled picture.
    EXPECT_FALSE(preview->showOriginal());
    // The window must accept the tap at (200, 400) for the script to receive it.
    EXPECT_TRUE(d->window()->sendTap({200, 400}));
    ASSERT_TRUE(ui::waitUntilSettled(30));
    EXPECT_TRUE(preview->showOriginal());
    EXPECT_TRUE(d->scriptHostFactory()->host()->errors().empty());
    ui::Application::terminate();
}

TEST(AppRun, OrvoWithSnapshotWritesThePngAndPrintsItsPath) {
    if (!bundleBuilt()) GTEST_SKIP() << "no main.jsbundle next to the test";
    // The process id keeps parallel runs from writing to the same file.
    const fs::path png = fs::temp_directory_path() / ("orvo-app-snapshot-" + std::to_string(::getpid()) + ".png");
    // Stderr goes to /dev/null, so `out` holds only the binary's standard output.
    FILE* p = popen((std::string(ORVO_CLI) + " --snapshot " + png.string() + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p)) out += line;
    // pclose returns the child's exit status, and zero means it exited cleanly.
    EXPECT_EQ(pclose(p), 0);
    // The output must be exactly the PNG path followed by one newline.
    EXPECT_EQ(out, png.string() + "\n");
    auto src = platform::imageio::ImageSource::fromFile(png);
    ASSERT_TRUE(src.ok());
    auto bmp = src->decode();
    ASSERT_TRUE(bmp.ok());
    const auto screen = ui::Screen::main();
    // The snapshot is sized in screen pixels, not points.
    EXPECT_EQ(bmp->width(), screen.pixelWidth());
    EXPECT_EQ(bmp->height(), screen.pixelHeight());
    fs::remove(png);
}

}  // namespace
}  // namespace orvo
