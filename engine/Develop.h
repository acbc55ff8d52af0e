#pragma once
// Development of a captured photo into finished files: gain map, look, crop, orientation,
// metadata, encoding and the save into the product album.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FilterController.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/imageio/ImageSource.h"

namespace orvo {

using platform::foundation::Bytes;

// Lens model written into the unstyled copy.
inline constexpr const char* kOriginalLensModel = "PLUME: STOCK DIGI-N";
// Lossy quality of both encoders.
inline constexpr double kPhotoEncodingQuality = 0.95;
inline constexpr const char* kGPSVersion = "2.2.0.0";
// Headroom (stops) that goes with the synthetic gain map.
inline constexpr float kSyntheticGainMapHeadroom = 2.0f;

// Where the photo was taken; altitude in metres (negative below sea level).
struct PhotoLocation {
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
};

// The image-property orientation (1…8) for the shutter orientation code `o` (0 up, 1 down,
// 2 left, 3 right, 4…7 their mirrored forms). Codes outside 1…7 give 1.
int photoOrientation(int o, bool frontCamera);

// The headroom in stops from the maker tags 33 and 48; 0 when either is missing.
float headroomFromMakerTags(std::optional<double> tag33, std::optional<double> tag48);

struct GainMap {
    std::optional<Image> image;
    float headroom = 0;  // stops
};
// The file's HDR gain map as an 8-bit grey sRGB image turned like the photo, with the headroom
// from its maker data. No image when the file has none or its description does not fit its data.
GainMap extractGainMap(const Bytes& data);
// The gain-map auxiliary image as a grey sRGB image turned by `orientation`; none when its
// "Width", "Height" and "BytesPerRow" do not fit its data.
std::optional<Image> gainMapImage(const platform::imageio::AuxiliaryData& aux, int orientation);
Image syntheticGainMap(const Image& image);

// Centre crop to "w/h", then 10 pixels off every side. A text without two usable positive
// numbers, or a picture too small to crop, leaves the image as it is (logged).
Image cropToAspectRatio(const Image& image, std::string_view ratioText);

// The photo's own properties with the lens model, user comment, scene type, the f-number of
// portrait shots and GPS; "Orientation" removed (the pixels are upright).
Dict buildMetadata(const platform::capture::CapturePhoto& photo, const std::string& lensModel,
                   std::optional<float> aperture, const std::string& shootingMode, const std::string& userComment,
                   const std::optional<PhotoLocation>& location);

// The image over its extent as the encoders take it: 8-bit RGBA, sRGB, opaque, rendered in
// bands (engine/BandRender.h). None when nothing could be rendered.
std::optional<platform::graphics::Bitmap> renderForEncoding(const platform::image::Context& context,
                                                            const Image& image);

// Renders the image over its extent (8-bit RGBA, sRGB) and encodes it at 0.95; none when
// nothing could be rendered or encoded.
std::optional<Bytes> encodeJPEG(const platform::image::Context& context, const Image& image);
std::optional<Bytes> encodeHEIF(const platform::image::Context& context, const Image& image);

// The encoded file again, of the same type, with `properties` as its whole metadata.
std::optional<Bytes> embedMetadata(const Dict& properties, const Bytes& data);

// What became of one copy of a photo.
struct SavedCopy {
    bool isOriginal = false;  // the unstyled copy
    std::string lensModel;
    bool saved = false;
    std::string localIdentifier;  // the asset's (or file's) identifier when saved
    std::string failureReason;    // why not, when not
};

// Stores one finished copy (metadata already embedded) and reports where it went, exactly once.
using CopyStoreDone = std::function<void(platform::foundation::Result<std::string> identifier)>;
using CopyStore = std::function<void(Bytes data, const SavedCopy& copy, CopyStoreDone done)>;

// The store of callers that name none: the program sets it at start-up (the photo library's
// product album, see library/AlbumStore.h). Without one, every copy fails with a reason.
void setDefaultCopyStore(CopyStore store);
CopyStore defaultCopyStore();

// Embeds the metadata and hands the file to `store` (an empty one: the default store). `done`
// runs once, after the store has finished or as soon as embedding failed.
void saveToAlbum(const Bytes& data, const Dict& properties, const std::string& fileExtension, const SavedCopy& copy,
                 std::function<void(SavedCopy)> done, const CopyStore& store = {});

// Every copy's outcome, unstyled first; delivered on the main queue once all saves finished.
using DevelopCompletion = std::function<void(std::vector<SavedCopy>)>;

// Develops `dataToDevelop` (ProRAW or the processed file) through the film look of
// `controller` and saves it, after an unstyled copy when "saveOriginal" is 1. Runs on the
// caller's queue; saving completes later. `metadata` is not read: the photo's own is.
void developAndSavePhoto(const FilterController& controller, const platform::capture::CapturePhoto& photo,
                         const Bytes& fileData, const Bytes& dataToDevelop, const std::string& photoType, int o,
                         double focusX, double focusY, float photoResolution, const Dict& userPreferences,
                         const Dict& metadata, const std::optional<PhotoLocation>& location,
                         const Dict& presetExtraData, bool useSkinToneCube, DevelopCompletion completion = {},
                         const CopyStore& store = {});

}  // namespace orvo
