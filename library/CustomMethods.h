#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/SharedBytes.h"
#include "platform/foundation/Value.h"
#include "platform/photos/Types.h"
#include "platform/script/Bridge.h"

namespace orvo {

// The script layer's photo-library module: the latest photo of the product album, the photos
// around a moment, and sharing one photo through the share sheet. No state of its own.
class CustomMethods : public platform::script::Module {
public:
    // Called once with the answer array, on the thread each method states.
    using Response = std::function<void(const platform::foundation::Array&)>;

    std::string moduleName() const override { return "CustomMethods"; }
    std::vector<platform::script::ModuleMethod> methods() const override;
    static bool requiresMainQueueSetup() { return true; }

    // [ photoInfo of the newest photo, without "exifData" ], or [ {} ] for an empty (or
    // missing) album. The timestamp plays no part. Answered where the image manager runs
    // its result handler.
    void getLatestThumbnail(double timestamp, Response response) const;
    // [ [ photoInfo… ] ]: up to three photos at or after `timestamp` (seconds since 1970),
    // oldest first, then up to two before it, newest first; on the main queue. A timestamp
    // that is no date (NaN, infinite, out of range) answers [ [] ].
    void getPhotos(double timestamp, Response response) const;
    // [] exactly once: when the share sheet has been dismissed, or at once when there is
    // nothing to share or nowhere to show the sheet.
    void shareImage(const std::string& assetId, Response response) const;

    // The four EXIF fields a developed photo carries, with their defaults, or an empty
    // dictionary when the data has no EXIF.
    // Reads only the file's metadata: the pixel data of shared (mapped) bytes is never touched.
    static platform::foundation::Dict readExifSummary(const platform::foundation::SharedBytes& data);
    // "localIdentifier", "timestamp" (integer 0 without a date), "width", "height".
    static platform::foundation::Dict photoInfo(const platform::photos::Asset& asset);
    // The album the module reads: the first album of any subtype titled exactly as the product
    // album, in library order; none when the library has none (or cannot be opened).
    static std::optional<platform::photos::AssetCollection> findAlbum();
};

}  // namespace orvo
