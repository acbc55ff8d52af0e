#pragma once
// The live shallow depth of field of the portrait viewfinder: per depth pixel a blur amount from
// a thin-lens circle of confusion around the depth at the focus point, smoothed over time, steers
// a variable blur of the frame at half resolution.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filters/EdgeSmooth/EdgeSmooth.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/capture/SampleBuffer.h"
#include "platform/image/Context.h"
#include "platform/image/Filter.h"
#include "platform/image/Image.h"
#include "platform/imageio/DepthData.h"

namespace orvo {

class DepthEffectPreview {
public:
    DepthEffectPreview();

    const std::string description = "DepthEffectPreview (Core Image)";

    // The hint is accepted and not used.
    void prepare(const platform::capture::VideoFormatDescription& formatDescription,
                 int outputRetainedBufferCountHint);
    // Unprepares; the accumulator stays.
    void reset();
    bool isPrepared() const { return isPrepared_; }
    const std::optional<platform::capture::VideoFormatDescription>& inputFormatDescription() const {
        return inputFormatDescription_;
    }

    // The frame with the depth effect, or none: not prepared, or a stage could not make its
    // image. Rewrites `depthData` in place with the blur amounts.
    std::optional<platform::image::Image> render(const std::shared_ptr<platform::capture::PixelBuffer>& pixelBuffer,
                                                 const std::shared_ptr<platform::imageio::DepthData>& depthData,
                                                 double focusX, double focusY, float aperture, float focalLength,
                                                 float blurRadius, float blurScale, float depthZoomFactor);

    // The blur amounts as the mask of the half-resolution frame `halfWidth` wide: cropped to
    // what the frame shows, smoothed and scaled. None when a stage makes no image.
    std::optional<platform::image::Image> blurMask(const platform::image::Image& blurAmounts, float depthZoomFactor,
                                                   double halfWidth);

    // Replaces every depth by its blur amount, blended with the previous frame's (quickly
    // towards less blur, slowly towards more). False for an empty map or when the accumulator
    // cannot be made.
    bool updateBlurMap(platform::imageio::DepthData& depthMap, double focusX, double focusY, float aperture,
                       float focalLength, float blurScale);

    // Thin-lens circle of confusion of a point at `depth` when `focusDepth` is sharp, times
    // `blurScale`; nearer than focus gets half the blur. Lengths in metres, focal length in mm.
    static float circleOfConfusion(float focalLength, float aperture, float focusDepth, float depth, float blurScale);
    // The central `scale` of the image moved to the origin (scale > 1 cuts nothing).
    static platform::image::Image cropCenter(const platform::image::Image& image, float scale);
    // A zero-filled buffer, or none (logged).
    static std::shared_ptr<platform::capture::PixelBuffer> makeAccumulationBuffer(
        int width, int height, platform::capture::FourCharCode pixelFormat);

    const std::shared_ptr<platform::capture::PixelBuffer>& pixelBufferAcc() const { return pixelBufferAcc_; }
    long lastDepthSize() const { return lastDepthSize_; }

private:
    // `blurred` over `area` as 8-bit premultiplied working values; none (logged) on failure.
    std::shared_ptr<const platform::graphics::Bitmap> renderedHalfFrame(const platform::image::Image& blurred,
                                                                        const platform::image::Rect& area);

    bool isPrepared_ = false;
    long lastDepthSize_ = 0;
    std::optional<platform::capture::VideoFormatDescription> inputFormatDescription_;
    std::optional<platform::image::Filter> blurFilter_;
    std::optional<platform::image::Filter> depthScaleFilter_;
    EdgeSmooth edgeSmoothFilter_;
    std::shared_ptr<platform::capture::PixelBuffer> pixelBufferAcc_;
    platform::image::Context renderContext_;
};

}  // namespace orvo
