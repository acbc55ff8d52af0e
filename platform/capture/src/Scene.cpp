/*
 * Builds immutable scenes, each an RGBA8 picture with a depth map, and loads them from the
 * bundle's scenes/<name> folder. It also caches one process-wide current scene. current() loads
 * the scene named by setCurrentName on first use and reuses it until the name changes; a failed
 * load is tried again on the next call. Both functions take the same mutex.
 */
#include "platform/capture/Scene.h"

#include <cmath>
#include <mutex>

#include "platform/capture/Types.h"
#include "platform/imageio/ImageSource.h"

namespace platform::capture {

using foundation::Error;
using foundation::Result;

namespace {

Error sceneError(const std::string& what) { return Error{kSceneErrorDomain, 1, what}; }

std::mutex gMutex;
std::string gName = "default";
std::shared_ptr<const Scene> gScene;

}  // namespace

std::shared_ptr<const Scene> Scene::make(graphics::Bitmap picture, imageio::DepthData depth) {
    return make(std::move(picture), std::move(depth), kDefaultExposureValue);
}

std::shared_ptr<const Scene> Scene::make(graphics::Bitmap picture, imageio::DepthData depth, double exposureValue) {
    // A NaN or infinite exposure, an invalid picture or depth, or a picture that is not RGBA8
    // gives null, never a partial scene.
    if (!std::isfinite(exposureValue)) return nullptr;
    if (!picture.valid() || !depth.valid()) return nullptr;
    if (picture.format() != graphics::PixelFormat::RGBA8) return nullptr;
    // Disparity input is converted, so a scene always holds depth.
    if (depth.type() != imageio::DepthDataType::Depth) depth = depth.converted(imageio::DepthDataType::Depth);
    std::shared_ptr<Scene> s(new Scene);
    s->picture_ = std::move(picture);
    s->depth_ = std::move(depth);
    s->exposureValue_ = exposureValue;
    return s;
}

Result<std::shared_ptr<const Scene>> Scene::load(const std::string& name, const foundation::Bundle& bundle) {
    // A name that fails isSafeComponent gets the same error as a scene that does not exist.
    if (!foundation::Bundle::isSafeComponent(name)) return sceneError("no scene named \"" + name + "\"");
    const std::string folder = "scenes/" + name;
    auto picturePath = bundle.pathForResource("picture", "png", folder);
    auto depthPath = bundle.pathForResource("depth", "png", folder);
    if (!picturePath || !depthPath) return sceneError("no scene named \"" + name + "\"");

    auto pictureSource = imageio::ImageSource::fromFile(*picturePath);
    // A failed open is carried into the decode result, so one check covers both steps.
    auto picture = pictureSource ? pictureSource->decode() : Result<graphics::Bitmap>(pictureSource.error());
    if (!picture || picture->format() != graphics::PixelFormat::RGBA8)
        return sceneError("scene \"" + name + "\": picture.png is not an 8-bit colour picture");

    auto depthSource = imageio::ImageSource::fromFile(*depthPath);
    auto depthBitmap = depthSource ? depthSource->decode() : Result<graphics::Bitmap>(depthSource.error());
    if (!depthBitmap || depthBitmap->format() != graphics::PixelFormat::Grayf)
        return sceneError("scene \"" + name + "\": depth.png is not a 16-bit grey picture");
    auto depth = imageio::DepthData::allocate(depthBitmap->width(), depthBitmap->height(), imageio::DepthDataType::Depth);
    if (!depth) return sceneError("scene \"" + name + "\": depth map too large");
    // 16-bit samples are millimetres; the decoder spreads them over 0…1.
    for (int y = 0; y < depth->height(); ++y) {
        const float* in = depthBitmap->rowAs<float>(y);
        float* out = depth->row(y);
        // The output is in metres: 65535 mm / 1000 = 65.535. A stored 1500 mm decodes to about
        // 0.02289 and comes out as 1.5.
        for (int x = 0; x < depth->width(); ++x) out[x] = in[x] * 65.535f;
    }
    auto scene = make(std::move(*picture), std::move(*depth));
    // make can still refuse the pair, for example when either one fails valid().
    if (!scene) return sceneError("scene \"" + name + "\" is empty");
    return scene;
}

Result<std::shared_ptr<const Scene>> Scene::current() {
    std::lock_guard lock(gMutex);
    if (gScene) return gScene;
    // Loading runs under the lock, so callers arriving at the same time wait instead of loading
    // twice.
    auto s = load(gName, foundation::Bundle::main());
    if (!s) return s.error();
    gScene = *s;
    return gScene;
}

void Scene::setCurrentName(std::string name) {
    std::lock_guard lock(gMutex);
    gName = std::move(name);
    // Dropping the cached scene makes the next current() load the new name.
    gScene.reset();
}

}  // namespace platform::capture
