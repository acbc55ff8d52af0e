#pragma once
// Writing images and their metadata into encoded bytes or files.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/imageio/ImageSource.h"

namespace platform::imageio {

// Writes JPEG, PNG, HEIF (HEVC), TIFF or linear DNG into growable bytes or a file.
// Add images, then finalize(); the bytes are complete only after a successful finalize.
//
// Properties of an added image are its whole metadata: "{Exif}", "{GPS}", "{TIFF}" and the
// top-level "Orientation" are written as given, so a key left out is absent in the output
// ("{TIFF}" "Orientation" is ignored: the top-level key alone decides). "LossyCompressionQuality"
// (0…1, default 0.9) sets JPEG and HEIF quality. A DNG takes its colour tags from "{DNG}".
//
// addImageFromSource keeps the coded pixels exactly when source and destination have the same
// type and the image is the source's first: JPEG and PNG keep every coded byte but the EXIF;
// HEIF keeps the whole file (every image item, gain map, depth, thumbnail) and replaces only its
// EXIF item; TIFF and DNG keep their pixels and layout and replace the descriptive IFD 0 tags,
// EXIF and GPS (a DNG's colour tags stay as they are). Other images of a multi-image HEIF, and
// every change of type, are decoded and encoded. Passing no properties keeps the source's
// metadata.
//
// A "{MakerApple}" dictionary in the properties of an added bitmap is written as the phone
// maker note (numeric tag keys). HEIF destinations also take auxiliary images for an added
// bitmap: a gain map (its metadata goes out as XMP) or depth/disparity (its "DMin"/"DMax", or
// "ZNear"/"ZFar" for depth, go out as the depth representation). A map with a side under 64
// pixels is stored enlarged by a whole factor (the HEVC coder's smallest picture).
class ImageDestination {
public:
    static Result<ImageDestination> toData(std::string_view type, std::size_t imageCount = 1);
    static Result<ImageDestination> toFile(const std::filesystem::path& path, std::string_view type,
                                           std::size_t imageCount = 1);

    std::string_view type() const;
    Status addImage(const graphics::Bitmap& bitmap, const Dict& properties = {});
    Status addImageFromSource(const ImageSource& source, std::size_t index,
                              std::optional<Dict> properties = std::nullopt);
    // Gray8 samples as AuxiliaryData describes them ("Width", "Height", "BytesPerRow").
    Status addAuxiliaryData(AuxiliaryData aux);
    // Encodes and writes; a file destination is replaced only once all bytes are ready.
    Status finalize();
    // The encoded bytes after finalize (also for a file destination).
    const Bytes& data() const;
    // The same bytes moved out (a large DNG need not be copied); data() is empty afterwards.
    Bytes takeData();

    struct Impl;

private:
    explicit ImageDestination(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

// The JPEG/HEIF quality setting used for a "LossyCompressionQuality" of q (exposed for the
// benchmark's table): JPEG 1…100 and the HEVC encoder's quality.
int jpegQualityFor(double q);
int heifQualityFor(double q);

}  // namespace platform::imageio
