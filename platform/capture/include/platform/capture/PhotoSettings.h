#pragma once
// What one capture request asks of the photo output.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/Types.h"
#include "platform/device/Cameras.h"
#include "platform/foundation/Value.h"

namespace platform::capture {

enum class FlashMode { Off = 0, On = 1, Auto = 2 };
// Raw values as the capture system numbers them.
enum class QualityPrioritization { Speed = 1, Balanced = 2, Quality = 3 };

// The processed format: a dictionary whose codec key names the codec.
inline constexpr const char* kVideoCodecKey = "AVVideoCodecKey";
inline constexpr const char* kVideoCodecTypeHEVC = "hvc1";
inline constexpr const char* kVideoCodecTypeJPEG = "jpeg";

// RAW pixel formats: Bayer mosaics and Apple ProRAW (linear demosaiced RGB).
constexpr FourCharCode kRawBayerRGGB14 = fourCharCode("rgg4");
constexpr FourCharCode kRawBayerGRBG14 = fourCharCode("grb4");
constexpr FourCharCode kRawBayerGBRG14 = fourCharCode("gbr4");
constexpr FourCharCode kRawBayerBGGR14 = fourCharCode("bgg4");
constexpr FourCharCode kRawAppleProRAW64 = fourCharCode("l64r");
constexpr FourCharCode kRawAppleProRAW48 = fourCharCode("l48r");
bool isAppleProRAWPixelFormat(FourCharCode format);
bool isBayerRAWPixelFormat(FourCharCode format);

// The semantic segmentation matte this capture system makes.
inline constexpr const char* kSemanticSegmentationMatteTypeHair = "hair";

class PhotoSettings {
public:
    // A processed HEVC photo.
    PhotoSettings();
    // A processed photo in `format` (its codec under kVideoCodecKey).
    static PhotoSettings withFormat(foundation::Dict format);
    // A RAW photo, with a processed twin in `processedFormat` when given.
    static PhotoSettings withRawPixelFormat(FourCharCode rawFormat,
                                            std::optional<foundation::Dict> processedFormat = std::nullopt);
    // A copy of `settings` with a unique id of its own.
    static PhotoSettings from(const PhotoSettings& settings);

    // Unique within the process, increasing.
    std::int64_t uniqueID() const { return uniqueID_; }
    // 0: no RAW photo.
    FourCharCode rawPhotoPixelFormatType() const { return raw_; }
    // None: no processed photo (a RAW-only request).
    const std::optional<foundation::Dict>& format() const { return format_; }
    // The processed format's codec, "" without one.
    std::string processedCodec() const;
    // How many photos the request delivers.
    int expectedPhotoCount() const { return (raw_ != 0 ? 1 : 0) + (format_ ? 1 : 0); }

    FlashMode flashMode = FlashMode::Off;
    QualityPrioritization photoQualityPrioritization = QualityPrioritization::Balanced;
    // {0, 0}: the smallest the active format supports.
    device::Dimensions maxPhotoDimensions;
    bool depthDataDeliveryEnabled = false;
    bool portraitEffectsMatteDeliveryEnabled = false;
    std::vector<std::string> enabledSemanticSegmentationMatteTypes;
    bool shutterSoundSuppressionEnabled = false;

private:
    PhotoSettings(FourCharCode raw, std::optional<foundation::Dict> format);
    std::int64_t uniqueID_;
    FourCharCode raw_ = 0;
    std::optional<foundation::Dict> format_;
};

}  // namespace platform::capture
