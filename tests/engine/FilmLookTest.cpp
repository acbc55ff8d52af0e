// The film-look chain: the numbers each run works out (decoder settings and stage values), what
// the default look does to a picture, the veils, the unstyled copy, failures as values, and
// runs that overlap each other and a stock switch.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "engine/FilterController.h"
#include "platform/foundation/Log.h"

using namespace enginetest;
using namespace orvo;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::image::Rect;
using platform::raw::RawFilter;

namespace {

// Starts from a copy of the default settings, so the shared defaults stay untouched and each test
// states only the keys that differ from them.
Dict look(std::initializer_list<std::pair<const char*, platform::foundation::Value>> entries) {
    Dict d = defaultFilterSettings().copy();
    for (const auto& [k, v] : entries) d.set(k, v);
    return d;
}

// The baseline parameters for most runs. The decode table below expects a JPEG source to plan with
// k 0 and softening on; every other field keeps its default.
FilmLookParameters jpegParameters() {
    FilmLookParameters p;
    p.name = "test";
    p.sourceFormat = "JPEG";
    return p;
}

// ---- the decode plan ----

struct DecodeCase {
    // One row of the decode table: the inputs (native size, target width, optional preview scale,
    // source format, dynamic range), then the decoder values and plan flags the row expects.
    const char* what;
    platform::raw::Size native;
    float targetWidth;
    std::optional<float> scale;
    const char* sourceFormat;
    float dynamicRange;
    float scaleFactor, sharpness, localToneMap;
    bool raised, flatten, soften;
};

// The expected scale factor is the target width over the native width, times the preview scale
// when one is given. For example, 4032 / 6048 = 2/3, 1500 / 3000 = 0.5 and 0.25 × 4032 / 8064 =
// 0.125. A target of 0 is expected to behave as 4032.
TEST(FilmLookPlan, DecoderSettingsFollowSizeFormatAndDynamicRange) {
    // sharpness 0.2 in the look, rawSharpen 1.0: 1.2 before any raise.
    const DecodeCase cases[] = {
        {"6048 wide to 4032", {6048, 4536}, 4032, {}, "JPEG", 1.0f, 2.0f / 3, 1.7f, 1.0f, true, true, true},
        {"4032 wide at 4032", {4032, 3024}, 4032, {}, "JPEG", 1.0f, 1, 1.2f, 1.0f, false, false, true},
        {"ProRAW at 4032 is flattened", {4032, 3024}, 4032, {}, "ProRAW", 1.0f, 1, 1.2f, 1.0f, false, true, false},
        {"smaller than 4032 needs no raise", {3000, 2000}, 1500, {}, "JPEG", 1.0f, 0.5f, 1.2f, 1.0f, false, true, true},
        {"preview scale on a small picture",
         {4032, 3024},
         4032,
         0.25f,
         "jpg",
         1.0f,
         0.25f,
         1.2f,
         1.0f,
         false,
         false,
         true},
        {"preview scale times the ratio", {8064, 6048}, 4032, 0.25f, "jpg", 1.0f, 0.125f, 1.7f, 1.0f, true, true, true},
        {"dynamic range 1.5 caps the local tone map",
         {4032, 3024},
         4032,
         {},
         "JPEG",
         1.5f,
         1,
         1.2f,
         1.0f,
         false,
         false,
         true},
        {"dynamic range 0.7", {4032, 3024}, 4032, {}, "JPEG", 0.7f, 1, 1.2f, 0.7f, false, false, true},
        {"no target counts as 4032", {6048, 4536}, 0, {}, "JPEG", 1.0f, 2.0f / 3, 1.7f, 1.0f, true, true, true},
    };
    // Sharpness 0.2 plus rawSharpen 1.0 gives the 1.2 in each row. Rows whose native width exceeds
    // 4032 expect 1.7, which is 0.5 more, and also set sharpnessRaised. The postExposure of 0.5
    // reappears below as the decoder exposure.
    const Dict settings = look({{"sharpness", 0.2}, {"postExposure", 0.5}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FilmLookParameters p = jpegParameters();
        p.targetWidth = c.targetWidth;
        p.scale = c.scale;
        p.sourceFormat = c.sourceFormat;
        p.dynamicRange = c.dynamicRange;
        p.rawSharpen = 1.0f;
        p.edrBase = 1.0f;
        const auto plan = planFilmLookDecode(settings, p, c.native, {});
        EXPECT_FLOAT_EQ(plan.decoder.scaleFactor, c.scaleFactor);
        EXPECT_FLOAT_EQ(plan.decoder.sharpnessAmount, c.sharpness);
        // The local tone map follows the dynamic range (0.7 gives 0.7) but stays at 1.0 for 1.5,
        // so the rows show a cap at 1.
        EXPECT_FLOAT_EQ(plan.decoder.localToneMapAmount, c.localToneMap);
        EXPECT_EQ(plan.sharpnessRaised, c.raised);
        // Across the rows, flatten holds whenever the target width is below the native width or
        // the source is ProRAW; a preview scale alone does not set it. Soften holds for every
        // source except ProRAW.
        EXPECT_EQ(plan.flatten, c.flatten);
        EXPECT_EQ(plan.soften, c.soften);
        // k is expected to be 0.05 for the exact format string "ProRAW" and 0 for every other row.
        EXPECT_FLOAT_EQ(plan.k, std::string(c.sourceFormat) == "ProRAW" ? 0.05f : 0.0f);
        // The fixed part of the decode.
        EXPECT_FLOAT_EQ(plan.decoder.exposure, 0.5f);
        // These values are expected to be the same in every row, whatever the size, format or
        // dynamic range: negative noise reduction, zero contrast, fixed boost, detail and range
        // amounts.
        EXPECT_FLOAT_EQ(plan.decoder.colorNoiseReductionAmount, -0.5f);
        EXPECT_FLOAT_EQ(plan.decoder.luminanceNoiseReductionAmount, -0.5f);
        EXPECT_FLOAT_EQ(plan.decoder.moireReductionAmount, 0.2f);
        EXPECT_TRUE(plan.decoder.gamutMappingEnabled);
        EXPECT_FLOAT_EQ(plan.decoder.boostAmount, 1.0f);
        EXPECT_FLOAT_EQ(plan.decoder.boostShadowAmount, 2.0f);
        EXPECT_FLOAT_EQ(plan.decoder.extendedDynamicRangeAmount, 0.8f);
        EXPECT_FLOAT_EQ(plan.decoder.detailAmount, 2.0f);
        EXPECT_FLOAT_EQ(plan.decoder.contrastAmount, 0.0f);
    }
}

// ---- the stage plan ----

TEST(FilmLookPlan, DefaultLookLeavesOnlyTheCube) {
    const auto p = jpegParameters();
    const auto decode = planFilmLookDecode(defaultFilterSettings(), p, {4032, 3024}, {});
    // Scale data is 1.0 and the stock is named "stock", which is not a monochrome name, so no hue
    // or mono stage can be planned.
    const auto s = planFilmLookStages(defaultFilterSettings(), p, decode, 1.0, "stock");
    // With the default look each optional stage is empty, each multiplier is 1 and each strength
    // is 0, so the film cube at strength 1 is the only change.
    EXPECT_FALSE(s.highlightShadow);
    EXPECT_FALSE(s.whiteBalance);
    EXPECT_EQ(s.contrast, 1);
    EXPECT_EQ(s.saturation, 1);
    EXPECT_FALSE(s.negativeSharpnessBlur);
    EXPECT_EQ(s.chromaticAberrationRadius, 0);
    EXPECT_FALSE(s.bloom);
    EXPECT_EQ(s.halationStrength, 0);
    EXPECT_EQ(s.grainStrength, 0);
    EXPECT_FALSE(s.monochrome);
    EXPECT_FALSE(s.hue);
    EXPECT_FALSE(s.monoSaturation);
    EXPECT_EQ(s.filmStrength, 1);
    EXPECT_FALSE(s.toneCurve);
    EXPECT_FALSE(s.fadeOpacity);
    EXPECT_FALSE(s.muteOpacity);
}

TEST(FilmLookPlan, StageValuesFromTheLook) {
    const auto p = jpegParameters();
    // Plans the decode and then the stages for a 4032 × 3024 picture. The default scaleData of 0.5
    // halves each size-dependent value, which the worked numbers below rely on.
    auto plan = [&](const Dict& settings, const FilmLookParameters& params = jpegParameters(),
                    const std::string& stock = "stock", double scaleData = 0.5) {
        const auto decode = planFilmLookDecode(settings, params, {4032, 3024}, {});
        return planFilmLookStages(settings, params, decode, scaleData, stock);
    };

    FilmLookParameters proRaw = p;
    proRaw.sourceFormat = "ProRAW";
    // ProRAW raises contrast and saturation to 1.05, the same 0.05 the decode plan reports as k
    // for ProRAW; a JPEG source keeps 1.
    EXPECT_NEAR(plan(defaultFilterSettings(), proRaw).contrast, 1.05, 1e-6);
    EXPECT_NEAR(plan(defaultFilterSettings(), proRaw).saturation, 1.05, 1e-6);
    EXPECT_EQ(plan(defaultFilterSettings()).contrast, 1);

    // A non-zero temp or tint switches white balance on; a temp of -500 is expected to give the
    // neutral 6000, 0.
    const auto cool = plan(look({{"temp", -500}}));
    EXPECT_TRUE(cool.whiteBalance);
    EXPECT_EQ(cool.whiteBalanceNeutral, (std::array<double, 2>{6000, 0}));
    EXPECT_TRUE(plan(look({{"tint", 3}})).whiteBalance);

    auto expectCurve = [](const std::optional<std::array<double, 5>>& got, std::array<double, 5> want) {
        ASSERT_TRUE(got);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR((*got)[i], want[i], 1e-6) << "point " << i;
    };
    // One non-zero shadow, midpoint or highlight amount is enough to plan the five-point curve,
    // and the end points stay at 0 and 1.
    expectCurve(plan(look({{"shadowsAmount", 0.1}})).toneCurve, {0, 0.35, 0.5, 0.75, 1});
    expectCurve(plan(look({{"midpointAmount", 0.1}, {"highlightsAmount", -0.1}})).toneCurve, {0, 0.3, 0.6, 0.7, 1});
    // A fade of 0.8 is expected to reach full opacity, so the opacity is not the amount itself; a
    // mute of 1 maps to opacity 1.
    EXPECT_NEAR(*plan(look({{"fadeAmount", 0.8}})).fadeOpacity, 1.0, 1e-6);
    EXPECT_DOUBLE_EQ(*plan(look({{"muteAmount", 1}})).muteOpacity, 1.0);

    // Negative sharpness softens only together with grain.
    EXPECT_FALSE(plan(look({{"sharpness", -0.5}})).negativeSharpnessBlur);
    // A sharpness of -0.5 with grain gives a blur of 5.0. Without grain the optional stays empty,
    // as the line above checks.
    EXPECT_DOUBLE_EQ(*plan(look({{"sharpness", -0.5}, {"grainStrength", 0.3}})).negativeSharpnessBlur, 5.0);

    // Size-dependent values follow scaleData (0.5 here); the gain-map glow takes the raw size.
    const auto sized = plan(look({{"chromaticAberrationStrength", 4},
                                  {"bloomIntensity", 0.6},
                                  {"bloomRadius", 10},
                                  {"halationStrength", 0.5},
                                  {"halationSize", 30}}));
    // Worked numbers: chromatic aberration 4 × 0.5 = 2, bloom radius 10 × 0.5 = 5 and halation
    // size 30 × 0.5 = 15. Bloom intensity is not size-dependent and stays 0.6.
    EXPECT_DOUBLE_EQ(sized.chromaticAberrationRadius, 2);
    ASSERT_TRUE(sized.bloom);
    EXPECT_DOUBLE_EQ(sized.bloom->intensity, 0.6f);
    EXPECT_DOUBLE_EQ(sized.bloom->radius, 5);
    EXPECT_FALSE(sized.gainMapHalation);
    EXPECT_DOUBLE_EQ(sized.halationSize, 15);
    // A gain map, even a default-constructed Image, together with a headroom of 2 switches
    // halation to the gain-map path. Its size is then the unscaled 30.
    FilmLookParameters hdr = p;
    hdr.gainMap = Image();
    hdr.headroom = 2.0f;
    const auto gain = plan(look({{"halationStrength", 0.5}, {"halationSize", 30}}), hdr);
    EXPECT_TRUE(gain.gainMapHalation);
    EXPECT_DOUBLE_EQ(gain.halationSize, 30);

    // Hue and the saturation finish belong to the monochrome stocks.
    const Dict hued = look({{"hue", 0.4}, {"saturation", 0.5}});
    // Only the exact names "noir" and "mono" count as monochrome. "Mono" and the empty name do
    // not, so the match is case-sensitive.
    for (const char* stock : {"noir", "mono"}) {
        const auto m = plan(hued, p, stock);
        EXPECT_TRUE(m.monochrome) << stock;
        EXPECT_DOUBLE_EQ(*m.hue, 0.4f) << stock;
        EXPECT_DOUBLE_EQ(*m.monoSaturation, 0.5) << stock;
    }
    for (const char* stock : {"stock", "Mono", ""}) {
        const auto c = plan(hued, p, stock);
        EXPECT_FALSE(c.monochrome) << stock;
        EXPECT_FALSE(c.hue) << stock;
    }
    // The skin-tone cube is planned only when it is asked for, and only for a colour stock; "noir"
    // drops it.
    FilmLookParameters skin = p;
    skin.useSkinToneCube = true;
    EXPECT_TRUE(plan(defaultFilterSettings(), skin, "stock").skinToneCube);
    EXPECT_FALSE(plan(defaultFilterSettings(), skin, "noir").skinToneCube);

    FilmLookParameters wide = p;
    // A dynamic range of 1.5 plans the highlight/shadow stage at 0.5 for each, while the decode
    // plan caps the local tone map at 1.
    wide.dynamicRange = 1.5f;
    const auto hs = plan(defaultFilterSettings(), wide).highlightShadow;
    ASSERT_TRUE(hs);
    EXPECT_DOUBLE_EQ(hs->highlight, 0.5);
    EXPECT_DOUBLE_EQ(hs->shadow, 0.5);
}

// ---- whole runs ----

// A small picture with colour and edges, and a throw-away bundle holding stocks.
class FilmLookRun : public ::testing::Test {
protected:
    // The input picture's size. Renders crop to this rectangle, and 24 × 16 is half of it.
    static constexpr int kW = 48, kH = 32;

    // Every fixture gets its own bundle, and the stocks are 512 × 512 cube images. The input is a
    // 48 × 32 gradient with red x·5 (at most 235) and green y·7 (at most 217). A 4 × 4
    // checkerboard of blue 200 and 60 gives it edges.
    void SetUp() override {
        bundle_.addPNG("skinTones", clearSkinTones());
        // Warm shifts each red level up by 8, capped at 63, and halves the blue level, so it
        // visibly changes most colours. Red and blue each map every colour to one constant.
        bundle_.addPNG("warm", stockImage([](int r, int g, int b) {
                           return RGBA{levelByte(std::min(63, r + 8)), levelByte(g), levelByte(b / 2), 255};
                       }));
        bundle_.addPNG("red", constantStock({220, 40, 30, 255}));
        bundle_.addPNG("blue", constantStock({30, 40, 220, 255}));
        bundle_.addPNG("mono", identityStock());
        bundle_.addPNG("input", rgba8(kW, kH, [](int x, int y) {
                           return RGBA{std::uint8_t(x * 5), std::uint8_t(y * 7),
                                       std::uint8_t((x / 4 + y / 4) % 2 ? 200 : 60), 255};
                       }));
    }

    // Opens input.png through the raw decoder. A failure is recorded as a test failure and yields
    // nullptr.
    std::shared_ptr<RawFilter> decoder() const {
        auto raw = RawFilter::fromFile(bundle_.root() / "input.png");
        EXPECT_TRUE(raw) << (raw ? "" : raw.error().message());
        return raw ? *raw : nullptr;
    }

    // Uses a fresh decoder on each call, because a run writes the decoder's settings (see
    // RunConfiguresItsDecoderAndLogsTheScale). It then renders the 48 × 32 area.
    Bitmap run(FilterController& engine, const FilmLookParameters& p = jpegParameters()) const {
        auto raw = decoder();
        auto image = engine.applyFilmLook(*raw, p);
        EXPECT_TRUE(image) << (image ? "" : image.error().message);
        if (!image) return {};
        return renderPicture(engine, *image);
    }
    // Always renders the fixed 0, 0, 48 × 32 rectangle, so every result has the same size for
    // maxDifference.
    static Bitmap renderPicture(const FilterController& engine, const Image& image) {
        auto r = engine.filterContext().render(image, Rect{0, 0, kW, kH}, PixelFormat::RGBA8);
        EXPECT_TRUE(r);
        return r ? *r : Bitmap();
    }
    // The decoded picture softened as the chain softens a non-ProRAW source.
    Image softenedDecode(const FilterController& engine) const {
        auto raw = decoder();
        // Applies the default plan's decoder settings first, as the chain does, so the reference
        // starts from the same decoded picture.
        raw->settings() = planFilmLookDecode(defaultFilterSettings(), jpegParameters(), raw->nativeSize(), {}).decoder;
        const Image decoded = *raw->outputImage();
        // The first argument is 48 / 4032, the picture's width relative to 4032; 3.0 and 0.3 are
        // the values this reference expects the chain to use. The result is cropped back to the
        // picture so it lines up with run's output.
        return engine.softenImage(decoded, kW / 4032.0, 3.0, 0.3).cropped({0, 0, kW, kH});
    }

    // The largest per-component difference over all four channels. b must be at least as large as
    // a, since only a's size bounds the loops.
    static int maxDifference(const Bitmap& a, const Bitmap& b) {
        int worst = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    worst = std::max(worst, std::abs(int(pixel(a, x, y)[c]) - pixel(b, x, y)[c]));
        return worst;
    }
    // True when every component of every pixel is within tolerance of want; an empty bitmap counts
    // as uniform.
    static bool uniform(const Bitmap& b, RGBA want, int tolerance) {
        for (int y = 0; y < b.height(); ++y)
            for (int x = 0; x < b.width(); ++x)
                for (int c = 0; c < 4; ++c)
                    if (std::abs(int(pixel(b, x, y)[c]) - want[c]) > tolerance) return false;
        return true;
    }

    // A member, so the bundle and the main-bundle switch it makes last for the whole test body and
    // are undone afterwards.
    TestBundle bundle_;
};

TEST_F(FilmLookRun, DefaultLookIsSofteningAndTheCubeAlone) {
    FilterController engine;
    const Image softened = softenedDecode(engine);
    // Before any stock has loaded the cube stage passes the picture through.
    EXPECT_LE(maxDifference(run(engine), renderPicture(engine, softened)), 1);

    engine.updateFilterSettings(look({{"filmStock", "warm"}}));
    // The expected picture applies the warm cube filter to the same softened reference. A
    // tolerance of 1 allows for rounding between the two render paths.
    const Bitmap expected =
        renderPicture(engine, engine.applyFilter(engine.filmStockCubes()->colorCubeFilter.get(), softened));
    const Bitmap got = run(engine);
    EXPECT_LE(maxDifference(got, expected), 1);
    EXPECT_GT(maxDifference(got, renderPicture(engine, softened)), 10);  // and the cube did something
}

TEST_F(FilmLookRun, RunConfiguresItsDecoderAndLogsTheScale) {
    FilterController engine;
    DiagnosticCapture log;
    auto raw = decoder();
    FilmLookParameters p = jpegParameters();
    // A target of 24 against a native width of 48 should give a decoder scale of 0.5 and a 24 × 16
    // picture.
    p.targetWidth = kW / 2.0f;
    auto image = engine.applyFilmLook(*raw, p);
    ASSERT_TRUE(image);
    EXPECT_FLOAT_EQ(raw->settings().scaleFactor, 0.5f);
    EXPECT_FLOAT_EQ(raw->settings().detailAmount, 2.0f);
    EXPECT_EQ(image->extent(), (Rect{0, 0, kW / 2, kH / 2}));
    if (diagnosticsEnabled()) {
        // The logged 0.00595238 is 24 / 4032, followed by the output width and height. The text is
        // checked only when diagnostics are enabled.
        EXPECT_TRUE(log.contains("Scale Data: 1 0.00595238 24 16")) << log.text();
    }
}

TEST_F(FilmLookRun, FadeWhitensAndMuteBlackens) {
    struct Case {
        const char* what;
        Dict settings;
        RGBA want;
    };
    // The tolerance is 0: fade 0.8 whitens fully and mute 1 blackens fully. With both at 1 the
    // expected result is black, so mute wins over fade.
    const Case cases[] = {{"fade 0.8", look({{"fadeAmount", 0.8}}), {255, 255, 255, 255}},
                          {"mute 1", look({{"muteAmount", 1}}), {0, 0, 0, 255}},
                          {"fade then mute", look({{"fadeAmount", 1}, {"muteAmount", 1}}), {0, 0, 0, 255}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh engine for each case, so no earlier look's state carries over.
        FilterController engine;
        engine.updateFilterSettings(c.settings);
        EXPECT_TRUE(uniform(run(engine), c.want, 0));
    }
}

TEST_F(FilmLookRun, HueTurnsOnlyMonochromeStocks) {
    // The same identity cube under a monochrome and a colour name: only the former takes hue.
    bundle_.addPNG("plain", identityStock());
    FilterController engine;
    engine.updateFilterSettings(look({{"filmStock", "plain"}}));
    const Bitmap colourBefore = run(engine);
    engine.updateFilterSettings(look({{"filmStock", "plain"}, {"hue", 1.5}}));
    // A hue of 1.5 must leave the colour-stock render identical (difference 0); under mono it must
    // change some component by more than 20.
    EXPECT_EQ(maxDifference(run(engine), colourBefore), 0);

    engine.updateFilterSettings(look({{"filmStock", "mono"}}));
    const Bitmap monoBefore = run(engine);
    engine.updateFilterSettings(look({{"filmStock", "mono"}, {"hue", 1.5}}));
    EXPECT_GT(maxDifference(run(engine), monoBefore), 20);
}

TEST_F(FilmLookRun, UnstyledCopyStopsAfterTheDecodeStagesWhateverTheLook) {
    FilterController engine;
    // Every heavy stage is turned on, so a difference from the softened decode would show if any
    // styled stage ran.
    engine.updateFilterSettings(look({{"filmStock", "red"},
                                      {"grainStrength", 1},
                                      {"halationStrength", 1},
                                      {"bloomIntensity", 1},
                                      {"bloomRadius", 20},
                                      {"fadeAmount", 0.5},
                                      {"temp", 800}}));
    FilmLookParameters p = jpegParameters();
    p.isOriginal = true;
    int angles = 0;
    // Counts how often the chain asks for a fringe angle; the comma expression increments the
    // counter and returns 0.5.
    AngleSource counting([&] { return ++angles, 0.5; });
    p.chromaticAberrationAngle = &counting;
    // With isOriginal the run must match the softened decode within 1 and must never ask for an
    // angle.
    EXPECT_LE(maxDifference(run(engine, p), renderPicture(engine, softenedDecode(engine))), 1);
    EXPECT_EQ(angles, 0);
    // A styled run draws one fringe direction per run.
    p.isOriginal = false;
    run(engine, p);
    run(engine, p);
    EXPECT_EQ(angles, 2);
}

// Damaged files the decoder opens but cannot decode end the run with an error value.
TEST_F(FilmLookRun, UndecodablePicturesAreErrorValues) {
    // The folder comes from the build's ORVO_SHARED_DIR; when it is absent the test is skipped
    // rather than failed.
    const std::filesystem::path corrupt = std::string(ORVO_SHARED_DIR) + "/testdata/corrupt";
    if (!std::filesystem::is_directory(corrupt)) GTEST_SKIP() << "no " << corrupt;
    FilterController engine;
    int opened = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corrupt)) {
        auto raw = RawFilter::fromFile(entry.path());
        // Files the decoder refuses when opening are outside this test.
        if (!raw) continue;
        auto image = engine.applyFilmLook(**raw, jpegParameters());
        if (image) continue;  // some damage is past what the picture needs
        // opened counts only runs that failed, and each must fail with noDecodedImage and a
        // non-empty message.
        ++opened;
        EXPECT_EQ(image.error().code, FilmLookErrorCode::noDecodedImage) << entry.path();
        EXPECT_FALSE(image.error().message.empty());
    }
    // Reported as skipped, not passed, when no file reached a decode failure, since nothing was
    // checked.
    if (opened == 0) GTEST_SKIP() << "every damaged file was refused up front";
}

// A portrait photo's depth steers the blur only with an aperture; the chain wraps the effect's
// render and goes on from it.
TEST_F(FilmLookRun, DepthBlurOnlyWithDepthAndAperture) {
    // The edge smoothing of the disparity runs from the built kernel library.
    const auto library = platform::foundation::executableDirectory() / "bundle" / "default.metallib";
    if (!std::filesystem::exists(library)) GTEST_SKIP() << "no " << library;
    // Copied into the test bundle's root, which is the main bundle while the fixture lives, so the
    // engine can load the kernels from there.
    std::filesystem::copy_file(library, bundle_.root() / "default.metallib");
    FilterController engine;
    platform::capture::CapturePhoto photo;
    // Near on the left (in focus at the focus point), far on the right.
    auto depth = platform::imageio::DepthData::allocate(24, 16, platform::imageio::DepthDataType::Disparity);
    ASSERT_TRUE(depth);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) depth->row(y)[x] = x < 12 ? 1.0f : 0.1f;
    photo.depthData = *depth;
    FilmLookParameters p = jpegParameters();
    p.photo = &photo;
    p.focusX = p.focusY = 0.2;
    const Bitmap sharp = run(engine, p);
    // Depth data without an aperture must render identically to a run with no photo at all.
    EXPECT_EQ(maxDifference(sharp, run(engine)), 0);  // no aperture: no depth stage
    p.aperture = 1.8f;
    EXPECT_GT(maxDifference(run(engine, p), sharp), 4);
}

// Two runs at once on one engine while the owner keeps switching between two looks: every
// picture is wholly one look (red, or blue under a half mute), never the stock of one with the
// settings of the other.
TEST_F(FilmLookRun, OverlappingRunsAndAStockSwitchDoNotMixLooks) {
    FilterController engine;
    const Dict red = look({{"filmStock", "red"}});
    const Dict blueMuted = look({{"filmStock", "blue"}, {"muteAmount", 0.5}});
    engine.updateFilterSettings(red);
    // Both reference pictures are single colours because the stocks are constant. Pixel 3, 3 is
    // sampled, and the whole picture is checked against it within 1.
    const Bitmap redPicture = run(engine);
    engine.updateFilterSettings(blueMuted);
    const Bitmap bluePicture = run(engine);
    const RGBA redColour = pixel(redPicture, 3, 3), blueColour = pixel(bluePicture, 3, 3);
    ASSERT_TRUE(uniform(redPicture, redColour, 1));
    ASSERT_TRUE(uniform(bluePicture, blueColour, 1));

    std::atomic<bool> done{false};
    std::atomic<int> runs{0}, mixed{0};
    auto renderLoop = [&] {
        // Each thread keeps rendering until the switching is done and at least six runs have
        // finished across both threads, so checks happen even if the switches finish first.
        while (!done.load() || runs.load() < 6) {
            const Bitmap b = run(engine);
            // A picture counts as mixed only if it matches neither reference, for example the blue
            // stock without its half mute.
            if (!uniform(b, redColour, 1) && !uniform(b, blueColour, 1)) ++mixed;
            ++runs;
        }
    };
    std::thread a(renderLoop), b(renderLoop);
    // Forty alternating switches, starting with blueMuted at i = 0 and ending with red at i = 39,
    // while both threads run.
    for (int i = 0; i < 40; ++i) engine.updateFilterSettings(i % 2 ? red : blueMuted);
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
