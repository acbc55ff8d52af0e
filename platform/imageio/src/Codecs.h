#pragma once
// The formats imageio reads and writes: one entry each saying how to recognise, read and
// write it. ImageSource and ImageDestination go through this table only, so a new format is
// its own file (reader, writer and entry) plus its line in the table in Codecs.cpp.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Internal.h"

namespace platform::imageio {

// New metadata for a file whose coded pixels stay as they are.
struct MetadataChange {
    const std::optional<Dict>& properties;  // none: keep the source's own
    const Bytes& sourceExif;                // the source image's EXIF blob
    const Bytes* makerNote;                 // the maker note to carry over as bytes, if any
    // The EXIF blob to write.
    Bytes exif() const { return properties ? propertiesToExif(*properties, makerNote) : sourceExif; }
};

struct Codec {
    std::string_view type;       // type identifier (types::jpeg, …)
    std::string_view name;       // how messages call the format
    std::string_view container;  // types sharing a container rewrite metadata between them in place
    // Whether the leading bytes are this format.
    bool (*sniff)(const std::uint8_t* data, std::size_t size);
    Result<std::unique_ptr<Reader>> (*open)(foundation::SharedBytes data);
    // Writing; both null for a format that is only read. `makerNote` travels as bytes.
    Result<Bytes> (*encode)(const graphics::Bitmap& bitmap, const Dict& properties, const Bytes* makerNote);
    Result<Bytes> (*replaceMetadata)(const Bytes& file, const MetadataChange& change);

    bool writable() const { return encode != nullptr; }
};

// Every format. Their sniffers exclude each other, so the order only sets how messages list them.
std::span<const Codec* const> codecs();
const Codec* codecForType(std::string_view type);
const Codec* codecForData(const std::uint8_t* data, std::size_t size);
// "JPEG, PNG, HEIF, TIFF or DNG": the formats by name, for messages.
std::string formatNames();

// "LossyCompressionQuality" of added-image properties, 0.9 when absent.
inline double lossyQuality(const Dict& properties) {
    return properties.get(keys::lossyCompressionQuality).number().value_or(0.9);
}

}  // namespace platform::imageio
