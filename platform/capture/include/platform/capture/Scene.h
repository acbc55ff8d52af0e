#pragma once
// What the simulated cameras look at: an upright picture and the distance of every pixel in
// metres, as resources/scenes/NAME/ holds them ("picture.png", and "depth.png" with 16-bit
// millimetres).
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/imageio/DepthData.h"

namespace platform::capture {

class Scene {
public:
    // `picture` any 8-bit RGBA bitmap, `depth` a Depth map in metres of any size (it is
    // stretched over the picture). None when either is empty.
    static std::shared_ptr<const Scene> make(graphics::Bitmap picture, imageio::DepthData depth);
    // The same with the scene's light: its exposure value at ISO 100 (7 a lit room, 12 a dull
    // day, 15 bright sun; the lower, the higher the ISO the cameras pick).
    static std::shared_ptr<const Scene> make(graphics::Bitmap picture, imageio::DepthData depth, double exposureValue);
    static constexpr double kDefaultExposureValue = 9;
    static foundation::Result<std::shared_ptr<const Scene>> load(const std::string& name,
                                                                const foundation::Bundle& bundle);

    // The scene the cameras film unless a session is given another: the one named by
    // setCurrentName (default "default") in the main bundle, loaded on first use.
    static foundation::Result<std::shared_ptr<const Scene>> current();
    static void setCurrentName(std::string name);

    const graphics::Bitmap& picture() const { return picture_; }  // RGBA8, upright
    const imageio::DepthData& depth() const { return depth_; }     // metres, upright
    double exposureValue() const { return exposureValue_; }

private:
    Scene() = default;
    graphics::Bitmap picture_;
    imageio::DepthData depth_;
    double exposureValue_ = kDefaultExposureValue;
};

}  // namespace platform::capture
