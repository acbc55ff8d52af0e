// The format table's sniffers and the bounds-checked byte reader every parser uses.
#include <gtest/gtest.h>

#include "ByteStream.h"
#include "Codecs.h"
#include "TestImages.h"

using namespace imageio_test;

// Sniffers must exclude each other: the table's order is not allowed to decide a file's type.
TEST(ImageIOFormatTable, EveryWrittenFileIsClaimedByExactlyItsOwnContainer) {
    const Bitmap pixels = photoLike(24, 16);
    for (const Codec* codec : codecs()) {
        SCOPED_TRACE(std::string(codec->type));
        if (!codec->writable()) continue;
        const Bytes file = encode(codec->type, pixels);
        ASSERT_FALSE(file.empty());
        std::vector<const Codec*> claimants;
        for (const Codec* c : codecs())
            if (c->sniff(file.data(), file.size())) claimants.push_back(c);
        ASSERT_EQ(claimants.size(), 1u);
        EXPECT_EQ(claimants[0]->container, codec->container);  // HEIF output is always HEVC-coded
    }
    EXPECT_EQ(formatNames(), "JPEG, PNG, HEIF, TIFF or DNG");
    const Bytes junk{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    auto s = ImageSource::fromData(junk);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().description, "not a JPEG, PNG, HEIF, TIFF or DNG file");
    EXPECT_FALSE(ImageDestination::toData("public.gif"));
}

TEST(ImageIOByteReader, ReadsBothOrdersAndStopsAtTheEndOfItsRange) {
    const Bytes d{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01};
    ByteReader be(d, 1, 7);  // 34 56 78 9A BC DE
    EXPECT_EQ(be.u16(), 0x3456);
    EXPECT_EQ(be.u32(), 0x789ABCDEu);
    EXPECT_TRUE(be.ok());
    EXPECT_EQ(be.u8(), 0);  // past the end: zero, and the reader stays failed
    EXPECT_FALSE(be.ok());
    EXPECT_EQ(be.pos(), 7u);

    ByteReader le(d.data(), d.size(), Endian::Little);
    EXPECT_EQ(le.u32(), 0x78563412u);
    EXPECT_EQ(le.u32At(5), 0x01F0DEBCu);
    EXPECT_EQ(le.at(1, 8), 0x01F0DEBC9A785634ull);
    le.skip(6);
    EXPECT_FALSE(le.ok());

    const ByteReader window(d, 2, 6);  // random access never leaves the window
    struct Case {
        std::size_t at, n;
        bool fits;
    } cases[] = {{2, 4, true},  {5, 1, true},  {6, 0, true},        {1, 1, false},
                 {5, 2, false}, {6, 1, false}, {SIZE_MAX, 2, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(window.contains(c.at, c.n), c.fits) << c.at << "+" << c.n;
        EXPECT_EQ(window.at(c.at, c.n).has_value(), c.fits) << c.at << "+" << c.n;
    }
    EXPECT_FALSE(window.at(0, 9));           // more than eight bytes is no number
    EXPECT_FALSE(ByteReader(d, 7, 3).ok());  // an inverted range reads nothing
    EXPECT_FALSE(ByteReader(nullptr, 10).contains(0, 1));
}
