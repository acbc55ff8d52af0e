/*
 * Drives a FilterPreview view through a bundle of the test's own and compares what it shows with
 * the same settings rendered straight through FilterController::applyFilmLook. The bundle symlinks
 * every file of the real bundle and adds synthetic pictures. Each test mounts a view, sets
 * settings and an image path in some order, then pumps the main run loop with settle until
 * rendering stops; the shown image is read only after that. Comparisons use the mean absolute
 * colour difference of 8-bit RGBA, so under 0.5 means all but identical. SetUp points the main
 * bundle root at the test bundle, and TearDown must put it back.
 */
#include "preview/FilterPreview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/RunLoop.h"
#include "platform/image/Context.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/raw/RawFilter.h"
#include "platform/script/Bridge.h"
#include "platform/ui/Compositor.h"
#include "platform/ui/Window.h"
#include "preview/FilterPreviewManager.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
namespace ui = platform::ui;
using platform::foundation::Dict;
using platform::foundation::Value;
using platform::image::Image;
using namespace std::chrono_literals;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// Mean colour (0…255) of a region given in fractions of the bitmap.
Rgb meanColour(const gfx::Bitmap& b, double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1) {
    // Pixels run from the truncated fraction times the size. On a 96-wide picture, x0 = 0 and x1 =
    // 0.4 cover columns 0 to 37, because int(38.4) = 38 is excluded.
    Rgb m;
    int n = 0;
    for (int y = int(y0 * b.height()); y < int(y1 * b.height()); ++y)
        for (int x = int(x0 * b.width()); x < int(x1 * b.width()); ++x) {
            const std::uint8_t* p = b.row(y) + 4 * x;
            m.r += p[0], m.g += p[1], m.b += p[2];
            ++n;
        }
    // An empty region leaves n at zero, and the mean stays black rather than dividing by zero.
    if (n) m = {m.r / n, m.g / n, m.b / n};
    return m;
}

double meanAbsDifference(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    // A size mismatch returns a huge value, so every EXPECT_LT on it fails instead of reading past
    // the smaller bitmap.
    if (a.width() != b.width() || a.height() != b.height()) return 1e9;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 4; ++x)
            if (x % 4 != 3) sum += std::abs(int(a.row(y)[x]) - int(b.row(y)[x]));
    // Divides by the number of R, G and B bytes summed, which gives a per-channel mean on the 0 to
    // 255 scale.
    return sum / (3.0 * a.width() * a.height());
}

// A picture with skin, sky, foliage and a bright lamp: every stage of a look has work on it.
gfx::Bitmap testPicture(int w, int h) {
    auto b = gfx::Bitmap::allocate(w, h, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB(), gfx::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = b.row(y) + 4 * x;
            // The lamp is a disc of radius 0.12·h at three quarters across and 0.3 down. At 96x64
            // that is centre (72, 19.2) with radius 7.68, which lies wholly in the sky quarter.
            const bool lamp = std::hypot(x - w * 0.75, y - h * 0.3) < h * 0.12;
            std::uint8_t c[3];
            // Tested first, so the lamp overrides whichever region it falls in.
            if (lamp)
                c[0] = 255, c[1] = 250, c[2] = 235;
            else if (x < w / 2)
                c[0] = 222, c[1] = 170, c[2] = 138;  // skin
            else if (y < h / 2)
                c[0] = 90, c[1] = 140, c[2] = 210;  // sky
            else
                c[0] = 70, c[1] = 120, c[2] = 50;  // foliage
            // Alpha is always 255, to match the Opaque alpha mode of the allocation.
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    return b;
}

void writeJpeg(const gfx::Bitmap& b, const fs::path& path) {
    auto d = platform::imageio::ImageDestination::toData(platform::imageio::types::jpeg);
    // ASSERT_TRUE in a void helper returns only from the helper. The test goes on, so a failed
    // encode surfaces later as a missing or unreadable picture.
    ASSERT_TRUE(d && d->addImage(b, {{"LossyCompressionQuality", 0.95}}) && d->finalize());
    // The temporary stream is flushed and closed at the end of this statement, before the view can
    // read the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(d->data().data()), static_cast<std::streamsize>(d->data().size()));
}

// A grey gain map: white on a disc of radius 0.2·h around the lamp, wider than the lamp's 0.12·h,
// and black elsewhere. Written as <name>_hdr.jpg, it is the companion that direct() loads.
gfx::Bitmap gainMapPicture(int w, int h) {
    auto b = gfx::Bitmap::allocate(w, h, gfx::PixelFormat::Gray8, gfx::ColorSpace::sRGB(), gfx::AlphaMode::Opaque);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.row(y)[x] = std::hypot(x - w * 0.75, y - h * 0.3) < h * 0.2 ? 255 : 0;
    return b;
}

Dict look(std::initializer_list<std::pair<const char*, Value>> changes) {
    // Changes go onto the result of copy(), not onto defaultFilterSettings() itself, so each test
    // names only the keys it changes.
    Dict d = defaultFilterSettings().copy();
    for (const auto& [k, v] : changes) d.set(k, v);
    return d;
}

// A bundle of the test's own: every resource of the real one, plus test pictures.
class FilterPreviewTest : public ::testing::Test {
protected:
    // The size of every synthetic picture. The scale test expects a shown width of W / 2.
    static constexpr int W = 96, H = 64;

    void SetUp() override {
        realBundle = fnd::executableDirectory() / "bundle";
        // Skips without baked looks. Otherwise every regular file of the real bundle is symlinked,
        // so looks and the script resolve as they normally do.
        if (!fs::exists(realBundle / "stock.png")) GTEST_SKIP() << "no baked looks in " << realBundle;
        dir = fs::temp_directory_path() / ("orvo-preview-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "bundle");
        for (const auto& e : fs::directory_iterator(realBundle))
            if (e.is_regular_file()) fs::create_symlink(e.path(), dir / "bundle" / e.path().filename());
        const auto picture = testPicture(W, H);
        // Five copies of one picture. Only the name differs, and the name alone decides portrait
        // handling; case matters, so 'Portrait_skin' is not a portrait.
        for (const char* name : {"skin", "portrait_skin", "Portrait_skin", "bright", "plain"})
            writeJpeg(picture, dir / "bundle" / (std::string(name) + ".jpg"));
        // Only 'bright' gets an _hdr companion, so only it should report a gain map.
        writeJpeg(gainMapPicture(W, H), dir / "bundle" / "bright_hdr.jpg");
        // A .jpg that cannot be decoded, for the load-failure test.
        std::ofstream(dir / "bundle" / "broken.jpg") << "not a picture at all";
        // Written beside the bundle rather than in it, so it can be reached only by leaving the
        // bundle root.
        writeJpeg(picture, dir / "outside.jpg");
        // Every image name resolves against this root until TearDown restores it.
        fnd::Bundle::setMainRoot(dir / "bundle");
    }
    void TearDown() override {
        // Also runs after a skip in SetUp. In that case dir is still empty and nothing is removed.
        fnd::Bundle::setMainRoot(realBundle);
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::shared_ptr<FilterPreview> mount() {
        auto v = std::make_shared<FilterPreview>();
        // A 200x150 frame. The tests compare the rendered image at its own size, not at the
        // frame's size.
        v->setFrame({0, 0, 200, 150});
        return v;
    }
    static bool settle(const FilterPreview& v) {
        // Pumps the main run loop until the view stops rendering. After 30 s it returns false, and
        // the callers' ASSERT_TRUE then ends the test.
        return fnd::RunLoop::main().runUntil([&] { return !v.isRendering(); }, 30s);
    }
    // The picture the view shows, as 8-bit sRGB.
    static gfx::Bitmap shown(const FilterPreview& v) {
        const auto& image = v.imageView()->image();
        if (!image) return {};
        // A fresh context renders the image at its own extent, so the bitmap follows the view's
        // scale, not its frame. An empty bitmap means nothing is shown.
        auto b = platform::image::Context().render(*image, image->extent(), gfx::PixelFormat::RGBA8);
        return b ? *b : gfx::Bitmap{};
    }
    // The same look rendered straight through the chain, as the view is meant to.
    gfx::Bitmap direct(const std::string& name, const Dict& settings, bool original, bool skin, bool withGainMap) {
        FilterController engine;
        engine.updateFilterSettings(settings);
        auto raw = platform::raw::RawFilter::fromFile(dir / "bundle" / (name + ".jpg"));
        EXPECT_TRUE(raw);
        if (!raw) return {};
        // Headroom and scale 1, the name 'filterPreview' and the format 'jpg' are the parameters
        // the view is expected to pass.
        FilmLookParameters p;
        p.name = "filterPreview";
        p.sourceFormat = "jpg";
        p.isOriginal = original;
        p.useSkinToneCube = skin;
        p.headroom = 1.0f;
        p.scale = 1.0f;
        if (withGainMap) {
            // Call with withGainMap only for a name that has an _hdr companion, as the gain-map
            // test does for 'bright'.
            auto src = platform::imageio::ImageSource::fromFile(dir / "bundle" / (name + "_hdr.jpg"));
            p.gainMap = Image::fromBitmap(*src->decode(), gfx::ColorSpace::extendedSRGB());
        }
        auto image = engine.applyFilmLook(**raw, p);
        EXPECT_TRUE(image);
        if (!image) return {};
        auto b = engine.filterContext().render(*image, image->extent(), gfx::PixelFormat::RGBA8);
        return b ? *b : gfx::Bitmap{};
    }

    fs::path realBundle, dir;
};

TEST_F(FilterPreviewTest, SettingThePathRendersWithTheSettingsAlreadySet) {
    auto v = mount();
    // Settings are set before any path, so the first render must already use them.
    const Dict noir = look({{"filmStock", "noir"}, {"contrast", 1.2}});
    v->setFilterSettings(noir);
    EXPECT_EQ(v->rendersRun(), 0);  // nothing to render before a picture
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->loadedImagePath(), "skin");
    EXPECT_EQ(v->fileExt(), "jpg");
    const auto picture = shown(*v);
    ASSERT_TRUE(picture.valid());
    EXPECT_LT(meanAbsDifference(picture, direct("skin", noir, false, false, false)), 0.5);
    const Rgb skin = meanColour(picture, 0, 0, 0.4, 1);
    EXPECT_NEAR(skin.r, skin.b, 3) << "noir is monochrome";
}

// A repeated path must not start a render. isRendering is false at once, and 50 ms of run loop
// leave rendersRun where it was.
TEST_F(FilterPreviewTest, TheSamePathAgainDoesNothing) {
    auto v = mount();
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    const int runs = v->rendersRun();
    const auto image = v->imageView()->image();
    v->setImagePath("skin");
    EXPECT_FALSE(v->isRendering());
    // The predicate never holds, so the loop is pumped for the full 50 ms, giving any render that
    // was wrongly queued time to finish.
    fnd::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(v->rendersRun(), runs);
    ASSERT_TRUE(image && v->imageView()->image());
    EXPECT_EQ(v->imageView()->image()->extent(), image->extent());
}

TEST_F(FilterPreviewTest, ShowOriginalShowsTheUnstyledDevelopmentAndBack) {
    auto v = mount();
    const Dict golden = look({{"filmStock", "golden"}, {"saturation", 1.3}, {"fadeAmount", 0.2}});
    v->setFilterSettings(golden);
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    const auto styled = shown(*v);
    v->setShowOriginal(true);
    ASSERT_TRUE(settle(*v));
    const auto original = shown(*v);
    // isOriginal in direct() stands for setShowOriginal(true). Turning it off again must restore
    // the styled picture.
    EXPECT_LT(meanAbsDifference(original, direct("skin", golden, true, false, false)), 0.5);
    EXPECT_GT(meanAbsDifference(original, styled), 3) << "the look must show, or this test shows nothing";
    v->setShowOriginal(false);
    ASSERT_TRUE(settle(*v));
    EXPECT_LT(meanAbsDifference(shown(*v), styled), 0.5);
}

TEST_F(FilterPreviewTest, OnlyANameHoldingPortraitUsesTheSkinToneCube) {
    const Dict tungsten = look({{"filmStock", "tungsten"}});
    // The first step proves the skin-tone cube changes this picture at all. Only then does
    // comparing against the two renders show which one the view used.
    const auto plain = direct("skin", tungsten, false, false, false);
    const auto protectedSkin = direct("skin", tungsten, false, true, false);
    ASSERT_GT(meanAbsDifference(plain, protectedSkin), 1) << "the skin-tone cube must change skin here";
    const struct {
        const char* name;
        bool portrait;
    } cases[] = {{"portrait_skin", true}, {"skin", false}, {"Portrait_skin", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = mount();
        v->setFilterSettings(tungsten);
        v->setImagePath(c.name);
        ASSERT_TRUE(settle(*v));
        // Only the name with lowercase 'portrait' turns the cube on, and faceDetected reports the
        // same choice.
        EXPECT_EQ(v->faceDetected(), c.portrait);
        EXPECT_LT(meanAbsDifference(shown(*v), c.portrait ? protectedSkin : plain), 0.5);
    }
}

TEST_F(FilterPreviewTest, AGainMapCompanionDrivesTheHalationAndTheNextPictureWithoutOneDoesNot) {
    const Dict glow = look({{"halationStrength", 1.0}, {"halationSize", 25}});
    // 'bright' and 'plain' hold the same pixels, so any difference comes from the companion map
    // alone.
    const auto withMap = direct("bright", glow, false, false, true);
    const auto withoutMap = direct("plain", glow, false, false, false);
    ASSERT_GT(meanAbsDifference(withMap, withoutMap), 0.5) << "the gain map must change the glow here";
    auto v = mount();
    v->setFilterSettings(glow);
    v->setImagePath("bright");
    ASSERT_TRUE(settle(*v));
    EXPECT_TRUE(v->hasGainMap());
    EXPECT_LT(meanAbsDifference(shown(*v), withMap), 0.5);
    // Moving to a picture without a companion must clear the map, not carry the old one over.
    v->setImagePath("plain");
    ASSERT_TRUE(settle(*v));
    EXPECT_FALSE(v->hasGainMap());
    EXPECT_LT(meanAbsDifference(shown(*v), withoutMap), 0.5);
}

TEST_F(FilterPreviewTest, PropertiesThroughTheManagerAndUserPreferencesChangeNothing) {
    FilterPreviewManager manager;
    EXPECT_EQ(manager.viewName(), "FilterPreview");
    auto view = manager.view();
    // Each call to view() builds a new view, so two calls must differ.
    EXPECT_NE(view, manager.view()) << "a new view per mount";
    auto* v = dynamic_cast<FilterPreview*>(view.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->frame(), ui::Rect{}) << "built with a zero frame";
    view->setFrame({0, 0, 120, 80});
    view->layoutIfNeeded();
    // Layout stretches the aspect-fill image view over the bounds.
    EXPECT_EQ(v->imageView()->frame(), view->bounds());
    EXPECT_EQ(v->imageView()->contentMode(), ui::ContentMode::ScaleAspectFill);

    std::map<std::string, platform::script::PropertySpec> props;
    // Keyed by name. at() throws for a property the manager does not publish, which fails the
    // test.
    for (auto& p : manager.properties()) props[p.name] = p;
    const Dict slide = look({{"filmStock", "slide"}});
    props.at("filterSettings").set(*view, Value(slide));
    // Scale 0.5 halves the render, so the 96-wide picture shows 48 wide.
    props.at("scale").set(*view, Value(0.5));
    props.at("imagePath").set(*view, Value("skin"));
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->filterController().currentFilmStock(), "slide");
    EXPECT_FLOAT_EQ(v->scale(), 0.5f);
    const auto before = shown(*v);
    EXPECT_EQ(before.width(), W / 2);
    const int runs = v->rendersRun();
    // Preferences must neither start a render nor change the picture. An exact difference of 0
    // means nothing was redrawn.
    props.at("userPreferences").set(*view, Value(Dict{{"fileExt", "jpeg"}, {"zoomLevel", 2}}));
    EXPECT_FALSE(v->isRendering());
    fnd::RunLoop::main().runUntil([] { return false; }, 50ms);
    EXPECT_EQ(v->rendersRun(), runs);
    EXPECT_EQ(meanAbsDifference(shown(*v), before), 0);
}

TEST_F(FilterPreviewTest, APictureThatCannotBeLoadedKeepsTheCurrentOne) {
    auto v = mount();
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    const auto before = shown(*v);
    // Missing, outside the bundle (by a relative or an absolute path), and not decodable.
    const std::string outside = (dir / "outside").string();
    // The empty name counts as unloadable too.
    for (const std::string name : {"nothere", "../outside", outside.c_str(), "broken", ""}) {
        SCOPED_TRACE(name);
        v->setImagePath(name);
        // New settings after a failed load still leave the old picture exactly as it was, so the
        // noir look is never applied to it.
        v->setFilterSettings(look({{"filmStock", "noir"}}));
        ASSERT_TRUE(settle(*v));
        EXPECT_EQ(v->loadedImagePath(), "skin");
        EXPECT_EQ(meanAbsDifference(shown(*v), before), 0);
    }
    // A loadable path afterwards renders again.
    v->setImagePath("plain");
    ASSERT_TRUE(settle(*v));
    EXPECT_EQ(v->loadedImagePath(), "plain");
    // A loadable path takes the pending noir settings, so the picture visibly changes.
    EXPECT_GT(meanAbsDifference(shown(*v), before), 1);
}

TEST_F(FilterPreviewTest, ABurstOfChangesRendersTheOneInFlightAndTheNewestAndEndsOnTheNewest) {
    auto v = mount();
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    const int runs = v->rendersRun();
    Dict last;
    for (int i = 1; i <= 20; ++i) {
        // One stock: each change is quick on the main thread, so the burst ends before a render does.
        last = look({{"filmStock", "golden"}, {"fadeAmount", i / 100.0}});
        // Twenty changes in a row. The view must keep at most the render in flight plus the
        // newest, and end on the last settings.
        v->setFilterSettings(last);
    }
    ASSERT_TRUE(settle(*v));
    // The one in flight and the newest: 2 when the burst is quicker than a render. Sanitizer
    // builds slow the main thread more than a tiny render, so allow a few; never one per change.
    EXPECT_LE(v->rendersRun() - runs, 5);
    ASSERT_TRUE(v->shownSettings());
    // The settings the shown picture was made with must equal the last ones set, not just the last
    // ones rendered.
    EXPECT_EQ(*v->shownSettings(), last);
    EXPECT_LT(meanAbsDifference(shown(*v), direct("skin", last, false, false, false)), 0.5);
}

TEST_F(FilterPreviewTest, TheWindowShowsThePictureOverTheWholeView) {
    // The window is 90x60 and the picture 96x64, both 3:2, so aspect fill crops nothing and the
    // sampled box lands on the skin half.
    auto window = std::make_shared<ui::Window>(ui::Rect{0, 0, 90, 60});
    auto v = std::make_shared<FilterPreview>();
    window->addSubview(v);
    v->setFrame(window->bounds());
    v->setImagePath("skin");
    ASSERT_TRUE(settle(*v));
    auto frame = ui::Compositor().render(*window);
    ASSERT_TRUE(frame);
    // Left half skin, right half sky over foliage, as in the picture (same aspect ratio).
    const auto picture = shown(*v);
    const Rgb a = meanColour(*frame, 0.05, 0.2, 0.4, 0.8), b = meanColour(picture, 0.05, 0.2, 0.4, 0.8);
    // A tolerance of 4 allows for resampling from 96x64 down to 90x60 in the compositor.
    EXPECT_NEAR(a.r, b.r, 4);
    EXPECT_NEAR(a.g, b.g, 4);
    EXPECT_NEAR(a.b, b.b, 4);
}

}  // namespace
}  // namespace orvo
