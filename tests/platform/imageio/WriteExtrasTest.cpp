// What destinations write beside the pixels: the phone maker note from "{MakerApple}",
// HEIF auxiliary images (gain map, depth with its range) and the EXIF of TIFF and DNG.
#include <gtest/gtest.h>

#include "Internal.h"
#include "TestImages.h"
#include "platform/imageio/DepthData.h"

namespace {

using namespace imageio_test;
using platform::foundation::Dict;

// Every image is an 80 by 64 photoLike bitmap. The auxiliary images are added after it and before
// finalize, which is the order the destination accepts.
Bytes encodeWith(std::string_view type, const Dict& properties, const std::vector<AuxiliaryData>& aux = {}) {
    auto d = ImageDestination::toData(type);
    EXPECT_TRUE(d);
    EXPECT_TRUE(d->addImage(photoLike(80, 64), properties));
    for (const auto& a : aux) EXPECT_TRUE(d->addAuxiliaryData(a));
    auto s = d->finalize();
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return d->takeData();
}

// Fills a horizontal ramp from 0 at x = 0 to 255 at the last column; for w = 64, x = 63 gives
// 63·255/63 = 255. w must exceed 1 because of the division by w − 1.
AuxiliaryData greyMap(AuxiliaryType type, int w, int h, Dict metadata) {
    AuxiliaryData a;
    a.type = type;
    a.data.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a.data[std::size_t(y * w + x)] = std::uint8_t(x * 255 / (w - 1));
    a.description = Dict{{"Width", w}, {"Height", h}, {"BytesPerRow", w}};
    a.metadata = std::move(metadata);
    return a;
}

TEST(ImageIOMakerNoteWriter, NumbersAndTextsReadBack) {
    // Four keys fit a tag number. "name" is not a number, and 70000 exceeds the 16-bit range of a
    // tag, so both are left out.
    const Dict values{{"33", 1.0518}, {"48", -0.0041}, {"1", 14}, {"8", "phone"}, {"name", 3}, {"70000", 1}};
    auto note = makeAppleMakerNote(values);
    ASSERT_TRUE(note);
    auto back = parseAppleMakerNote(note->data(), note->size());
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->get("33").number().value_or(0), 1.0518, 1e-6);
    EXPECT_NEAR(back->get("48").number().value_or(0), -0.0041, 1e-6);
    EXPECT_EQ(back->get("1").integer(), 14);
    EXPECT_EQ(back->get("8"), platform::foundation::Value("phone"));
    EXPECT_EQ(back->size(), 4u);  // keys that are not tag numbers are left out
    // A dictionary with no usable key yields no note at all, rather than an empty one.
    EXPECT_FALSE(makeAppleMakerNote(Dict{{"name", 1}}));

    // Through a destination: a new bitmap's "{MakerApple}" becomes its maker note.
    for (auto type : {types::jpeg, types::heic}) {
        const Bytes file = encodeWith(type, Dict{{keys::makerApple, Dict{{"33", 0.5}, {"48", 0.02}}}});
        auto p = ImageSource::fromData(file)->properties(0);
        ASSERT_TRUE(p && p->contains(keys::makerApple)) << type;
        EXPECT_NEAR(p->get(keys::makerApple).dict()->get("48").number().value_or(0), 0.02, 1e-9) << type;
    }
}

TEST(ImageIOAuxiliaryWriter, DepthRangeAndGainMapMetadataReadBack) {
    struct Range {
        AuxiliaryType type;
        double lo, hi;
    };
    // The ranges include one starting at 0, a very narrow one and a wide depth range; tolerances
    // scale with hi, so 1e-6·hi allows 0.0003 for the 300 case.
    for (const Range r : {Range{AuxiliaryType::Disparity, 0.25, 1.25}, Range{AuxiliaryType::Disparity, 0.0, 1.0},
                          Range{AuxiliaryType::Disparity, 0.001, 0.002}, Range{AuxiliaryType::Depth, 0.3, 300.0}}) {
        const bool disparity = r.type == AuxiliaryType::Disparity;
        const Dict range = disparity ? Dict{{"DMin", r.lo}, {"DMax", r.hi}} : Dict{{"ZNear", r.lo}, {"ZFar", r.hi}};
        const Bytes file = encodeWith(types::heic, {},
                                      {greyMap(AuxiliaryType::HDRGainMap, 64, 64, Dict{{"HDRGainMapVersion", 131072}}),
                                       greyMap(r.type, 96, 64, range)});
        auto source = ImageSource::fromData(file);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->count(), 1u);
        auto depth = source->auxiliaryData(0, r.type);
        ASSERT_TRUE(depth && *depth) << r.lo;
        EXPECT_EQ((*depth)->description.get("Width").integer(), 96);
        const Dict& m = (*depth)->metadata;
        EXPECT_NEAR(m.get(disparity ? "DMin" : "ZNear").number().value_or(-1), r.lo, 1e-6 * r.hi) << r.lo;
        EXPECT_NEAR(m.get(disparity ? "DMax" : "ZFar").number().value_or(-1), r.hi, 1e-6 * r.hi) << r.hi;
        auto data = DepthData::fromAuxiliaryData(**depth);
        ASSERT_TRUE(data);
        // x = 95 is the last column of the 96-wide ramp, so its 255 sample must map to hi within
        // 1%.
        EXPECT_NEAR(data->at(95, 10), r.hi, 0.01 * r.hi);  // the brightest samples stand for the top
        auto gain = source->auxiliaryData(0, AuxiliaryType::HDRGainMap);
        ASSERT_TRUE(gain && *gain);
        EXPECT_EQ((*gain)->metadata.get("HDRGainMapVersion").integer(), 131072);
        // Row 10, column 63 is the ramp's last sample; it should stay near 255 after encoding,
        // within 4.
        EXPECT_NEAR((*gain)->data[10 * 64 + 63], 255, 4);
    }
}

TEST(ImageIOAuxiliaryWriter, RefusesWhatCannotBeWritten) {
    const AuxiliaryData gain = greyMap(AuxiliaryType::HDRGainMap, 64, 64, {});
    EXPECT_FALSE(ImageDestination::toData(types::jpeg)->addAuxiliaryData(gain));
    auto heic = ImageDestination::toData(types::heic);
    EXPECT_TRUE(heic->addAuxiliaryData(gain));
    EXPECT_FALSE(heic->addAuxiliaryData(gain));  // one of each type
    AuxiliaryData cut = greyMap(AuxiliaryType::Disparity, 64, 64, {});
    // 100 bytes instead of the 64 × 64 = 4096 the description promises, so the image is refused.
    cut.data.resize(100);
    EXPECT_FALSE(heic->addAuxiliaryData(cut));
    // Auxiliary images go with a new bitmap, not with a file kept as it is.
    auto source = ImageSource::fromData(encodeWith(types::heic, {}));
    // heic already holds a gain map from above, so finalize must fail once an image is added from
    // a kept source.
    ASSERT_TRUE(heic->addImageFromSource(*source, 0));
    EXPECT_FALSE(heic->finalize());
}

TEST(ImageIOTiffWriter, AddedImagesKeepTheirExif) {
    const Dict exif{{"ISOSpeedRatings", 640}, {"ExposureTime", 0.02}, {"FNumber", 1.78}, {"LensModel", "phone lens"},
                    {"DateTimeOriginal", "2026:03:14 09:26:53"}, {"ExposureBiasValue", -0.5}};
    for (auto type : {types::tiff, types::dng}) {
        // TIFF and DNG destinations must write the EXIF block and the orientation for a new
        // bitmap, with rationals read back within 1e-6.
        const Bytes file = encodeWith(type, Dict{{keys::exif, exif}, {keys::orientation, 8}});
        auto p = ImageSource::fromData(file)->properties(0);
        ASSERT_TRUE(p) << type;
        const Dict e = p->get(keys::exif).dict().value_or(Dict{});
        EXPECT_EQ(e.get("ISOSpeedRatings").integer(), 640) << type;
        EXPECT_NEAR(e.get("ExposureTime").number().value_or(0), 0.02, 1e-6) << type;
        EXPECT_NEAR(e.get("FNumber").number().value_or(0), 1.78, 1e-6) << type;
        EXPECT_NEAR(e.get("ExposureBiasValue").number().value_or(0), -0.5, 1e-6) << type;
        EXPECT_EQ(e.get("LensModel"), platform::foundation::Value("phone lens")) << type;
        EXPECT_EQ(e.get("DateTimeOriginal"), platform::foundation::Value("2026:03:14 09:26:53")) << type;
        EXPECT_EQ(p->get(keys::orientation).integer(), 8) << type;
    }
}

}  // namespace
