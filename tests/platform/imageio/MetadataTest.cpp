// EXIF, GPS and maker-note properties through every read and write path.
#include <gtest/gtest.h>

#include "Internal.h"
#include "TestImages.h"

using namespace imageio_test;

namespace {

// What the development road writes into every saved photo.
Dict developedMetadata() {
    // Builds a new Dict on each call, so a test can change its copy (as the HEIF test does with
    // UserComment) without touching the others. The GPS numbers are non-negative and the
    // hemisphere sits in the Ref keys. The "{TIFF}" Orientation 6 is here so the rewrite test can
    // check that it does not survive.
    return Dict{
        {keys::exif,
         Dict{{"LensModel", "Portra 400"}, {"UserComment", "shot on a film look"}, {"SceneType", 2}, {"FNumber", 1.8}}},
        {keys::gps, Dict{{"Latitude", 33.5},
                         {"LatitudeRef", "S"},
                         {"Longitude", 151.2},
                         {"LongitudeRef", "E"},
                         {"Altitude", 3},
                         {"AltitudeRef", 1},
                         {"GPSVersion", "2.2.0.0"}}},
        {keys::tiff, Dict{{"Make", "Orvo"}, {"Orientation", 6}}},
    };
}

// A missing dictionary becomes an empty Dict through value_or, so a lost block fails on its field
// checks instead of crashing. Latitude and Longitude are compared within 1e-6 rather than exactly.
// Orientation is not checked here because some write roads drop it.
void expectDevelopedMetadata(const Dict& p) {
    const Dict exif = p.get(keys::exif).dict().value_or(Dict{});
    EXPECT_EQ(exif.get("LensModel"), Value("Portra 400"));
    EXPECT_EQ(exif.get("UserComment"), Value("shot on a film look"));
    EXPECT_EQ(exif.get("SceneType").integer(), 2);
    EXPECT_DOUBLE_EQ(exif.get("FNumber").number().value_or(0), 1.8);
    const Dict gps = p.get(keys::gps).dict().value_or(Dict{});
    EXPECT_NEAR(gps.get("Latitude").number().value_or(0), 33.5, 1e-6);
    EXPECT_EQ(gps.get("LatitudeRef"), Value("S"));
    EXPECT_NEAR(gps.get("Longitude").number().value_or(0), 151.2, 1e-6);
    EXPECT_EQ(gps.get("LongitudeRef"), Value("E"));
    EXPECT_DOUBLE_EQ(gps.get("Altitude").number().value_or(0), 3.0);
    EXPECT_EQ(gps.get("AltitudeRef").integer(), 1);
    EXPECT_EQ(gps.get("GPSVersion"), Value("2.2.0.0"));
    EXPECT_EQ(p.get(keys::tiff).dict().value_or(Dict{}).get("Make"), Value("Orvo"));
}

}  // namespace

TEST(ImageIOMetadata, DevelopedFieldsRoundTripThroughEveryWritePath) {
    const Bitmap photo = photoLike(64, 48);
    for (auto type : {types::jpeg, types::heic, types::png}) {
        SCOPED_TRACE(type);
        // Encoded with the metadata.
        const Bytes fresh = encode(type, photo, developedMetadata());
        expectDevelopedMetadata(propsOf(fresh));
        // Added to already encoded bytes (the save road): the source carries an orientation.
        const Bytes plain = encode(type, photo, Dict{{keys::orientation, 8}, {keys::exif, Dict{{"LensModel", "old"}}}});
        // This proves orientation 8 really was stored; otherwise the absence check after the
        // rewrite would prove nothing.
        EXPECT_EQ(propsOf(plain).get(keys::orientation), Value(8));
        const Bytes tagged = rewrite(plain, developedMetadata());
        Dict p = propsOf(tagged);
        expectDevelopedMetadata(p);
        // The top-level key alone decides: "{TIFF}" Orientation 6 does not bring it back.
        EXPECT_FALSE(p.contains(keys::orientation));
        // The "{TIFF}" tag is gone as well, so no later reader can rebuild the orientation from
        // it.
        EXPECT_FALSE(p.get(keys::tiff).dict()->contains("Orientation"));
    }
}

TEST(ImageIOMetadata, AddingFromASourceKeepsTheCodedPixels) {
    const Bitmap photo = photoLike(96, 64);
    for (auto type : {types::jpeg, types::heic, types::png}) {
        SCOPED_TRACE(type);
        // The source is encoded lossily at quality 0.5. If the rewrite re-encoded it, JPEG and
        // HEIC pixels would drift, so the byte-exact samePixels check shows the coded image data
        // was carried over unchanged.
        const Bytes original = encode(type, photo, Dict{{keys::lossyCompressionQuality, 0.5}});
        const Bytes tagged = rewrite(original, developedMetadata());
        EXPECT_TRUE(samePixels(decodeOk(original), decodeOk(tagged)));
        // Without properties the source's metadata stays as it was.
        const Bytes again = rewrite(tagged, std::nullopt);
        expectDevelopedMetadata(propsOf(again));
    }
}

TEST(ImageIOMetadata, RemovedFieldsLeaveNoTraceInHeifBytes) {
    Dict secret = developedMetadata();
    secret.get(keys::exif).dict()->set("UserComment", "hidden-location-note");
    const Bytes withNote = encode(types::heic, photoLike(32, 32), secret);
    // The new properties hold only an EXIF LensModel, so UserComment and the whole GPS block must
    // disappear.
    const Bytes cleaned = rewrite(withNote, Dict{{keys::exif, Dict{{"LensModel", "x"}}}});
    const std::string needle = "hidden-location-note";
    // Searches the raw file bytes rather than the parsed properties, so a stale copy left anywhere
    // in the container also counts as a trace.
    auto contains = [&](const Bytes& b) {
        return std::search(b.begin(), b.end(), needle.begin(), needle.end()) != b.end();
    };
    // Guards that the note was written at all; without it the absence check below would pass for
    // nothing.
    ASSERT_TRUE(contains(withNote));
    EXPECT_FALSE(contains(cleaned));
    EXPECT_FALSE(propsOf(cleaned).contains(keys::gps));
    // Removing every field removes the EXIF item.
    const Bytes bare = rewrite(withNote, Dict{});
    EXPECT_FALSE(propsOf(bare).contains(keys::exif));
    // The file must still decode after its EXIF item is gone.
    EXPECT_TRUE(decodeOk(bare).valid());
}

TEST(ImageIOMetadata, ValuesThatDoNotFitTheirTagAreDropped) {
    const Dict odd{
        {keys::orientation, 0},  // not an orientation
        {keys::exif, Dict{{"FNumber", "f/2"},
                          {"NoSuchTag", 1},
                          {"ISOSpeedRatings", -5},
                          {"ExposureTime", 1e12},
                          {"LensModel", "kept"}}},
        {keys::gps,
         Dict{{"Altitude", -3.7}, {"Latitude", std::nan("")}, {"Longitude", 4.2e9}, {"TimeStamp", "99:00:00"}}},
    };
    // Every odd value fails on its own while LensModel in the same dictionary is kept, so
    // filtering works per entry and does not throw out the whole block.
    Dict p = propsOf(encode(types::jpeg, photoLike(16, 16), odd));
    EXPECT_FALSE(p.contains(keys::orientation));
    const Dict exif = *p.get(keys::exif).dict();
    EXPECT_EQ(exif.get("LensModel"), Value("kept"));
    EXPECT_FALSE(exif.contains("FNumber"));
    EXPECT_FALSE(exif.contains("ISOSpeedRatings"));
    EXPECT_FALSE(exif.contains("ExposureTime"));
    // Each GPS entry here is unfit (negative altitude, NaN latitude, out-of-range longitude,
    // impossible hour), so the GPS key is absent rather than present and empty.
    EXPECT_FALSE(p.contains(keys::gps));  // an unsigned altitude cannot be negative
}

// ---- the phone maker note ----

namespace {

// Builds a big-endian maker note in IFD form. The layout is a fixed 14-byte header, a 16-bit entry
// count, 12-byte entries, a zero 4-byte link, and then the value data. Values of 4 bytes or fewer
// sit inside their entry. Longer ones go to the data area, with an offset counted from the start
// of the note. Example with two 8-byte values: data starts at 14 + 2 + 24 + 4 = 44.
struct NoteBuilder {
    // Bytes 12 and 13 are the "MM" byte-order mark, and the entry count follows at 14 and 15; the
    // malformed-note test overwrites exactly these offsets.
    Bytes bytes{'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        Bytes value;
    };
    std::vector<Entry> entries;
    // When nonzero, this replaces every out-of-line offset so that values can be made to point
    // outside the note; zero means the real offsets are computed.
    std::uint32_t forcedOffset = 0;

    Bytes build() const {
        Bytes b = bytes;
        putBe16(b, std::uint16_t(entries.size()));
        // Computed once before the loop: current size (header plus count), plus 12 per entry, plus
        // the 4-byte link.
        std::size_t dataAt = b.size() + entries.size() * 12 + 4;
        Bytes data;
        for (const auto& e : entries) {
            putBe16(b, e.tag);
            putBe16(b, e.type);
            // The count is written as given, not derived from the value's size.
            putBe32(b, e.count);
            if (e.value.size() <= 4) {
                Bytes v = e.value;
                // Short values are padded with zeros on the right to fill the 4-byte slot.
                v.resize(4);
                b.insert(b.end(), v.begin(), v.end());
            } else {
                // Each long value lands after the ones already queued, so its offset is dataAt
                // plus the bytes queued so far.
                putBe32(b, forcedOffset ? forcedOffset : std::uint32_t(dataAt + data.size()));
                data.insert(data.end(), e.value.begin(), e.value.end());
            }
        }
        putBe32(b, 0);
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// Two big-endian 32-bit words. Casting a negative number to uint32 keeps its two's-complement
// bits, so -3 is written as 0xFFFFFFFD.
Bytes srational(std::int32_t n, std::int32_t d) {
    Bytes b;
    putBe32(b, std::uint32_t(n));
    putBe32(b, std::uint32_t(d));
    return b;
}

}  // namespace

TEST(ImageIOMakerNote, ReadsTagsAsDecimalKeys) {
    NoteBuilder n;
    // The tag numbers become decimal string keys. Field types follow TIFF: 9 is a signed long
    // (inline bytes 0,0,0,14 read as 14), 10 is a signed rational, and 2 is ASCII, whose closing
    // NUL is dropped.
    n.entries = {{1, 9, 1, {0, 0, 0, 14}},
                 {33, 10, 1, srational(101, 100)},
                 {48, 10, 1, srational(-3, 1000)},
                 {26, 2, 6, {'q', '7', '5', '0', 'n', 0}},
                 {8, 10, 2, [] {
                      // Two rationals make 16 bytes, so this value goes out of line and reads back
                      // as an array of 0.5 and -0.25.
                      Bytes b = srational(1, 2);
                      Bytes c = srational(-1, 4);
                      b.insert(b.end(), c.begin(), c.end());
                      return b;
                  }()}};
    const Bytes note = n.build();
    auto d = parseAppleMakerNote(note.data(), note.size());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->get("1"), Value(14LL));
    EXPECT_DOUBLE_EQ(d->get("33").number().value_or(0), 1.01);
    EXPECT_DOUBLE_EQ(d->get("48").number().value_or(0), -0.003);
    EXPECT_EQ(d->get("26"), Value("q750n"));
    EXPECT_EQ(d->get("8"), Value(platform::foundation::Array{0.5, -0.25}));
}

TEST(ImageIOMakerNote, RefusesOrSkipsMalformedNotes) {
    NoteBuilder good;
    // Both values are 8 bytes and so sit out of line: the header and entries fill bytes 0 to 43,
    // tag 33's value sits at 44 to 51 and tag 48's at 52 to 59.
    good.entries = {{33, 10, 1, srational(1, 1)}, {48, 10, 1, srational(1, 2)}};
    const Bytes note = good.build();

    EXPECT_FALSE(parseAppleMakerNote(nullptr, 0).has_value());
    Bytes nikon = note;
    // Replaces the header with a different one, so the note must be refused as a whole.
    std::memcpy(nikon.data(), "Nikon\0\2\0\0\0", 10);
    EXPECT_FALSE(parseAppleMakerNote(nikon.data(), nikon.size()).has_value());
    Bytes littleEndian = note;
    littleEndian[12] = 'I', littleEndian[13] = 'I';
    EXPECT_FALSE(parseAppleMakerNote(littleEndian.data(), littleEndian.size()).has_value());
    Bytes hugeCount = note;
    // Sets the count to 0xFFFF; 65535 entries of 12 bytes each far exceed the note, so it is
    // refused rather than partly read.
    hugeCount[14] = 0xFF, hugeCount[15] = 0xFF;
    EXPECT_FALSE(parseAppleMakerNote(hugeCount.data(), hugeCount.size()).has_value());

    // Values pointing outside the note are skipped; a cut note keeps its whole entries.
    NoteBuilder outside = good;
    // An offset this close to 2^32 wraps when the 8-byte length is added. Both values are skipped,
    // but the note still parses to an empty Dict.
    outside.forcedOffset = 0xFFFFFFF0;
    const Bytes outsideNote = outside.build();
    auto d = parseAppleMakerNote(outsideNote.data(), outsideNote.size());
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->empty());
    // Tries every shorter length; the results are ignored, and each call only has to return.
    for (std::size_t cut = 0; cut < note.size(); ++cut) (void)parseAppleMakerNote(note.data(), cut);
    // 14 + 2 + 12 + 12 + 4 + 8 = 52 bytes keep the header, both entries, the link and tag 33's
    // value; tag 48's value at 52 to 59 is cut off.
    auto firstOnly = parseAppleMakerNote(note.data(), 14 + 2 + 12 + 12 + 4 + 8);
    ASSERT_TRUE(firstOnly.has_value());
    EXPECT_TRUE(firstOnly->contains("33"));
    EXPECT_FALSE(firstOnly->contains("48"));
}

TEST(ImageIOMakerNote, TravelsWithTheExifWhenKept) {
    // A JPEG whose EXIF holds a phone maker note, written with exiv2's encoder.
    NoteBuilder n;
    n.entries = {{33, 10, 1, srational(88, 100)}};
    const Bytes note = n.build();
    const Dict base{{keys::exif, Dict{{"LensModel", "phone"}}}};
    // Builds an EXIF blob that carries the note bytes, then reads it back to show the note appears
    // under keys::makerApple.
    const Bytes blob = propertiesToExif(base, &note);
    Dict p;
    exifToProperties(blob, p);
    ASSERT_TRUE(p.contains(keys::makerApple));
    EXPECT_DOUBLE_EQ(p.get(keys::makerApple).dict()->get("33").number().value_or(0), 0.88);

    // Splices the blob into a freshly encoded JPEG, so the file starts out with the note.
    Bytes jpeg = *jpegReplaceExif(encode(types::jpeg, photoLike(16, 16)), blob);
    Dict kept = propsOf(jpeg);
    // LensModel is changed so the rewrite carries edited properties and not nullopt.
    kept.get(keys::exif).dict()->set("LensModel", "developed");
    const Bytes withNote = rewrite(jpeg, kept);
    EXPECT_TRUE(propsOf(withNote).contains(keys::makerApple));
    // The note survives a rewrite only while its key stays in the properties; removing the key
    // drops it from the file.
    kept.remove(keys::makerApple);
    const Bytes without = rewrite(jpeg, kept);
    EXPECT_FALSE(propsOf(without).contains(keys::makerApple));
}
