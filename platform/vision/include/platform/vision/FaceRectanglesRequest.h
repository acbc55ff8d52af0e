#pragma once
// Face-rectangle detection: where faces are in an image, with how sure the detector is.
#include <filesystem>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::vision {

inline constexpr const char* kVisionErrorDomain = "platform.vision";

enum class VisionError : int {
    Unsupported = 1,          // the system has no face detection (before version 18)
    DetectorUnavailable = 2,  // the cascade file is missing or unreadable
    InvalidArgument = 3,      // an orientation outside 1…8
    InvalidImage = 4,         // an empty or infinite image
    RenderFailed = 5,         // the image could not be rendered for detection
};

struct FaceObservation {
    // Normalised to the upright image (0…1 both ways), origin bottom-left, y up.
    image::Rect boundingBox;
    // 0…1, from the detector's final-stage weight (see FaceRectanglesRequest.cpp).
    double confidence = 0;
};

// One request, performed on as many images as wanted; safe to perform from several threads.
class FaceRectanglesRequest {
public:
    // Where Debian's opencv-data installs the frontal-face cascade.
    static const std::filesystem::path& defaultCascadePath();

    explicit FaceRectanglesRequest(std::filesystem::path cascadePath = defaultCascadePath());

    // Turns `image` upright by the image-property orientation (1…8) and looks for faces in it,
    // upright or turned by a quarter or half turn (the first turn that shows any); boxes are in
    // the upright image. Observations come most confident first; none found is an empty list.
    foundation::Result<std::vector<FaceObservation>> perform(const image::Image& image, int orientation = 1) const;

private:
    std::filesystem::path cascadePath_;
};

}  // namespace platform::vision
