#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/AppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageSource.h"
#include "platform/script/ScriptHost.h"
#include "platform/ui/Compositor.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui;

bool bundleBuilt() { return platform::foundation::Bundle::main().pathForResource("main", "jsbundle").has_value(); }

TEST(AppRun, TheShippedBundleMountsAPictureUnderABandFullScreen) {
    if (!bundleBuilt()) GTEST_SKIP() << "no main.jsbundle next to the test";
    auto* app = ui::Application::launch(AppDelegate::runtimeClassName(), std::nullopt);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(ui::waitUntilSettled(15));
    auto* d = dynamic_cast<AppDelegate*>(app->delegate());
    EXPECT_TRUE(d->scriptHostFactory()->host()->errors().empty());
    auto fb = ui::Compositor().render(*d->window());
    ASSERT_TRUE(fb.ok());
    auto at = [&](double fx, double fy) {
        const auto* p = fb->row(static_cast<int>(fy * fb->height())) + 4 * static_cast<int>(fx * fb->width());
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto band = at(0.5, 0.05), sky = at(0.1, 0.2), ground = at(0.5, 0.95);
    EXPECT_GT(sky[0], 150);           // the warm picture fills the screen below the band
    EXPECT_LT(band[0], sky[0] - 40);  // the band darkens what it covers
    EXPECT_LT(ground[0], 80);

    // A tap goes through the script and comes back as a new band colour.
    EXPECT_TRUE(d->window()->sendTap({200, 400}));
    ASSERT_TRUE(ui::waitUntilSettled(15));
    ASSERT_TRUE(ui::Compositor().render(*d->window(), *fb).ok());
    const auto tapped = at(0.5, 0.05);
    EXPECT_GT(tapped[0], band[0] + 60);
    EXPECT_GT(tapped[0], tapped[1] + 80);
    EXPECT_TRUE(d->scriptHostFactory()->host()->errors().empty());
    ui::Application::terminate();
}

TEST(AppRun, OrvoWithSnapshotWritesThePngAndPrintsItsPath) {
    if (!bundleBuilt()) GTEST_SKIP() << "no main.jsbundle next to the test";
    const fs::path png = fs::temp_directory_path() / ("orvo-app-snapshot-" + std::to_string(::getpid()) + ".png");
    FILE* p = popen((std::string(ORVO_CLI) + " --snapshot " + png.string() + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096] = {};
    std::string out;
    while (std::fgets(line, sizeof line, p)) out += line;
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, png.string() + "\n");
    auto src = platform::imageio::ImageSource::fromFile(png);
    ASSERT_TRUE(src.ok());
    auto bmp = src->decode();
    ASSERT_TRUE(bmp.ok());
    const auto screen = ui::Screen::main();
    EXPECT_EQ(bmp->width(), screen.pixelWidth());
    EXPECT_EQ(bmp->height(), screen.pixelHeight());
    fs::remove(png);
}

}  // namespace
}  // namespace orvo
