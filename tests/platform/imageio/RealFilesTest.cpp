// Real phone, camera and library files from the shared test data (never copied here).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

#include "TestImages.h"

using namespace imageio_test;
namespace fs = std::filesystem;

namespace {

// Root of the shared data; each test checks its own subfolder with REQUIRE_DATA before opening
// files.
const fs::path kData = fs::path(ORVO_SHARED_DIR) / "testdata";

// GTEST_SKIP returns from the test, so machines without the data skip rather than fail. The
// trailing static_assert(true) takes the caller's semicolon, so REQUIRE_DATA("x"); reads as a
// statement.
#define REQUIRE_DATA(sub)                                                                   \
    if (!fs::is_directory(kData / sub)) GTEST_SKIP() << "no shared test data at " << kData; \
    static_assert(true)

// Records a failure with the path and message, then throws so the current test ends there, since
// the callers need a real ImageSource to go on.
ImageSource open(const fs::path& p) {
    auto s = ImageSource::fromFile(p);
    EXPECT_TRUE(s.ok()) << p << ": " << (s ? "" : s.error().message());
    if (!s) throw std::runtime_error("cannot open " + p.string());
    return *s;
}

// Gives nullopt both when there is no maker dictionary and when the tag is missing or not a
// number.
std::optional<double> maker(const Dict& p, const char* tag) {
    auto m = p.get(keys::makerApple).dict();
    return m ? m->get(tag).number() : std::nullopt;
}

}  // namespace

TEST(ImageIORealFiles, PhoneHeicsGiveGainMapDepthMakerTagsAndExif) {
    REQUIRE_DATA("heic");
    // A nullopt tag33 or tag48 means the tag must be absent. A nullopt depth means neither a depth
    // nor a disparity image may be present.
    struct Case {
        const char* file;
        int width, height, orientation;
        std::optional<double> tag33, tag48;
        int gainMapVersion;  // 0: none
        std::optional<AuxiliaryType> depth;
        bool gps;
    };
    const Case cases[] = {
        {"iphone15pro_gainmap_hdrgain.heic", 4032, 3024, 6, 1.01, 1.1846, 131072, std::nullopt, true},
        {"iphone13pro_portrait_depth_gainmap.heic", 4032, 3024, 1, 0.8786, std::nullopt, 65536,
         AuxiliaryType::Disparity, true},
        {"iphone11promax_edited_no_gainmap.heic", 2566, 3313, 1, 1.419, std::nullopt, 0, std::nullopt, true},
        {"iphone8plus_ios11_thumb.heic", 4032, 3024, 6, std::nullopt, std::nullopt, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImageSource s = open(kData / "heic" / c.file);
        EXPECT_EQ(s.type(), types::heic);
        EXPECT_EQ(s.count(), 1u);  // thumbnails and aux images are not images of their own
        Dict p = *s.properties(0);
        EXPECT_EQ(p.get(keys::pixelWidth), Value(c.width));
        EXPECT_EQ(p.get(keys::pixelHeight), Value(c.height));
        EXPECT_EQ(p.get(keys::orientation).integer().value_or(0), c.orientation);
        EXPECT_EQ(p.get(keys::tiff).dict().value_or(Dict{}).get("Make"), Value("Apple"));
        EXPECT_TRUE(p.get(keys::exif).dict().has_value());
        EXPECT_EQ(p.contains(keys::gps), c.gps);
        EXPECT_TRUE(p.contains(keys::makerApple));
        // For each tag, presence must match the case exactly, and the value must then lie within
        // 1e-3.
        for (auto [tag, want] : {std::pair{"33", c.tag33}, {"48", c.tag48}}) {
            SCOPED_TRACE(tag);
            EXPECT_EQ(maker(p, tag).has_value(), want.has_value());
            if (want) {
                EXPECT_NEAR(maker(p, tag).value_or(-1), *want, 1e-3);
            }
        }

        // The result separates a failed read (not ok) from a file with no gain map (ok but empty).
        auto gain = s.auxiliaryData(0, AuxiliaryType::HDRGainMap);
        ASSERT_TRUE(gain.ok()) << gain.error().message();
        ASSERT_EQ(gain->has_value(), c.gainMapVersion != 0);
        if (c.gainMapVersion) {
            const AuxiliaryData& g = **gain;
            // Both gain-map cases are 4032 by 3024, and the map is half that on each side with one
            // byte per sample, so BytesPerRow equals Width and the data holds 2016 × 1512 bytes.
            EXPECT_EQ(g.description.get("Width"), Value(2016));
            EXPECT_EQ(g.description.get("Height"), Value(1512));
            EXPECT_EQ(g.description.get("BytesPerRow"), Value(2016));
            EXPECT_EQ(g.data.size(), 2016u * 1512u);
            EXPECT_EQ(g.metadata.get("HDRGainMapVersion").integer().value_or(0), c.gainMapVersion);
            EXPECT_EQ(g.bitmap().format(), PixelFormat::Gray8);
            // A gain map is not flat.
            const auto [lo, hi] = std::minmax_element(g.data.begin(), g.data.end());
            EXPECT_LT(*lo, *hi);
        }
        // The type list is read once and is only checked in the depth branch.
        const auto types = s.auxiliaryTypes(0);
        if (c.depth) {
            auto d = s.auxiliaryData(0, *c.depth);
            ASSERT_TRUE(d.ok() && d->has_value());
            EXPECT_EQ((*d)->description.get("Width"), Value(768));
            EXPECT_EQ((*d)->description.get("Height"), Value(576));
            EXPECT_NEAR((*d)->metadata.get("DMin").number().value_or(0), 1.498, 1e-3);
            // The depth image must also be listed among the source's auxiliary types.
            EXPECT_NE(std::find(types.begin(), types.end(), *c.depth), types.end());
        } else {
            EXPECT_FALSE(s.auxiliaryData(0, AuxiliaryType::Depth)->has_value());
            EXPECT_FALSE(s.auxiliaryData(0, AuxiliaryType::Disparity)->has_value());
        }
    }
}

TEST(ImageIORealFiles, HeicPixelsDecodeInTheirStoredOrientation) {
    REQUIRE_DATA("heic");
    ImageSource s = open(kData / "heic" / "iphone11promax_edited_no_gainmap.heic");
    DecodeOptions quarter;
    // Scaled sizes round up: 2566 / 4 = 641.5 gives 642, and 3313 / 4 = 828.25 gives 829.
    quarter.scaleDenominator = 4;
    auto b = s.decode(0, quarter);
    ASSERT_TRUE(b.ok()) << b.error().message();
    EXPECT_EQ(b->width(), 642);
    EXPECT_EQ(b->height(), 829);
    EXPECT_EQ(b->alphaMode(), AlphaMode::Opaque);
    EXPECT_NE(b->colorSpace().name(), ColorSpace::Name::SRGB);  // phone photos are Display P3
}

TEST(ImageIORealFiles, PhoneHeicTaggedWithoutReencodingKeepsItsAuxImagesAndMakerData) {
    REQUIRE_DATA("heic");
    ImageSource s = open(kData / "heic" / "iphone13pro_portrait_depth_gainmap.heic");
    // The edits go to a deep copy of the source's properties.
    Dict props = s.properties(0)->deepCopy();
    props.get(keys::exif).dict()->set("LensModel", "Developed");
    props.remove(keys::orientation);
    auto d = ImageDestination::toData(s.type());
    // The image is added from the source without re-encoding, so the gain map bytes must match the
    // original exactly and the disparity image must still be there.
    ASSERT_TRUE(d->addImageFromSource(s, 0, props).ok());
    ASSERT_TRUE(d->finalize().ok());
    ImageSource out = *ImageSource::fromData(d->data());
    Dict p = *out.properties(0);
    EXPECT_EQ(p.get(keys::exif).dict()->get("LensModel"), Value("Developed"));
    EXPECT_NEAR(maker(p, "33").value_or(-1), 0.8786, 1e-3);
    auto before = s.auxiliaryData(0, AuxiliaryType::HDRGainMap);
    auto after = out.auxiliaryData(0, AuxiliaryType::HDRGainMap);
    ASSERT_TRUE(after.ok() && after->has_value());
    EXPECT_EQ((*before)->data, (*after)->data);
    EXPECT_TRUE(out.auxiliaryData(0, AuxiliaryType::Disparity)->has_value());

    // The shown orientation of a HEIF lives in its container: dropping the EXIF tag keeps it.
    ImageSource turned = open(kData / "heic" / "iphone15pro_gainmap_hdrgain.heic");
    Dict noOrientation = turned.properties(0)->deepCopy();
    noOrientation.remove(keys::orientation);
    auto t = ImageDestination::toData(turned.type());
    ASSERT_TRUE(t->addImageFromSource(turned, 0, noOrientation).ok());
    ASSERT_TRUE(t->finalize().ok());
    Dict tp = *ImageSource::fromData(t->data())->properties(0);
    // Orientation 6 still reads back from the container, while the EXIF "{TIFF}" Orientation tag
    // is gone.
    EXPECT_EQ(tp.get(keys::orientation), Value(6));
    EXPECT_FALSE(tp.get(keys::tiff).dict()->contains("Orientation"));
}

TEST(ImageIORealFiles, DngsDecodeOrFailCleanly) {
    REQUIRE_DATA("dng");
    struct Case {
        const char* file;
        bool decodes;
        int width, height;
    };
    // A true decodes flag with width 0 means decoding must succeed but the size is not checked.
    // The truncated file must fail to decode while its metadata still gives the full 4032 by 3024.
    const Case cases[] = {
        {"canon6d_linearraw_lossy_small.dng", true, 1224, 816},
        {"canon350d_bayer_metadata_only.dng", true, 0, 0},
        {"iphone12pro_proraw_truncated_64k.dng", false, 4032, 3024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImageSource s = open(kData / "dng" / c.file);
        EXPECT_EQ(s.type(), types::dng);
        Dict p = *s.properties(0);
        EXPECT_TRUE(p.contains(keys::tiff));
        auto b = s.decode(0);
        EXPECT_EQ(b.ok(), c.decodes) << (b ? "" : b.error().message());
        if (c.decodes && c.width) {
            EXPECT_EQ(b->width(), c.width);
            EXPECT_EQ(b->height(), c.height);
        }
        if (!c.decodes) {
            // The error must name the truncation, not just fail.
            EXPECT_NE(b.error().description.find("truncated"), std::string::npos);
            EXPECT_EQ(p.get(keys::pixelWidth), Value(c.width));  // the metadata still reads
        }
    }
}

TEST(ImageIORealFiles, JpegExifGpsAndMakerNotes) {
    REQUIRE_DATA("jpeg");
    struct Case {
        const char* file;
        int orientation;
        std::optional<double> latitude;
        std::optional<int> altitudeRef;
        bool appleMaker;
    };
    // A nullopt latitude or altitudeRef means that field is not checked, while appleMaker must
    // match either way. A missing orientation reads as 1.
    const Case cases[] = {
        {"iphone6_ios8_gps_makernote.jpg", 1, 40.44697, 0, true},
        {"iphone7_makernote_gps_8x8.jpg", 1, 53.38285, 0, true},
        {"nikon_coolpixp6000_gps.jpg", 1, 43.46745, std::nullopt, false},
        {"canon_s5is_gps.jpg", 1, 36.44833, 1, false},
        {"canon_40d_exif_small.jpg", 1, std::nullopt, std::nullopt, false},
        {"orientation6_landscape.jpg", 6, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImageSource s = open(kData / "jpeg" / c.file);
        Dict p = *s.properties(0);
        EXPECT_EQ(p.get(keys::orientation).integer().value_or(1), c.orientation);
        const Dict gps = p.get(keys::gps).dict().value_or(Dict{});
        if (c.latitude) {
            EXPECT_NEAR(gps.get("Latitude").number().value_or(0), *c.latitude, 1e-4);
        }
        if (c.altitudeRef) {
            EXPECT_EQ(gps.get("AltitudeRef").integer(), *c.altitudeRef);
        }
        EXPECT_EQ(p.contains(keys::makerApple), c.appleMaker);
        auto b = s.decode(0);
        ASSERT_TRUE(b.ok()) << b.error().message();
    }
    // An embedded profile is honoured, and orientation applies on request only.
    ImageSource canon = open(kData / "jpeg" / "canon_40d_exif_small.jpg");
    // An embedded ICC profile becomes the decoded bitmap's color space.
    EXPECT_EQ(canon.decode(0)->colorSpace().name(), ColorSpace::Name::ICC);
    ImageSource turned = open(kData / "jpeg" / "orientation6_landscape.jpg");
    DecodeOptions upright;
    upright.applyOrientation = true;
    EXPECT_EQ(turned.decode(0)->width(), 450);
    // Stored as 450 wide; with applyOrientation, orientation 6 swaps the axes, so the upright
    // width is 600.
    EXPECT_EQ(turned.decode(0, upright)->width(), 600);
}

TEST(ImageIORealFiles, EveryPngSuiteFormatDecodesToItsLayout) {
    REQUIRE_DATA("png");
    struct Case {
        const char* file;
        int size;
        PixelFormat format;
        AlphaMode alpha;
    };
    const auto O = AlphaMode::Opaque, S = AlphaMode::Straight;
    // Each file must decode at its native square size to the format and alpha mode listed.
    const Case cases[] = {
        {"basn0g01.png", 32, PixelFormat::Gray8, O},  {"basn0g02.png", 32, PixelFormat::Gray8, O},
        {"basn0g04.png", 32, PixelFormat::Gray8, O},  {"basn0g08.png", 32, PixelFormat::Gray8, O},
        {"basn0g16.png", 32, PixelFormat::Grayf, O},  {"basi0g16.png", 32, PixelFormat::Grayf, O},
        {"basn2c08.png", 32, PixelFormat::RGBA8, O},  {"basn2c16.png", 32, PixelFormat::RGBA16, O},
        {"basn3p01.png", 32, PixelFormat::RGBA8, O},  {"basn3p02.png", 32, PixelFormat::RGBA8, O},
        {"basn3p04.png", 32, PixelFormat::RGBA8, O},  {"basn3p08.png", 32, PixelFormat::RGBA8, O},
        {"basi3p08.png", 32, PixelFormat::RGBA8, O},  {"basn4a08.png", 32, PixelFormat::RGBA8, S},
        {"basn4a16.png", 32, PixelFormat::RGBA16, S}, {"basn6a08.png", 32, PixelFormat::RGBA8, S},
        {"basn6a16.png", 32, PixelFormat::RGBA16, S}, {"basi6a16.png", 32, PixelFormat::RGBA16, S},
        {"tbbn3p08.png", 32, PixelFormat::RGBA8, S},  {"tbrn2c08.png", 32, PixelFormat::RGBA8, S},
        {"tbwn0g16.png", 32, PixelFormat::RGBA16, S}, {"g03n2c08.png", 32, PixelFormat::RGBA8, O},
        {"ccwn2c08.png", 32, PixelFormat::RGBA8, O},  {"s01n3p01.png", 1, PixelFormat::RGBA8, O},
        {"s39i3p04.png", 39, PixelFormat::RGBA8, O},  {"oi9n2c16.png", 32, PixelFormat::RGBA16, O},
        {"cs3n2c16.png", 32, PixelFormat::RGBA16, O}, {"cicp_pq.png", 8, PixelFormat::RGBA8, O},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ImageSource s = open(kData / "png" / c.file);
        auto b = s.decode(0);
        ASSERT_TRUE(b.ok()) << b.error().message();
        EXPECT_EQ(b->width(), c.size);
        EXPECT_EQ(b->height(), c.size);
        EXPECT_EQ(b->format(), c.format);
        EXPECT_EQ(b->alphaMode(), c.alpha);
    }
    // Interlaced files hold the same pictures as their plain twins.
    for (auto [plain, interlaced] : {std::pair{"basn0g16.png", "basi0g16.png"},
                                     {"basn3p08.png", "basi3p08.png"},
                                     {"basn6a16.png", "basi6a16.png"}}) {
        SCOPED_TRACE(interlaced);
        // samePixels also requires the same format, so each interlaced file must decode to its
        // plain twin's layout as well as its bytes.
        EXPECT_TRUE(samePixels(*open(kData / "png" / plain).decode(0), *open(kData / "png" / interlaced).decode(0)));
    }
    // A transparent palette entry comes out transparent.
    Bitmap t = *open(kData / "png" / "tbbn3p08.png").decode(0);
    bool anyClear = false;
    for (int y = 0; y < t.height(); ++y)
        for (int x = 0; x < t.width(); ++x) anyClear = anyClear || t.row(y)[x * 4 + 3] == 0;
    EXPECT_TRUE(anyClear);
    // The depth map and the eXIf chunk.
    Bitmap depth = *open(kData / "png" / "pug_depth_grey8.png").decode(0);
    EXPECT_EQ(depth.format(), PixelFormat::Gray8);
    EXPECT_EQ(depth.width(), 768);
    // The PNG eXIf chunk is read into the "{TIFF}" dictionary, like EXIF from other containers.
    Dict tiff = open(kData / "png" / "png_exif_chunk_exiv2.png").properties(0)->get(keys::tiff).dict().value_or(Dict{});
    EXPECT_EQ(tiff.get("ImageDescription"), Value("Can you read me?"));
}

TEST(ImageIORealFiles, EveryCorruptFileIsRefusedWithAClearError) {
    REQUIRE_DATA("corrupt");
    // seen must end above zero, so an empty folder cannot pass without testing anything.
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kData / "corrupt")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++seen;
        auto s = ImageSource::fromFile(entry.path());
        // Filled in on both branches, one for a failed open and one for a failed decode, so it is
        // set by the checks below.
        std::optional<platform::foundation::Error> error;
        if (!s) {
            error = s.error();
        } else {
            auto b = s->decode(0);
            ASSERT_FALSE(b.ok()) << "decoded a corrupt file";
            error = b.error();
        }
        EXPECT_EQ(error->domain, "ImageIO");
        EXPECT_GT(error->description.size(), 5u);
    }
    EXPECT_GT(seen, 0);
}

TEST(ImageIORealFiles, InspectNamesEveryUnreadableFileOnOneLine) {
    REQUIRE_DATA("corrupt");
    std::vector<std::string> files;
    std::string args;
    for (const auto& entry : fs::directory_iterator(kData / "corrupt")) {
        files.push_back(entry.path().filename().string());
        // Each path is single-quoted so spaces in it survive the shell.
        args += " '" + entry.path().string() + "'";
    }
    // Standard error only; the good file in the middle still prints its JSON elsewhere.
    args += " '" + (kData / "jpeg" / "iphone7_makernote_gps_8x8.jpg").string() + "'";
    // The redirections run left to right: 2>&1 first points stderr at the pipe, then >/dev/null
    // moves only stdout away, so the pipe receives standard error alone.
    FILE* p = popen((std::string(ORVO_CLI) + " inspect" + args + " 2>&1 >/dev/null").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string err;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
    // pclose gives a wait status; the macros below check for a normal exit with a nonzero code,
    // since some of the files are unreadable.
    const int status = pclose(p);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    std::vector<std::string> lines;
    // Splits on newlines without adding an empty entry for a final newline. For "a\nb\n" the loop
    // takes "a" and "b", then stops when a reaches the end.
    for (std::size_t a = 0, b; a < err.size(); a = b + 1) {
        b = err.find('\n', a);
        if (b == std::string::npos) b = err.size();
        lines.push_back(err.substr(a, b - a));
    }
    // Exactly one line per corrupt file, so the good file adds nothing to standard error.
    ASSERT_EQ(lines.size(), files.size()) << err;
    for (const auto& f : files) {
        SCOPED_TRACE(f);
        // Each file name followed by ": " must appear on exactly one line.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(f + ": ") != std::string::npos; }),
                  1);
    }
}
