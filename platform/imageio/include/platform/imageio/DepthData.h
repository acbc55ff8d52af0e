#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/ImageSource.h"

namespace platform::imageio {

// What the values of a depth map measure: distance (metres) or its inverse (1/metres).
enum class DepthDataType { Depth, Disparity };

// A float32 depth or disparity map, one value per pixel, with the camera calibration it was
// measured with (opaque bytes). Rows run top to bottom and may be padded. Copies are deep, so a
// stage may rewrite its own copy without touching the photo's.
class DepthData {
public:
    DepthData() = default;  // empty: valid() is false

    // A zero-filled map. bytesPerRow 0 means tightly packed; otherwise it must hold a row and be
    // a whole number of floats. None for sizes that are not positive or too large.
    static std::optional<DepthData> allocate(int width, int height, DepthDataType type, std::size_t bytesPerRow = 0,
                                             foundation::Bytes calibration = {});
    // From a photo's depth or disparity image: its 8-bit samples spread linearly over
    // ["DMin", "DMax"] of the metadata when the file gives that range (over "ZNear", "ZFar"
    // for depth stored as uniform Z or inverse Z), over 0…1 otherwise.
    static foundation::Result<DepthData> fromAuxiliaryData(const AuxiliaryData& aux);

    bool valid() const { return width_ > 0 && height_ > 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t bytesPerRow() const { return stride_ * sizeof(float); }
    DepthDataType type() const { return type_; }
    float* row(int y) { return values_.data() + stride_ * static_cast<std::size_t>(y); }
    const float* row(int y) const { return values_.data() + stride_ * static_cast<std::size_t>(y); }
    float at(int x, int y) const { return row(y)[x]; }

    const foundation::Bytes& cameraCalibrationData() const { return calibration_; }
    void setCameraCalibrationData(foundation::Bytes bytes) { calibration_ = std::move(bytes); }

    // The map as `type`: depth and disparity are each other's inverse (0 ↔ infinity, a hole
    // stays NaN). The same type answers a plain copy.
    DepthData converted(DepthDataType type) const;

private:
    int width_ = 0, height_ = 0;
    std::size_t stride_ = 0;  // in floats
    DepthDataType type_ = DepthDataType::Disparity;
    std::vector<float> values_;
    foundation::Bytes calibration_;
};

}  // namespace platform::imageio
