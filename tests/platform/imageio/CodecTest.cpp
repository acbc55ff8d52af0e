// Each format's reader and writer: round trips, reduced decodes, damaged input, destinations.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "Internal.h"
#include "TestImages.h"
#include "platform/imageio/JpegRowEncoder.h"
#include "platform/foundation/Bundle.h"

using namespace imageio_test;
namespace fs = std::filesystem;

// Each layout is filled with a byte pattern, written as PNG and read back; the pixels and the
// alpha mode must come back unchanged.
TEST(ImageIOCodec, PngRoundTripIsExactForEveryLayout) {
    struct Case {
        const char* name;
        PixelFormat format;
        AlphaMode alpha;
        ColorSpace space;
    };
    const Case cases[] = {
        {"rgb8", PixelFormat::RGBA8, AlphaMode::Opaque, ColorSpace::sRGB()},
        {"rgba8 straight", PixelFormat::RGBA8, AlphaMode::Straight, ColorSpace::sRGB()},
        {"rgba16", PixelFormat::RGBA16, AlphaMode::Straight, ColorSpace::sRGB()},
        {"grey8", PixelFormat::Gray8, AlphaMode::Opaque, ColorSpace::gray()},
        {"rgb8 display p3", PixelFormat::RGBA8, AlphaMode::Opaque, ColorSpace::displayP3()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap b = Bitmap::allocate(7, 5, c.format, c.space, c.alpha);
        // Byte i holds (i × 37 + 11) mod 256, so neighbours differ: bytes 0, 1 and 7 hold 11, 48
        // and 14.
        for (std::size_t i = 0; i < b.byteCount(); ++i) b.data()[i] = std::uint8_t(i * 37 + 11);
        // Opaque RGBA8 gets 255 in every fourth byte so that its alpha bytes agree with the opaque
        // mode before the comparison.
        if (c.alpha == AlphaMode::Opaque && c.format == PixelFormat::RGBA8)
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) b.row(y)[x * 4 + 3] = 255;
        Bitmap back = decodeOk(encode(types::png, b));
        EXPECT_TRUE(samePixels(b, back));
        EXPECT_EQ(back.alphaMode(), c.alpha);
        // A named space other than sRGB travels as an embedded profile.
        if (c.space.name() == ColorSpace::Name::DisplayP3) {
            // The decoded space is reported as an ICC profile rather than the named Display P3
            // space, while the profile's name survives in the properties.
            EXPECT_EQ(back.colorSpace().name(), ColorSpace::Name::ICC);
            EXPECT_EQ(propsOf(encode(types::png, b)).get(keys::profileName), Value("Display P3"));
        }
    }
}

// Converting premultiplied RGBA8 to straight must match the general conversion used for other
// layouts, and fully opaque input must pass untouched and survive a PNG round trip.
TEST(ImageIOCodec, PremultipliedRGBA8IsMadeStraightLikeEveryOtherLayout) {
    // Every (value, alpha) pair as premultiplied RGBA8, and the same pixels as BGRA8, which goes
    // through the general conversion: the two straight results must agree byte for byte.
    Bitmap rgba = Bitmap::allocate(256, 256, PixelFormat::RGBA8, ColorSpace::sRGB(), AlphaMode::Premultiplied);
    Bitmap bgra = Bitmap::allocate(256, 256, PixelFormat::BGRA8, ColorSpace::sRGB(), AlphaMode::Premultiplied);
    // Row a carries alpha a and column v carries value v, so all 65536 pairs appear once,
    // including values above their alpha.
    for (int a = 0; a < 256; ++a)
        for (int v = 0; v < 256; ++v) {
            const std::uint8_t px[4] = {std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2), std::uint8_t(a)};
            std::memcpy(rgba.row(a) + v * 4, px, 4);
            // BGRA8 stores blue first, so channels 0 and 2 trade places while green and alpha
            // stay.
            const std::uint8_t swapped[4] = {px[2], px[1], px[0], px[3]};
            std::memcpy(bgra.row(a) + v * 4, swapped, 4);
        }
    EXPECT_TRUE(samePixels(toRGBA8Straight(rgba), toRGBA8Straight(bgra)));
    EXPECT_EQ(toRGBA8Straight(rgba).alphaMode(), AlphaMode::Straight);

    // Opaque all over, the pixels pass as they are, and a PNG keeps them exactly.
    Bitmap opaque = photoLike(33, 17);
    opaque.setAlphaMode(AlphaMode::Premultiplied);
    // Converting after marking the pixels premultiplied must still give the same bytes, now tagged
    // straight.
    const Bitmap straight = toRGBA8Straight(opaque);
    EXPECT_EQ(straight.alphaMode(), AlphaMode::Straight);
    EXPECT_TRUE(samePixels(opaque, straight));
    Bitmap back = decodeOk(encode(types::png, opaque));
    EXPECT_TRUE(samePixels(opaque, back));
}

// Feeding a picture to JpegRowEncoder in uneven bands must give the very bytes that a single
// encode of the whole picture gives, across several qualities, alpha modes and a profile.
TEST(ImageIOCodec, JpegWrittenRowByRowEqualsTheWholePictureEncoded) {
    struct Case {
        const char* name;
        double quality;
        AlphaMode alpha;
        ColorSpace space;
    };
    const Case cases[] = {
        {"q 0.95 opaque", 0.95, AlphaMode::Opaque, ColorSpace::sRGB()},
        {"q 1 (4:4:4, exact DCT)", 1.0, AlphaMode::Opaque, ColorSpace::sRGB()},
        {"q 0.5 premultiplied", 0.5, AlphaMode::Premultiplied, ColorSpace::sRGB()},
        {"display p3 profile", 0.95, AlphaMode::Opaque, ColorSpace::displayP3()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bitmap picture = photoLike(333, 251);
        picture.setColorSpace(c.space);
        picture.setAlphaMode(c.alpha);
        // In a 50 × 40 corner alpha is x × 5, from 0 to 245, and each colour is clamped to it, so
        // column 10 has alpha 50 and no channel above 50.
        if (c.alpha == AlphaMode::Premultiplied)  // a see-through corner
            for (int y = 0; y < 40; ++y)
                for (int x = 0; x < 50; ++x) {
                    std::uint8_t* p = picture.row(y) + x * 4;
                    p[3] = std::uint8_t(x * 5);
                    for (int k = 0; k < 3; ++k) p[k] = std::uint8_t(std::min<int>(p[k], p[3]));
                }
        const Bytes whole = encode(types::jpeg, picture, Dict{{keys::lossyCompressionQuality, c.quality}});

        auto rows = JpegRowEncoder::start(333, 251, c.quality, c.space);
        ASSERT_TRUE(rows.ok()) << rows.error().message();
        int top = 0;
        // Bands of 1, 7, 64, 100 and 79 rows add up to the picture's 251, and none of the band
        // edges at 1, 8, 72 and 172 is a multiple of 16.
        for (const int h : {1, 7, 64, 100, 79}) {
            // Each band wraps the picture's own rows starting at top, keeping its stride, colour
            // space and alpha mode.
            const Bitmap band = Bitmap::wrap(picture.row(top), 333, h, PixelFormat::RGBA8, picture.bytesPerRow(),
                                             c.space, c.alpha);
            ASSERT_TRUE(rows->write(band).ok());
            top += h;
        }
        auto file = rows->finish();
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_EQ(*file, whole);
    }
}

// The row encoder must refuse a wrong width, rows beyond the height and a non-RGBA8 format, must
// finish only once every row has arrived, and must refuse unusable sizes at start.
TEST(ImageIOCodec, JpegRowEncoderRefusesRowsThatDoNotFit) {
    const Bitmap picture = photoLike(40, 30);
    auto rows = JpegRowEncoder::start(40, 30, 0.9, ColorSpace::sRGB());
    ASSERT_TRUE(rows.ok());
    EXPECT_FALSE(rows->write(photoLike(39, 30)).ok());  // another width
    EXPECT_FALSE(rows->write(photoLike(40, 31)).ok());  // more rows than the picture
    EXPECT_FALSE(rows->write(Bitmap::allocate(40, 30, PixelFormat::RGBA16)).ok());
    // The three refusals leave no rows counted: twenty rows are still accepted, which leaves ten
    // of thirty unwritten.
    ASSERT_TRUE(rows->write(Bitmap::wrap(const_cast<std::uint8_t*>(picture.row(0)), 40, 20, PixelFormat::RGBA8,
                                         picture.bytesPerRow(), ColorSpace::sRGB(), AlphaMode::Opaque))
                    .ok());
    EXPECT_FALSE(rows->finish().ok());  // ten rows missing
    EXPECT_FALSE(JpegRowEncoder::start(0, 30, 0.9, ColorSpace::sRGB()).ok());
    // A width of 70000 exceeds the 65535 that a JPEG header can record.
    EXPECT_FALSE(JpegRowEncoder::start(70000, 30, 0.9, ColorSpace::sRGB()).ok());
}

// JPEG and HEIC at quality 0.95 must identify as their own type, decode to RGBA8 at full width and
// stay above 38 dB PSNR.
TEST(ImageIOCodec, LossyRoundTripsStayCloseAtQuality095) {
    const Bitmap photo = photoLike(320, 240);
    const Dict q{{keys::lossyCompressionQuality, 0.95}};
    for (auto type : {types::jpeg, types::heic}) {
        SCOPED_TRACE(type);
        const Bytes file = encode(type, photo, q);
        auto src = ImageSource::fromData(file);
        ASSERT_TRUE(src.ok());
        EXPECT_EQ(src->type(), type);
        Bitmap back = decodeOk(file);
        ASSERT_EQ(back.format(), PixelFormat::RGBA8);
        ASSERT_EQ(back.width(), 320);
        EXPECT_GT(psnr(photo, back), 38.0);
    }
    // Quality reaches the encoder: a lower setting gives a smaller file.
    const Bytes low = encode(types::jpeg, photo, Dict{{keys::lossyCompressionQuality, 0.3}});
    EXPECT_LT(low.size(), encode(types::jpeg, photo, q).size());
}

// TIFF keeps 8-bit pixels and its Make tag; DNG keeps 16-bit pixels, its orientation and its own
// tags, even after its metadata is rewritten.
TEST(ImageIOCodec, TiffAndLinearDngRoundTrip) {
    // LibRaw takes nothing smaller than 22 pixels on a side.
    Bitmap b = Bitmap::allocate(32, 24, PixelFormat::RGBA16, ColorSpace::sRGB(), AlphaMode::Opaque);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            auto* p = b.rowAs<std::uint16_t>(y) + x * 4;
            // Red reaches 31 × 2000 = 62000 and green 23 × 2500 = 57500, both inside 16 bits, so
            // the ramps never wrap.
            p[0] = std::uint16_t(x * 2000), p[1] = std::uint16_t(y * 2500), p[2] = 30000, p[3] = 65535;
        }
    const Bitmap eight = photoLike(16, 12);
    const Bytes tiffFile = encode(types::tiff, eight, Dict{{keys::tiff, Dict{{"Make", "Orvo"}, {"Model", "Sim"}}}});
    EXPECT_TRUE(samePixels(eight, decodeOk(tiffFile)));
    EXPECT_EQ(propsOf(tiffFile).get(keys::tiff).dict().value_or(Dict{}).get("Make"), Value("Orvo"));

    const Bytes dng =
        encode(types::dng, b, Dict{{keys::orientation, 6}, {keys::dng, Dict{{"UniqueCameraModel", "Test Cam"}}}});
    auto src = ImageSource::fromData(dng);
    ASSERT_TRUE(src.ok());
    EXPECT_EQ(src->type(), types::dng);
    Dict p = *src->properties(0);
    EXPECT_EQ(p.get(keys::orientation), Value(6));
    EXPECT_EQ(p.get(keys::dng).dict()->get("UniqueCameraModel"), Value("Test Cam"));
    auto pixels = src->decode(0);
    ASSERT_TRUE(pixels.ok()) << pixels.error().message();
    EXPECT_EQ(pixels->width(), 32);  // not turned: the caller orients
    EXPECT_EQ(pixels->format(), PixelFormat::RGBA16);

    // Tagging a DNG keeps its pixels and colour tags.
    const Bytes tagged = rewrite(dng, Dict{{keys::orientation, 3}, {keys::exif, Dict{{"LensModel", "Linear"}}}});
    Dict q = propsOf(tagged);
    EXPECT_EQ(q.get(keys::orientation), Value(3));
    EXPECT_EQ(q.get(keys::exif).dict().value_or(Dict{}).get("LensModel"), Value("Linear"));
    EXPECT_EQ(q.get(keys::dng).dict().value_or(Dict{}).get("UniqueCameraModel"), Value("Test Cam"));
    EXPECT_TRUE(samePixels(*pixels, decodeOk(tagged)));
}

// JPEG and PNG reduced decodes: a denominator divides each side rounding up, and maxPixelSize sets
// the long side to that length and scales the short one with it.
TEST(ImageIOCodec, ReducedDecodesHaveTheRequestedSize) {
    const Bytes jpeg = encode(types::jpeg, photoLike(401, 300));
    const Bytes png = encode(types::png, photoLike(401, 300));
    struct Case {
        int denominator, maxPixel, w, h;
    };
    // 401 / 8 = 50.1 gives 51 and 300 / 8 = 37.5 gives 38; a 100-pixel limit gives 300 × 100 / 401
    // ≈ 74.8, so 75.
    const Case cases[] = {{1, 0, 401, 300}, {2, 0, 201, 150},  {4, 0, 101, 75},
                          {8, 0, 51, 38},   {1, 100, 100, 75}, {2, 150, 150, 112}};
    for (const auto& file : {jpeg, png})
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << "1/" << c.denominator << " max " << c.maxPixel);
            DecodeOptions o;
            o.scaleDenominator = c.denominator;
            o.maxPixelSize = c.maxPixel;
            Bitmap b = decodeOk(file, o);
            EXPECT_EQ(b.width(), c.w);
            EXPECT_EQ(b.height(), c.h);
        }
    auto src = ImageSource::fromData(jpeg);
    DecodeOptions bad;
    // Denominators 1, 2, 4 and 8 succeed above; 3 must be refused.
    bad.scaleDenominator = 3;
    EXPECT_FALSE(src->decode(0, bad).ok());
}

// Orientation is stored as a property and applied only when applyOrientation is set, checked for
// all eight values on a 3 × 2 grey picture.
TEST(ImageIOCodec, OrientationIsAppliedOnlyWhenAsked) {
    // 3 × 2 picture a b c / d e f, one grey level per pixel.
    Bitmap b = Bitmap::allocate(3, 2, PixelFormat::Gray8, ColorSpace::gray(), AlphaMode::Opaque);
    const std::uint8_t a = 10, bb = 20, c = 30, d = 40, e = 50, f = 60;
    const std::uint8_t src[6] = {a, bb, c, d, e, f};
    // Pixel i goes to row i / 3, column i % 3, giving a bb c over d e f.
    for (int i = 0; i < 6; ++i) b.row(i / 3)[i % 3] = src[i];
    struct Case {
        int orientation, w;
        std::vector<std::uint8_t> upright;
    };
    // Orientations 5 to 8 swap width and height; 6 gives d a / e bb / f c, where each stored
    // column is read bottom to top as a row.
    const Case cases[] = {
        {1, 3, {a, bb, c, d, e, f}}, {2, 3, {c, bb, a, f, e, d}}, {3, 3, {f, e, d, c, bb, a}},
        {4, 3, {d, e, f, a, bb, c}}, {5, 2, {a, d, bb, e, c, f}}, {6, 2, {d, a, e, bb, f, c}},
        {7, 2, {f, c, e, bb, d, a}}, {8, 2, {c, f, bb, e, a, d}},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.orientation);
        const Bytes file = encode(types::png, b, Dict{{keys::orientation, cs.orientation}});
        EXPECT_EQ(propsOf(file).get(keys::orientation), Value(cs.orientation));
        EXPECT_TRUE(samePixels(decodeOk(file), b));  // stored pixels by default
        DecodeOptions o;
        o.applyOrientation = true;
        Bitmap up = decodeOk(file, o);
        ASSERT_EQ(up.width(), cs.w);
        std::vector<std::uint8_t> got;
        for (int y = 0; y < up.height(); ++y)
            for (int x = 0; x < up.width(); ++x) got.push_back(up.row(y)[x]);
        EXPECT_EQ(got, cs.upright);
    }
}

// Damaged or foreign bytes must fail either when the source opens or when it decodes, with domain
// ImageIO and a non-empty description.
TEST(ImageIOCodec, DamagedInputIsRefusedWithAnError) {
    const Bytes jpeg = encode(types::jpeg, photoLike(64, 48));
    const Bytes png = encode(types::png, photoLike(64, 48));
    const Bytes heic = encode(types::heic, photoLike(64, 48));
    Bytes badCrc = png;
    // A PNG ends with the 12-byte IEND chunk after IDAT's 4-byte CRC, so 20 bytes from the end
    // lands in the last IDAT's data when that chunk directly precedes IEND.
    badCrc[badCrc.size() - 20] ^= 0xFF;  // inside IDAT
    struct Case {
        const char* name;
        Bytes data;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"jpeg head only", Bytes(jpeg.begin(), jpeg.begin() + 100)},
        {"png cut", Bytes(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2))},
        {"png idat crc", badCrc},
        {"heic cut", Bytes(heic.begin(), heic.begin() + std::ptrdiff_t(heic.size() / 2))},
        {"tiff header only", {'I', 'I', 42, 0, 8, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto src = ImageSource::fromData(c.data);
        if (src.ok()) {
            auto b = src->decode(0);
            ASSERT_FALSE(b.ok());
            EXPECT_EQ(b.error().domain, "ImageIO");
            EXPECT_FALSE(b.error().description.empty());
        } else {
            EXPECT_EQ(src.error().domain, "ImageIO");
            EXPECT_FALSE(src.error().description.empty());
        }
    }
    // Every cut of small files either opens or fails; none crashes (run under the sanitizers).
    for (const Bytes* file : {&jpeg, &png, &heic})
        for (std::size_t n = 0; n < file->size(); n += 13) {
            auto src = ImageSource::fromData(Bytes(file->begin(), file->begin() + std::ptrdiff_t(n)));
            if (src.ok()) {
                (void)src->properties(0);
                (void)src->decode(0);
            }
        }
}

// Headers are edited to claim 60000 × 60000 pixels: the source still opens and reports that width,
// but decoding must fail with a message containing too large.
TEST(ImageIOCodec, HeadersClaimingHugePicturesAreRefusedBeforeAllocating) {
    Bytes jpeg = encode(types::jpeg, photoLike(16, 16));
    // SOF0 starts FF C0, then a two-byte length and a precision byte, so the height is big-endian
    // at +5 and the width at +7; 0xEA60 is 60000.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: height, width at +5, +7
            jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;  // 60000 × 60000
            break;
        }
    Bytes png = encode(types::png, photoLike(16, 16));
    // After the 8-byte signature, IHDR's length sits at offset 8 and its type at 12, with width
    // and height at 16 and 20, big-endian.
    png[16] = 0, png[17] = 0, png[18] = 0xEA, png[19] = 0x60;  // IHDR width 60000
    png[20] = 0, png[21] = 0, png[22] = 0xEA, png[23] = 0x60;  // height 60000
    // The IHDR CRC covers the type plus 13 data bytes, 17 bytes from offset 12, and is stored at
    // 29 to 32, so the edited header still passes the checksum.
    const std::uint32_t crc = std::uint32_t(crc32(0, png.data() + 12, 17));
    png[29] = std::uint8_t(crc >> 24), png[30] = std::uint8_t(crc >> 16), png[31] = std::uint8_t(crc >> 8),
    png[32] = std::uint8_t(crc);
    for (const Bytes* file : {&jpeg, &png}) {
        auto src = ImageSource::fromData(*file);
        ASSERT_TRUE(src.ok()) << src.error().message();
        EXPECT_EQ(src->properties(0)->get(keys::pixelWidth), Value(60000));
        auto b = src->decode(0);
        ASSERT_FALSE(b.ok());
        EXPECT_NE(b.error().description.find("too large"), std::string::npos) << b.error().description;
    }
}

// A data destination refuses an unknown type and a count of 2 for PNG; it also refuses a finalize
// before any image, a second image and a second finalize.
TEST(ImageIOCodec, DestinationRulesAndFiles) {
    EXPECT_FALSE(ImageDestination::toData("public.gif").ok());
    EXPECT_FALSE(ImageDestination::toData(types::png, 2).ok());
    auto d = ImageDestination::toData(types::png);
    EXPECT_FALSE(d->finalize().ok());  // nothing added
    const Bitmap b = photoLike(8, 8);
    EXPECT_TRUE(d->addImage(b).ok());
    EXPECT_FALSE(d->addImage(b).ok());  // one image
    EXPECT_TRUE(d->finalize().ok());
    EXPECT_FALSE(d->finalize().ok());

    // The process id keeps concurrent runs out of each other's directory.
    const fs::path dir = fs::temp_directory_path() / ("orvo-imageio-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto f = ImageDestination::toFile(dir / "out.jpg", types::jpeg);
    ASSERT_TRUE(f.ok());
    ASSERT_TRUE(f->addImage(b).ok());
    ASSERT_TRUE(f->finalize().ok());
    EXPECT_EQ(platform::foundation::readFile(dir / "out.jpg"), f->data());
    // After finalize only the final name exists, and no .partial file is left behind.
    EXPECT_FALSE(fs::exists(dir / "out.jpg.partial"));
    // A missing directory goes unnoticed by addImage and surfaces only at finalize, when the file
    // is written.
    auto missing = ImageDestination::toFile(dir / "no" / "such" / "dir.jpg", types::jpeg);
    ASSERT_TRUE(missing->addImage(b).ok());
    EXPECT_FALSE(missing->finalize().ok());
    fs::remove_all(dir);
}

// Four threads each decode, read properties and auxiliary types, and rewrite three times from one
// shared source, for both HEIC and JPEG.
TEST(ImageIOCodec, ThreadsShareOneSource) {
    // The RAW decoder reads a source on its own queue while others read its properties.
    const Dict props{{keys::exif, Dict{{"LensModel", "shared"}}}};
    for (auto type : {types::heic, types::jpeg}) {
        SCOPED_TRACE(type);
        auto src = ImageSource::fromData(encode(type, photoLike(96, 64), props));
        ASSERT_TRUE(src.ok());
        const Bitmap expected = *src->decode(0);
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 3; ++i) {
                    auto b = src->decode(0);
                    auto p = src->properties(0);
                    (void)src->auxiliaryTypes(0);
                    auto d = ImageDestination::toData(src->type());
                    const bool rewritten = d->addImageFromSource(*src, 0, *p).ok() && d->finalize().ok();
                    // A round counts only when decode and properties succeed, the pixels match the
                    // single-threaded decode and the rewrite finalizes, so all 4 × 3 = 12 rounds
                    // must count.
                    if (b.ok() && samePixels(*b, expected) && p.ok() && rewritten) ++good;
                }
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(good.load(), 12);
    }
}

// Sources over a mapped file and over a copied buffer must agree in type, properties, pixels and
// bytes for four formats, and the mapped one must read in place.
TEST(ImageIOCodec, MappedFilesReadLikeTheirBytes) {
    // A source over a mapped file reads in place and answers what one over a copy answers.
    const fs::path dir = fs::temp_directory_path() / ("orvo-imageio-mapped-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const Dict props{{keys::exif, Dict{{"LensModel", "mapped"}, {"SceneType", 2}}}, {keys::orientation, 6}};
    for (auto type : {types::heic, types::jpeg, types::png, types::tiff}) {
        SCOPED_TRACE(type);
        const Bytes file = encode(type, photoLike(48, 32), props);
        const fs::path path = dir / "photo";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        auto mapped = platform::foundation::SharedBytes::mapFile(path);
        ASSERT_TRUE(mapped);
        // The file is unlinked right after mapping; on POSIX the mapping stays readable, so every
        // read below uses the mapped bytes.
        fs::remove(path);
        auto viaMap = ImageSource::fromData(*mapped);
        auto viaCopy = ImageSource::fromData(file);
        ASSERT_TRUE(viaMap.ok() && viaCopy.ok());
        EXPECT_EQ(viaMap->type(), viaCopy->type());
        EXPECT_EQ(*viaMap->properties(0), *viaCopy->properties(0));
        EXPECT_TRUE(samePixels(*viaMap->decode(0), *viaCopy->decode(0)));
        EXPECT_EQ(viaMap->data(), file);
        // The source's data pointer is the mapping's own, so nothing was copied.
        EXPECT_EQ(viaMap->sharedData().data(), mapped->data());  // not copied
        auto rewritten = ImageDestination::toData(viaMap->type());
        // Rewriting from a mapped source must also finalize, here with empty properties.
        ASSERT_TRUE(rewritten->addImageFromSource(*viaMap, 0, Dict{}).ok() && rewritten->finalize().ok());
    }
    fs::remove_all(dir);
}
