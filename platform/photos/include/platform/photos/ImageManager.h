#pragma once
// Thumbnails and image data of library assets, decoded through an installable codec.
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/SharedBytes.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/photos/PhotoLibrary.h"

namespace platform::photos {

// What the library needs of an image codec; the program installs the real one.
struct ImageProperties {
    int width = 0;  // as stored, before orientation
    int height = 0;
    int orientation = 1;  // EXIF 1…8
};
// The bytes are shared (often a mapped file): a codec reads only what it needs of them.
struct ImageDecoder {
    std::function<foundation::Result<ImageProperties>(const foundation::SharedBytes&)> readProperties;
    // Pixels as stored (orientation not applied). A positive maxPixelSize lets the codec
    // answer a smaller image whose longer side is still at least that long.
    std::function<foundation::Result<graphics::Bitmap>(const foundation::SharedBytes&, int maxPixelSize)> decode;
};
void setImageDecoder(ImageDecoder decoder);
// The decoder on the platform's image codecs; installed until replaced.
ImageDecoder codecImageDecoder();
std::optional<ImageDecoder> imageDecoder();

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};
// Asks for the full-size image.
inline constexpr Size kMaximumSize{-1, -1};

enum class ContentMode : int { AspectFit = 0, AspectFill = 1 };
enum class DeliveryMode : int { Opportunistic = 0, HighQualityFormat = 1, FastFormat = 2 };
enum class ResizeMode : int { None = 0, Fast = 1, Exact = 2 };

struct ImageRequestOptions {
    int version = 0;  // current
    DeliveryMode deliveryMode = DeliveryMode::Opportunistic;
    ResizeMode resizeMode = ResizeMode::Fast;
    bool networkAccessAllowed = false;  // everything is local
    bool synchronous = false;
};

// Keys of the info dictionary given to result handlers.
inline constexpr const char* kImageResultIsDegradedKey = "degraded";
inline constexpr const char* kImageErrorKey = "error";  // the error's message

// Pixel size an image of `source` gets for a target size and content mode: it fits inside
// the target (aspect fit) or covers it (aspect fill), keeps the aspect ratio and is never
// larger than the source. Exact resizing with aspect fill crops to the target.
struct ScaledSize {
    int width = 0, height = 0;
};
ScaledSize scaledSize(int sourceWidth, int sourceHeight, Size target, ContentMode mode);

// The centre width × height of a bitmap (sizes clamped to it), as an owned copy.
graphics::Bitmap centreCropped(const graphics::Bitmap& bitmap, int width, int height);

using ImageResultHandler = std::function<void(std::optional<graphics::Bitmap> image, foundation::Dict info)>;
// The data is the photo file mapped read-only: handing it on copies nothing, and a reader
// that looks only at the metadata reads only that part from disk.
using ImageDataResultHandler =
    std::function<void(std::optional<foundation::SharedBytes> data, int orientation, foundation::Dict info)>;

// Images and image data of assets. Synchronous requests answer on the calling thread
// before returning; the others answer on the main queue.
class ImageManager {
public:
    explicit ImageManager(std::shared_ptr<PhotoLibrary> library);
    // Works on PhotoLibrary::shared().
    static ImageManager& defaultManager();

    void requestImage(const Asset& asset, Size targetSize, ContentMode mode, const ImageRequestOptions& options,
                      ImageResultHandler handler) const;
    void requestImageDataAndOrientation(const Asset& asset, const ImageRequestOptions& options,
                                        ImageDataResultHandler handler) const;

private:
    foundation::Result<std::shared_ptr<PhotoLibrary>> library() const;
    std::shared_ptr<PhotoLibrary> library_;
};

}  // namespace platform::photos
