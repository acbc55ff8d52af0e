#pragma once
// The cameras section of a device profile: what each camera of the simulated phone offers.
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::device {

enum class CameraType { Wide, UltraWide, Telephoto, TrueDepth, Dual, DualWide, Triple };
enum class CameraPosition { Unspecified = 0, Back = 1, Front = 2 };

struct Dimensions {
    int width = 0;
    int height = 0;
    bool operator==(const Dimensions&) const = default;
};

struct ValueRange {
    double min = 0;
    double max = 0;
    bool contains(double v) const { return v >= min && v <= max; }
    bool operator==(const ValueRange&) const = default;
};

// A depth stream the camera can deliver beside a video format; `pixelFormat` is its
// four-character code ("fdep", "hdep", "fdis", "hdis").
struct DepthFormat {
    std::string pixelFormat;
    Dimensions size;
    double maxFrameRate = 30;
};

struct CameraFormat {
    std::string pixelFormat = "420f";
    Dimensions size;  // of the video frames
    ValueRange frameRate{1, 30};
    std::vector<std::string> stabilisationModes;  // "standard", "cinematic", …
    std::vector<Dimensions> photoDimensions;      // largest photos, in the profile's order
    std::vector<DepthFormat> depthFormats;
    std::vector<ValueRange> depthZoomRanges;  // zoom factors at which depth can be delivered
};

// What the camera's photo output offers beyond a processed photo.
struct PhotoFeatures {
    std::vector<std::string> rawFormats;  // four-character codes, in the order the output lists them
    bool flash = false;                   // absent: as "torch"
    bool zeroShutterLag = false;
    bool responsiveCapture = false;
    bool fastCapture = false;
    bool shutterSoundSuppression = false;
    bool portraitEffectsMatte = false;  // with depth delivery only
    bool hairMatte = false;             // with depth delivery only
};

struct Camera {
    std::string id;  // unique within the profile
    std::string name;
    CameraType type = CameraType::Wide;
    CameraPosition position = CameraPosition::Back;
    std::vector<CameraType> constituents;  // physical cameras of a virtual one, widest first
    std::vector<double> switchOvers;       // zoom factors where the next constituent takes over
    ValueRange zoom{1, 16};
    double displayZoomMultiplier = 1;
    ValueRange iso{50, 3200};
    ValueRange exposureBias{-8, 8};
    double aperture = 1.8;  // f-number
    double focalLength = 6.8;  // millimetres
    bool torch = false;
    bool proRAW = false;
    bool focusPointOfInterest = true;
    bool exposurePointOfInterest = true;
    bool autoFocus = true;  // false: a fixed-focus lens, focus modes other than locked unsupported
    PhotoFeatures photo;
    std::vector<CameraFormat> formats;  // the first is the default active format

    bool isVirtual() const { return !constituents.empty(); }
};

// The profile's "cameras" array (absent means none). An error names the camera and the field.
foundation::Result<std::vector<Camera>> parseCameras(const foundation::Dict& profile);

const char* cameraTypeName(CameraType type);  // the profile's spelling, e.g. "ultraWide"

}  // namespace platform::device
