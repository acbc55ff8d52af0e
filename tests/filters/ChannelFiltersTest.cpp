/*
 * Exercises the orvo filters (per-channel tone curve, per-channel brightness and contrast, channel
 * compositing, chromatic aberration and edge smoothing) through their setters and the generic
 * setValue. Rendered pixels are compared with worked values within tolerances. Further tests cover
 * default and reset values, how unknown keys and wrong kinds of value are handled, the attribute
 * dictionaries, construction from archives and independent clones. Log checks compare against
 * diagnosticsEnabled(), so they pass whether or not diagnostics are built in.
 */
#include <gtest/gtest.h>

#include <memory>

#include "FilterTestSupport.h"
#include "filters/ChromaticAberration.h"
#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "filters/FilterAttributes.h"
#include "filters/RGBChannelBrightnessAndContrast.h"
#include "filters/RGBChannelCompositing.h"
#include "filters/RGBChannelToneCurve.h"
#include "platform/foundation/Log.h"

namespace {

using namespace filtertest;
using orvo::ImageFilter;
using platform::foundation::DiagnosticCapture;
using platform::foundation::diagnosticsEnabled;
using platform::foundation::Dict;
using platform::foundation::Value;
using platform::image::FilterValue;
using platform::image::Vector;

// Colours in range, one pixel semi-transparent (premultiplied: 0.5 alpha).
Image sampleImage() {
    // A 3 by 2 image; for example x = 1, y = 0 gives (0.4, 0.8, 0.35, 1), and only (2, 1) is half
    // transparent.
    return makeImage(3, 2, [](int x, int y) {
        if (x == 2 && y == 1) return Px{0.3f, 0.1f, 0.2f, 0.5f};
        return Px{0.1f + 0.3f * float(x), 0.8f - 0.2f * float(y), 0.25f + 0.1f * float(x + y), 1.0f};
    });
}

// The per-channel filters with their defaults give the input's (premultiplied) colours, opaque.
TEST(ChannelFilters, DefaultsGiveInputColoursWithAlphaOne) {
    const Image in = sampleImage();
    // Rendering the input itself gives the reference colours the filtered output is held to.
    const Bitmap src = render(in);
    std::vector<std::unique_ptr<ImageFilter>> filters;
    filters.push_back(std::make_unique<orvo::RGBChannelToneCurve>());
    filters.push_back(std::make_unique<orvo::RGBChannelBrightnessAndContrast>());
    for (auto& f : filters) {
        SCOPED_TRACE(f->name());
        f->setValue("inputImage", in);
        auto out = f->outputImage();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->extent(), in.extent());
        const Bitmap b = render(*out);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // Colours must match within 2e-3, but alpha must be exactly 1, even at the
                // half-transparent pixel, so the output keeps premultiplied colours and forces
                // opacity.
                const Px s = at(src, x, y), o = at(b, x, y);
                EXPECT_NEAR(o.r, s.r, 2e-3);
                EXPECT_NEAR(o.g, s.g, 2e-3);
                EXPECT_NEAR(o.b, s.b, 2e-3);
                EXPECT_EQ(o.a, 1.0f);
            }
    }
}

TEST(ChannelFilters, EachChannelFollowsOnlyItsOwnSetting) {
    const Image in = uniformImage(2, 2, {0.4f, 0.4f, 0.4f, 1});
    orvo::RGBChannelBrightnessAndContrast bc;
    bc.setValue("inputImage", in);
    // Green brightness is additive here: 0.4 + 0.1 gives 0.5 in green only, and the value set
    // through setValue is read back by the getter.
    bc.setValue("inputGreenBrightness", 0.1);
    EXPECT_EQ(bc.inputGreenBrightness(), 0.1);
    Px p = at(render(*bc.outputImage()), 1, 1);
    EXPECT_NEAR(p.r, 0.4f, 1e-5);
    EXPECT_NEAR(p.g, 0.5f, 1e-5);
    EXPECT_NEAR(p.b, 0.4f, 1e-5);

    orvo::RGBChannelToneCurve tc;
    tc.setInputImage(in);
    // All five blue y values at zero flatten the blue curve, so blue goes to 0 while red and green
    // stay at 0.4 within the curve's tolerance.
    tc.setInputBlueYvalues(Vector{0, 0, 0, 0, 0});
    p = at(render(*tc.outputImage()), 0, 0);
    EXPECT_NEAR(p.r, 0.4f, 2e-3);
    EXPECT_NEAR(p.g, 0.4f, 2e-3);
    EXPECT_NEAR(p.b, 0.0f, 1e-6);
}

// A curve vector short of five values reads the identity's points for the missing ones.
TEST(ChannelFilters, ShortToneCurveVectorReadsIdentityForMissingPoints) {
    orvo::RGBChannelToneCurve tc;
    // Curves work on square roots of the working values: 0.0625 sits at x = 0.25.
    tc.setInputImage(uniformImage(1, 1, {0.0625f, 0.0625f, 0.0625f, 1}));
    DiagnosticCapture log;
    tc.setValue("inputRedYvalues", Vector{0, 0.5});  // (0.25, 0.5), then the identity's points
    // An empty vector takes every point from the identity, so green stays at 0.0625.
    tc.setValue("inputGreenXvalues", Vector{});
    // The short-vector message is logged only when diagnostics are enabled, and either way the
    // value is still taken.
    EXPECT_EQ(log.contains("inputRedYvalues has 2 values"), diagnosticsEnabled());
    EXPECT_EQ(log.contains("inputGreenXvalues has 0 values"), diagnosticsEnabled());
    const Px p = at(render(*tc.outputImage()), 0, 0);
    // Red reads 0.5 at x = 0.25; squaring back gives 0.25.
    EXPECT_NEAR(p.r, 0.25f, 2e-3);
    EXPECT_NEAR(p.g, 0.0625f, 2e-3);
}

TEST(ChannelFilters, SetDefaultsResetsValuesAndKeepsImage) {
    const Image in = uniformImage(1, 1, {0.2f, 0.2f, 0.2f, 1});
    orvo::RGBChannelToneCurve tc;
    tc.setInputImage(in);
    tc.setInputRedXvalues(Vector{0, 0.1, 0.2, 0.3, 1});
    // setDefaults must restore every curve to identityValues() but leave the input image in place.
    tc.setDefaults();
    EXPECT_EQ(tc.inputRedXvalues(), orvo::RGBChannelToneCurve::identityValues());
    ASSERT_TRUE(tc.inputImage());
    // Comparing nodes checks that the very same image is kept, not an equal copy.
    EXPECT_EQ(tc.inputImage()->node(), in.node());

    orvo::RGBChannelBrightnessAndContrast bc;
    bc.setInputImage(in);
    bc.setInputBlueContrast(3);
    bc.setInputRedBrightness(-0.5);
    bc.setDefaults();
    // The defaults are contrast 1 and brightness 0; for chromatic aberration they are angle 0 and
    // radius 2.
    EXPECT_EQ(bc.inputBlueContrast(), 1);
    EXPECT_EQ(bc.inputRedBrightness(), 0);
    EXPECT_TRUE(bc.inputImage());

    orvo::ChromaticAberration ca;
    ca.setInputImage(in);
    ca.setInputAngle(1);
    ca.setInputRadius(7);
    ca.setDefaults();
    EXPECT_EQ(ca.inputAngle(), 0);
    EXPECT_EQ(ca.inputRadius(), 2);
    EXPECT_TRUE(ca.inputImage());
}

TEST(ChannelCompositing, CoversTheUnionWithMissingChannelsZero) {
    // Red over (0,0)-(4,4), green over (2,0)-(6,4), blue over (0,2)-(2,4); y up.
    const Image red = uniformImage(4, 4, {0.7f, 0.6f, 0.5f, 1});
    const Image green =
        uniformImage(4, 4, {0.1f, 0.3f, 0.9f, 1}).transformed(platform::image::Affine::translation(2, 0));
    const Image blue =
        uniformImage(2, 2, {0.2f, 0.2f, 0.4f, 1}).transformed(platform::image::Affine::translation(0, 2));
    orvo::RGBChannelCompositing c;
    c.setValue("inputRedImage", red);
    c.setValue("inputGreenImage", green);
    c.setValue("inputBlueImage", blue);
    auto out = c.outputImage();
    ASSERT_TRUE(out);
    // The output covers the union of the three extents, 6 by 4.
    EXPECT_EQ(out->extent(), (Rect{0, 0, 6, 4}));
    const Bitmap b = render(*out);  // 6 × 4, row 0 is y = 3
    struct Case {
        int col, row;
        Px want;
    } cases[] = {
        {0, 0, {0.7f, 0, 0.4f, 1}},  // red and blue
        {1, 3, {0.7f, 0, 0, 1}},     // only red
        {3, 3, {0.7f, 0.3f, 0, 1}},  // red and green
        {5, 0, {0, 0.3f, 0, 1}},     // only green
    };
    // Each channel comes from its own image's matching channel (red 0.7, green 0.3, blue 0.4) and
    // is 0 where that image does not reach; for example column 0, row 0 (x = 0, y = 3) lies in red
    // and blue but left of green, giving (0.7, 0, 0.4).
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "col " << k.col << " row " << k.row);
        const Px p = at(b, k.col, k.row);
        EXPECT_NEAR(p.r, k.want.r, 1e-6);
        EXPECT_NEAR(p.g, k.want.g, 1e-6);
        EXPECT_NEAR(p.b, k.want.b, 1e-6);
        EXPECT_EQ(p.a, 1.0f);
    }
}

TEST(ChannelCompositing, MissingImageGivesNoneAndInputImageIsIgnoredSilently) {
    const Image img = uniformImage(2, 2, {0.5f, 0.5f, 0.5f, 1});
    orvo::RGBChannelCompositing c;
    // The kernel exists before any input is set.
    ASSERT_TRUE(c.rgbChannelCompositingKernel());
    c.setInputRedImage(img);
    c.setInputGreenImage(img);
    // With only two of the three images set there is no output.
    EXPECT_FALSE(c.outputImage());
    DiagnosticCapture log;
    // inputImage is not one of this filter's keys, yet nothing is logged, unlike the unknown keys
    // in the test below, and nothing is stored.
    c.setValue("inputImage", img);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(c.value("inputImage").isNone());
    EXPECT_FALSE(c.outputImage());
    // The third image is enough for an output; the ignored inputImage plays no part.
    c.setValue("inputBlueImage", img);
    EXPECT_TRUE(c.outputImage());
}

// Fresh instances of all five filters on each call, so one test's settings never leak into
// another.
std::vector<std::unique_ptr<ImageFilter>> allFilters() {
    std::vector<std::unique_ptr<ImageFilter>> f;
    f.push_back(std::make_unique<orvo::RGBChannelCompositing>());
    f.push_back(std::make_unique<orvo::RGBChannelToneCurve>());
    f.push_back(std::make_unique<orvo::RGBChannelBrightnessAndContrast>());
    f.push_back(std::make_unique<orvo::ChromaticAberration>());
    f.push_back(std::make_unique<orvo::EdgeSmooth>());
    return f;
}

TEST(OwnFilters, UnknownKeyChangesNothingAndIsLogged) {
    for (auto& f : allFilters()) {
        SCOPED_TRACE(f->name());
        DiagnosticCapture log;
        f->setValue("inputredbrightness", 5.0);  // keys are case-sensitive
        f->setValue("inputBogus", Vector{1, 2});
        // The logged line ends with a newline, and the check matches it in full.
        EXPECT_EQ(log.contains("Invalid key: inputredbrightness\n"), diagnosticsEnabled());
        EXPECT_EQ(log.contains("Invalid key: inputBogus\n"), diagnosticsEnabled());
        EXPECT_TRUE(f->value("inputBogus").isNone());
    }
    orvo::RGBChannelBrightnessAndContrast bc;
    bc.setValue("inputredbrightness", 5.0);
    // The wrong-case key must not reach the real red brightness, which stays 0.
    EXPECT_EQ(bc.inputRedBrightness(), 0);
}

// A value of the wrong kind on an image key clears that image; on a number or vector key it
// is refused and the value stays.
TEST(OwnFilters, WrongKindsOfValue) {
    const Image img = uniformImage(2, 2, {0.5f, 0.5f, 0.5f, 1});
    for (auto& f : allFilters()) {
        SCOPED_TRACE(f->name());
        // The compositing filter has no inputImage, so its red image stands in as the image key.
        const std::string key = f->name() == "RGBChannelCompositing" ? "inputRedImage" : "inputImage";
        f->setValue(key, img);
        EXPECT_FALSE(f->value(key).isNone());
        // A number on an image key clears the image instead of being refused, and with no image
        // there is no output.
        f->setValue(key, 3.0);
        EXPECT_TRUE(f->value(key).isNone());
        EXPECT_FALSE(f->outputImage());
    }
    orvo::ChromaticAberration ca;
    // A vector on a number key and an empty value on the angle are both refused, so radius 2 and
    // angle 0 stay.
    ca.setValue("inputRadius", Vector{1});
    ca.setValue("inputAngle", FilterValue{});
    EXPECT_EQ(ca.inputRadius(), 2);
    EXPECT_EQ(ca.inputAngle(), 0);
    orvo::RGBChannelToneCurve tc;
    // A number on a vector key is refused, and the identity curve stays.
    tc.setValue("inputBlueXvalues", 0.5);
    EXPECT_EQ(tc.inputBlueXvalues(), orvo::RGBChannelToneCurve::identityValues());
}

// Looks up one attribute of one input and gives an empty Value when that input has no dictionary.
Value attr(const Dict& d, const std::string& input, std::string_view key) {
    auto in = d.get(input).dict();
    return in ? in->get(key) : Value{};
}

TEST(OwnFilters, AttributesDescribeEveryInput) {
    using namespace orvo;
    const Dict comp = RGBChannelCompositing().attributes();
    const Dict tone = RGBChannelToneCurve().attributes();
    const Dict bc = RGBChannelBrightnessAndContrast().attributes();
    const Dict ca = ChromaticAberration().attributes();
    EXPECT_EQ(comp.get(kCIAttributeFilterDisplayName), Value("RGB Compositing"));
    EXPECT_EQ(tone.get(kCIAttributeFilterDisplayName), Value("RGB Tone Curve"));
    EXPECT_EQ(bc.get(kCIAttributeFilterDisplayName), Value("RGB Brightness And Contrast"));
    EXPECT_EQ(ca.get(kCIAttributeFilterDisplayName), Value("Chromatic Abberation"));

    struct Case {
        const Dict* dict;
        std::string input;
        std::string_view key;
        Value want;
    } cases[] = {
        {&comp, "inputGreenImage", kCIAttributeDisplayName, "Green Image"},
        {&comp, "inputBlueImage", kCIAttributeClass, "CIImage"},
        {&comp, "inputRedImage", kCIAttributeType, std::string(kCIAttributeTypeImage)},
        {&tone, "inputImage", kCIAttributeDisplayName, "Image"},
        {&tone, "inputGreenYvalues", kCIAttributeDisplayName, "Green 'y' values"},
        {&tone, "inputBlueXvalues", kCIAttributeDescription, "Blue tone curve 'x' values"},
        {&tone, "inputRedXvalues", kCIAttributeClass, "CIVector"},
        {&tone, "inputRedXvalues", kCIAttributeType, std::string(kCIAttributeTypeOffset)},
        {&tone, "inputRedYvalues", kCIAttributeDefault, platform::foundation::Array{0.0, 0.25, 0.5, 0.75, 1.0}},
        {&bc, "inputRedContrast", kCIAttributeDisplayName, "Red Contrast"},
        {&bc, "inputGreenContrast", kCIAttributeMin, 0.25},
        {&bc, "inputBlueContrast", kCIAttributeSliderMax, 4.0},
        {&bc, "inputBlueBrightness", kCIAttributeSliderMin, -1.0},
        {&bc, "inputGreenBrightness", kCIAttributeClass, "NSNumber"},
        {&bc, "inputRedBrightness", kCIAttributeType, std::string(kCIAttributeTypeScalar)},
        {&ca, "inputAngle", kCIAttributeSliderMax, 6.283185307179586},
        {&ca, "inputRadius", kCIAttributeDefault, 2.0},
        {&ca, "inputRadius", kCIAttributeSliderMax, 25.0},
        {&ca, "inputRadius", kCIAttributeMin, 0.0},
        {&ca, "inputImage", kCIAttributeDisplayName, "Image"},
    };
    // Each case names its input and attribute key in the trace so a failure points at the entry.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " " + std::string(c.key));
        EXPECT_EQ(attr(*c.dict, c.input, c.key), c.want);
    }
    // Every input carries the integer identity 0.
    for (const Dict* d : {&comp, &tone, &bc, &ca})
        for (const auto& [key, value] : d->entries()) {
            // Only inputs are dictionaries; entries such as the display name are skipped.
            if (!value.isDict()) continue;
            SCOPED_TRACE(key);
            const Value identity = value.dict()->get(kCIAttributeIdentity);
            EXPECT_EQ(identity.kind(), Value::Kind::Integer);
            EXPECT_EQ(identity.integer(), 0);
        }
    // These counts fix the number of entries, so an added or dropped one fails here.
    EXPECT_EQ(tone.size(), 8u);
    EXPECT_EQ(bc.size(), 8u);
}

// An archive (a Dict or its JSON) of inputs restores them; plain construction happens first.
TEST(OwnFilters, ConstructionFromArchive) {
    auto json =
        Value::fromJson(R"({"inputRedXvalues": [0, 0.2, 0.5, 0.8, 1], "inputBlueYvalues": [0, 0.3, 0.5, 0.7, 1]})");
    ASSERT_TRUE(json);
    // Keys present in the JSON are restored; the rest keep the values plain construction gives,
    // here the identity curve.
    const orvo::RGBChannelToneCurve tc(*json->dict());
    EXPECT_EQ(tc.inputRedXvalues(), (Vector{0, 0.2, 0.5, 0.8, 1}));
    EXPECT_EQ(tc.inputGreenXvalues(), orvo::RGBChannelToneCurve::identityValues());
    // Rebuilding from an archive and archiving again must give the same archive.
    EXPECT_EQ(orvo::RGBChannelToneCurve(tc.archived()).archived(), tc.archived());

    // The integer 2 is read as the number 2.0; unnamed channels keep contrast 1.
    const orvo::RGBChannelBrightnessAndContrast bc(Dict{{"inputGreenContrast", 2}, {"inputRedBrightness", 0.25}});
    EXPECT_EQ(bc.inputGreenContrast(), 2.0);
    EXPECT_EQ(bc.inputRedBrightness(), 0.25);
    EXPECT_EQ(bc.inputBlueContrast(), 1.0);

    DiagnosticCapture log;
    // An unknown key in the archive is logged like an unknown setValue, but the known keys are
    // still restored.
    const orvo::ChromaticAberration ca(Dict{{"inputAngle", 1.5}, {"inputStrength", 3}});
    EXPECT_EQ(ca.inputAngle(), 1.5);
    EXPECT_EQ(ca.inputRadius(), 2.0);
    EXPECT_EQ(log.contains("Invalid key: inputStrength"), diagnosticsEnabled());
    // An empty archive still gives a filter with its compositing kernel.
    EXPECT_TRUE(orvo::RGBChannelCompositing(Dict{}).rgbChannelCompositingKernel());
}

// The engine renders copies; a copy's owned compositing filter is its own.
TEST(OwnFilters, ClonesAreIndependent) {
    orvo::RGBChannelBrightnessAndContrast bc;
    bc.setInputImage(uniformImage(1, 1, {0.5f, 0.5f, 0.5f, 1}));
    // Setting red brightness on the copy must leave the original at 0.
    auto copy = bc.clone();
    copy->setValue("inputRedBrightness", 0.2);
    EXPECT_EQ(bc.inputRedBrightness(), 0);
    const Px a = at(render(*bc.outputImage()), 0, 0), b = at(render(*copy->outputImage()), 0, 0);
    EXPECT_NEAR(a.r, 0.5f, 1e-5);
    // Only the copy adds its brightness: 0.5 + 0.2 gives 0.7, while the original stays at 0.5.
    EXPECT_NEAR(b.r, 0.7f, 1e-5);
}

}  // namespace
