// Encoding images into bytes or a file through the codec table; files are replaced atomically.
#include <cstdio>
#include <fstream>
#include <system_error>

#include "Codecs.h"
#include "Internal.h"
#include "platform/foundation/Log.h"

namespace platform::imageio {
// State of one destination: the codec and type fixed at creation, an optional file path, the added
// images up to `capacity`, auxiliary images and, after a successful finalize, the encoded bytes.
struct ImageDestination::Impl {
    const Codec* codec = nullptr;
    std::string type;
    std::optional<std::filesystem::path> path;
    // Set from imageCount, which toData accepts only when it is 1, so a second add reports the
    // destination full.
    std::size_t capacity = 1;
    // An added image is either a bitmap or a source with an index; finalize tells them apart by
    // whether `source` is set.
    struct Entry {
        graphics::Bitmap bitmap;
        std::optional<ImageSource> source;
        std::size_t index = 0;
        // For a source entry, none makes fromSource take the maker note from the source's EXIF
        // and, when re-encoding, the source's own properties.
        std::optional<Dict> properties;
    };
    std::vector<Entry> entries;
    std::vector<AuxiliaryData> auxiliaries;
    Bytes data;
    // Set only at the end of a successful finalize, so after a failed finalize the entries stay
    // and it can be called again.
    bool finalized = false;
};

// A type with no codec or a read-only codec is refused with kUnsupported, and so is any count but
// one, e.g. imageCount 2.
Result<ImageDestination> ImageDestination::toData(std::string_view type, std::size_t imageCount) {
    const Codec* codec = codecForType(type);
    if (!codec || !codec->writable()) return ioError(kUnsupported, "cannot write type \"" + std::string(type) + "\"");
    if (imageCount != 1) return ioError(kUnsupported, "a destination holds exactly one image");
    auto impl = std::make_shared<Impl>();
    impl->codec = codec;
    impl->type = std::string(type);
    impl->capacity = imageCount;
    return ImageDestination(std::move(impl));
}

Result<ImageDestination> ImageDestination::toFile(const std::filesystem::path& path, std::string_view type,
                                                  std::size_t imageCount) {
    // Type and count are checked before the path. The path is only recorded here, and nothing
    // touches the disk until finalize.
    auto d = toData(type, imageCount);
    if (!d) return d;
    if (path.empty()) return ioError(kBadArgument, "empty destination path");
    d->impl_->path = path;
    return d;
}

std::string_view ImageDestination::type() const { return impl_->type; }
const Bytes& ImageDestination::data() const { return impl_->data; }
Bytes ImageDestination::takeData() { return std::move(impl_->data); }

// The checks run in this order, so adding to a finalized destination reports that rather than
// fullness.
Status ImageDestination::addImage(const graphics::Bitmap& bitmap, const Dict& properties) {
    if (impl_->finalized) return ioError(kBadArgument, "destination already finalized");
    if (impl_->entries.size() >= impl_->capacity) return ioError(kBadArgument, "destination is full");
    if (!bitmap.valid()) return ioError(kBadArgument, "no pixels to add");
    impl_->entries.push_back({bitmap, std::nullopt, 0, properties});
    return {};
}

Status ImageDestination::addImageFromSource(const ImageSource& source, std::size_t index,
                                            std::optional<Dict> properties) {
    if (impl_->finalized) return ioError(kBadArgument, "destination already finalized");
    if (impl_->entries.size() >= impl_->capacity) return ioError(kBadArgument, "destination is full");
    if (index >= source.count()) return ioError(kBadArgument, "image index out of range");
    impl_->entries.push_back({{}, source, index, std::move(properties)});
    return {};
}

Status ImageDestination::addAuxiliaryData(AuxiliaryData aux) {
    if (impl_->finalized) return ioError(kBadArgument, "destination already finalized");
    // Only a codec whose container is HEIF takes auxiliaries. Each is accepted once per type, and
    // its Width, Height and BytesPerRow must fit its data (see AuxiliaryData::bitmap).
    if (impl_->codec->container != "heif") return ioError(kUnsupported, "only HEIF holds auxiliary images");
    if (!aux.bitmap().valid()) return ioError(kBadArgument, "auxiliary image: its size does not fit its samples");
    for (const auto& a : impl_->auxiliaries)
        if (a.type == aux.type) return ioError(kBadArgument, "an auxiliary image of that type is already added");
    impl_->auxiliaries.push_back(std::move(aux));
    return {};
}

namespace {

// A new bitmap with its properties; the maker note is made from "{MakerApple}".
Result<Bytes> fromBitmap(const Codec& codec, const graphics::Bitmap& bitmap, const Dict& properties,
                         const std::vector<AuxiliaryData>& auxiliaries) {
    std::optional<Bytes> note;
    // A maker note is rebuilt only when "{MakerApple}" is a dictionary; makeAppleMakerNote may
    // still give none, and then no note is passed.
    if (auto maker = properties.get(keys::makerApple).dict()) note = makeAppleMakerNote(*maker);
    const Bytes* makerNote = note ? &*note : nullptr;
    // With auxiliaries the HEIF encoder is called directly instead of the codec's own;
    // addAuxiliaryData has already required a HEIF container.
    if (auxiliaries.empty()) return codec.encode(bitmap, properties, makerNote);
    // Fastest encoding is on unless the property is explicitly 0, and it picks "ultrafast" over
    // "veryfast". A missing orientation counts as 1.
    const bool fastest = properties.get(keys::fastestEncoding).number().value_or(1.0) != 0.0;
    const int orientation = int(properties.get(keys::orientation).integer().value_or(1));
    return encodeHeifWithAuxiliaries(bitmap, heifQualityFor(lossyQuality(properties)),
                                     fastest ? "ultrafast" : "veryfast", propertiesToExif(properties, makerNote),
                                     orientation, auxiliaries);
}

// The source's image re-coded as `codec`, or its coded pixels kept with new metadata when the
// container is the same and the image is the source's first.
Result<Bytes> fromSource(const Codec& codec, const ImageSource& source, std::size_t index,
                         const std::optional<Dict>& given) {
    const auto& impl = *source.impl();
    const Codec* sourceCodec = codecForType(source.type());
    const bool sameContainer = sourceCodec && sourceCodec->container == codec.container;
    // The maker note cannot be rebuilt from its dictionary; it travels as bytes while the
    // caller keeps "{MakerApple}".
    std::optional<Bytes> note;
    const Bytes blob = impl.reader->exifBlob(index);
    // The source's maker note bytes are carried when no properties are given or when the given
    // ones keep "{MakerApple}"; otherwise no note is passed on.
    if (!given || given->contains(keys::makerApple)) note = makerNoteOf(blob);
    // Only the first image of a file in the same container keeps its coded pixels with new
    // metadata. Any other index or container is decoded and re-encoded.
    if (sameContainer && index == 0)
        return codec.replaceMetadata(source.data(), MetadataChange{given, blob, note ? &*note : nullptr});
    auto bitmap = source.decode(index);
    if (!bitmap) return bitmap.error();
    Dict props;
    if (given) {
        props = *given;
    } else {
        auto p = source.properties(index);
        if (!p) return p.error();
        props = *p;
    }
    return codec.encode(*bitmap, props, note ? &*note : nullptr);
}

// Writes "<path>.partial" (e.g. photo.heic.partial) and then renames it over the target, so the
// target is not left half written.
Status writeAtomically(const std::filesystem::path& path, const Bytes& data) {
    std::filesystem::path tmp = path;
    tmp += ".partial";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return ioError(kIO, "cannot create " + tmp.string());
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ec;
            // A failed write removes the partial file; errors from that removal are ignored.
            std::filesystem::remove(tmp, ec);
            return ioError(kIO, "cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return ioError(kIO, "cannot replace " + path.string());
    }
    return {};
}

}  // namespace

Status ImageDestination::finalize() {
    if (impl_->finalized) return ioError(kBadArgument, "destination already finalized");
    // Only the first entry is encoded, the only one a capacity of 1 allows.
    if (impl_->entries.empty()) return ioError(kBadArgument, "no image was added");
    const auto& e = impl_->entries.front();
    const Codec& codec = *impl_->codec;
    // Auxiliary images are written only on the bitmap path, so pairing them with a source entry is
    // refused before any encoding.
    if (e.source && !impl_->auxiliaries.empty())
        return ioError(kUnsupported, "auxiliary images go with an added bitmap, not an image from a source");
    Result<Bytes> bytes = e.source ? fromSource(codec, *e.source, e.index, e.properties)
                                   : fromBitmap(codec, e.bitmap, e.properties.value_or(Dict{}), impl_->auxiliaries);
    if (!bytes) {
        foundation::dlog("ImageIO: finalize failed: ", bytes.error().message());
        return bytes.error();
    }
    if (impl_->path) {
        // The file is written before the bytes are stored and the flag is set, so a write failure
        // leaves the destination unfinalized with its entries intact.
        if (auto s = writeAtomically(*impl_->path, *bytes); !s) return s;
    }
    impl_->data = std::move(bytes.value());
    impl_->finalized = true;
    return {};
}

}  // namespace platform::imageio
