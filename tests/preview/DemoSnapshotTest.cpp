// `orvo demo` end to end: the app's own road (delegate, script host, bundle, preview, compositor)
// writes screens that show what the film-look chain gives for the same picture and look.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FilterController.h"
#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/imageio/ImageSource.h"
#include "platform/raw/RawFilter.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
namespace gfx = platform::graphics;
using platform::foundation::Dict;
using platform::foundation::Value;

struct Mean {
    double c[3] = {0, 0, 0};
};

Mean meanOver(const gfx::Bitmap& b, double x0, double y0, double x1, double y1) {
    Mean m;
    int n = 0;
    for (int y = int(y0); y < int(y1); ++y)
        for (int x = int(x0); x < int(x1); ++x) {
            for (int k = 0; k < 3; ++k) m.c[k] += b.row(y)[4 * x + k];
            ++n;
        }
    for (double& v : m.c) v /= std::max(1, n);
    return m;
}

std::vector<std::string> runLines(const std::string& command, int& status) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    status = pclose(p);
    return lines;
}

TEST(DemoSnapshot, EachScreenShowsWhatTheChainGivesForItsSampleAndLook) {
    const fs::path bundle = platform::foundation::executableDirectory() / "bundle";
    if (!fs::exists(bundle / "main.jsbundle") || !fs::exists(bundle / "portrait_astronaut.jpg") ||
        !fs::exists(bundle / "stock.png"))
        GTEST_SKIP() << "the bundle lacks the script, the samples or the looks";
    const fs::path out = fs::temp_directory_path() / ("orvo-demo-test-" + std::to_string(::getpid()));
    fs::remove_all(out);
    int status = -1;
    const auto printed =
        runLines(std::string(ORVO_CLI) + " demo --looks 1 --out " + out.string() + " 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    // The look preview's screens, a path a line, after what the camera part prints.
    std::vector<std::string> lines;
    for (const auto& l : printed)
        if (l.rfind(out.string() + "/", 0) == 0) lines.push_back(l);
    // One screen per sample, each a new look, in the order the app steps them.
    const std::vector<std::string> expected = {"01-portrait_astronaut-stock.png", "02-chelsea-golden.png",
                                               "03-coffee-pastel.png", "04-rocket-slide.png"};
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], (out / expected[i]).string());
        EXPECT_TRUE(fs::exists(lines[i]));
    }

    // The looks as the app's script sets them (keys it leaves out take the defaults).
    const struct {
        const char* screen;
        const char* sample;
        Dict look;
    } cases[] = {
        {"01-portrait_astronaut-stock.png", "portrait_astronaut", Dict{{"filmStock", "stock"}}},
        {"03-coffee-pastel.png", "coffee", Dict{{"filmStock", "pastel"}, {"fadeAmount", 0.05}}},
        {"04-rocket-slide.png", "rocket", Dict{{"filmStock", "slide"}, {"contrast", 1.05}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        auto screenSource = platform::imageio::ImageSource::fromFile(out / c.screen);
        ASSERT_TRUE(screenSource);
        auto screen = screenSource->decode();
        ASSERT_TRUE(screen);

        FilterController engine;
        engine.updateFilterSettings(c.look);
        auto raw = platform::raw::RawFilter::fromFile(bundle / (std::string(c.sample) + ".jpg"));
        ASSERT_TRUE(raw);
        FilmLookParameters p;
        p.name = "filterPreview";
        p.sourceFormat = "jpg";
        p.useSkinToneCube = std::string(c.sample).find("portrait") != std::string::npos;
        p.headroom = 1.0f;
        p.scale = 1.0f;
        auto image = engine.applyFilmLook(**raw, p);
        ASSERT_TRUE(image);
        auto direct = engine.filterContext().render(*image, image->extent(), gfx::PixelFormat::RGBA8);
        ASSERT_TRUE(direct);

        // The screen shows the picture scaled to fill it, centred: map a centre box back.
        const double W = screen->width(), H = screen->height(), pw = direct->width(), ph = direct->height();
        const double s = std::max(W / pw, H / ph), ox = (W - pw * s) / 2, oy = (H - ph * s) / 2;
        const double x0 = 0.3 * W, x1 = 0.7 * W, y0 = 0.4 * H, y1 = 0.6 * H;
        const Mean onScreen = meanOver(*screen, x0, y0, x1, y1);
        const Mean chain = meanOver(*direct, (x0 - ox) / s, (y0 - oy) / s, (x1 - ox) / s, (y1 - oy) / s);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(onScreen.c[k], chain.c[k], 2.5) << "channel " << k;
    }
    fs::remove_all(out);
}

}  // namespace
}  // namespace orvo
