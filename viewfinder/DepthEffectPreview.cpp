#include "viewfinder/DepthEffectPreview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/capture/Types.h"
#include "platform/foundation/BufferPool.h"
#include "platform/foundation/Log.h"
#include "platform/gpu/ResampledPicture.h"
#include "platform/image/WorkerPool.h"
#include "viewfinder/FrameImages.h"

namespace orvo {

namespace {

using platform::capture::FourCharCode;
using platform::capture::PixelBuffer;
using platform::foundation::dlog;
using platform::image::Affine;
using platform::image::Image;
using platform::imageio::DepthData;

constexpr int kFocusWindow = 10;  // half-width of the window whose mean depth is in focus
constexpr float kFallingBlend = 0.8f;
constexpr float kRisingBlend = 0.05f;

// A blur amount must be a finite, non-negative number: a zero aperture, a zero or missing
// depth or an empty focus window would otherwise leave infinities or NaNs that every later
// blend keeps.
float sanitised(float v) { return std::isfinite(v) && v >= 0 ? v : 0.0f; }

// NaN reads as the centre.
double clampedFocus(double v) { return std::isnan(v) ? 0.5 : std::clamp(v, 0.0, 1.0); }

FourCharCode pixelFormatOf(const DepthData& map) {
    return map.type() == platform::imageio::DepthDataType::Depth ? platform::capture::kDepthFloat32
                                                                 : platform::capture::kDisparityFloat32;
}

class BaseAddressLock {
public:
    explicit BaseAddressLock(PixelBuffer& buffer) : buffer_(buffer), locked_(buffer.lockBaseAddress()) {}
    ~BaseAddressLock() {
        if (locked_) buffer_.unlockBaseAddress();
    }
    BaseAddressLock(const BaseAddressLock&) = delete;
    BaseAddressLock& operator=(const BaseAddressLock&) = delete;
    bool locked() const { return locked_; }

private:
    PixelBuffer& buffer_;
    bool locked_;
};

// Mean of the finite depths in the window around the focus pixel; NaN when it holds none.
float focusDepthAt(const DepthData& map, double focusX, double focusY) {
    const int w = map.width(), h = map.height();
    const int fx = static_cast<int>(w * clampedFocus(focusX));
    const int fy = static_cast<int>(h * clampedFocus(focusY));
    float sum = 0, count = 0;
    for (int j = std::max(fy - kFocusWindow, 0); j <= std::min(fy + kFocusWindow, h - 1); ++j) {
        const float* row = map.row(j);
        for (int i = std::max(fx - kFocusWindow, 0); i <= std::min(fx + kFocusWindow, w - 1); ++i)
            if (std::isfinite(row[i])) sum += row[i], count += 1;
    }
    return count > 0 ? sum / count : NAN;
}

}  // namespace

namespace {
// As the viewfinder's own context: 8-bit values, encoded working space, premultiplied.
platform::image::ContextOptions halfFrameContextOptions() {
    platform::image::ContextOptions o;
    o.workingColorSpace = platform::graphics::ColorSpace::extendedSRGB();
    o.workingFormat = platform::graphics::PixelFormat::BGRA8;
    o.outputPremultiplied = true;
    o.cacheIntermediates = false;
    o.name = "DepthEffectPreview";
    return o;
}
}  // namespace

DepthEffectPreview::DepthEffectPreview()
    : blurFilter_(platform::image::makeFilter("CIMaskedVariableBlur")),
      depthScaleFilter_(platform::image::makeFilter("CILanczosScaleTransform")),
      renderContext_(halfFrameContextOptions()) {}

void DepthEffectPreview::prepare(const platform::capture::VideoFormatDescription& formatDescription,
                                 int /*outputRetainedBufferCountHint*/) {
    reset();
    inputFormatDescription_ = formatDescription;
    isPrepared_ = true;
}

void DepthEffectPreview::reset() {
    inputFormatDescription_.reset();
    isPrepared_ = false;
}

float DepthEffectPreview::circleOfConfusion(float focalLength, float aperture, float focusDepth, float depth,
                                            float blurScale) {
    const float s1 = focusDepth * 1.1f;
    const float s2 = depth * 1.1f;
    const float f = focalLength / 1000.0f;
    float c = ((s2 - s1) / s2) * (f * f / ((s1 - f) * aperture));
    if (c < 0) c *= -0.5f;
    return c * blurScale;
}

Image DepthEffectPreview::cropCenter(const Image& image, float scale) {
    const platform::image::Rect e = image.extent();
    const double w = e.width, h = e.height;
    const double ox = e.x + (w - w * scale) * 0.5, oy = e.y + (h - h * scale) * 0.5;
    return image.cropped({ox, oy, w * scale, h * scale}).transformed(Affine::translation(-ox, -oy));
}

std::shared_ptr<PixelBuffer> DepthEffectPreview::makeAccumulationBuffer(int width, int height,
                                                                        FourCharCode pixelFormat) {
    // Our pixel buffers are always bitmap-compatible and come zero-filled.
    auto buffer = PixelBuffer::create(width, height, pixelFormat);
    if (!buffer) dlog("Failed to create pixel buffer");
    return buffer;
}

bool DepthEffectPreview::updateBlurMap(DepthData& depthMap, double focusX, double focusY, float aperture,
                                       float focalLength, float blurScale) {
    const int w = depthMap.width(), h = depthMap.height();
    if (w <= 0 || h <= 0) return false;
    const FourCharCode format = pixelFormatOf(depthMap);
    // A map of another shape needs a new accumulator even when the pixel count matches.
    if (!pixelBufferAcc_ || pixelBufferAcc_->width() != w || pixelBufferAcc_->height() != h ||
        pixelBufferAcc_->pixelFormatType() != format) {
        pixelBufferAcc_ = makeAccumulationBuffer(w, h, format);
        if (!pixelBufferAcc_) return false;
    }
    BaseAddressLock lock(*pixelBufferAcc_);
    if (!lock.locked()) return false;
    lastDepthSize_ = static_cast<long>(w) * h;

    const float focusDepth = focusDepthAt(depthMap, focusX, focusY);
    std::uint8_t* accBase = pixelBufferAcc_->baseAddress();
    const std::size_t accStride = pixelBufferAcc_->bytesPerRow();
    // circleOfConfusion with its per-frame factor worked out once (the same operations, so
    // the same values).
    const float s1 = focusDepth * 1.1f;
    const float f = focalLength / 1000.0f;
    const float lens = f * f / ((s1 - f) * aperture);
    // Rows are independent: both cores share them.
    const int rowsPerShare = 32;
    platform::image::parallelFor(static_cast<std::size_t>((h + rowsPerShare - 1) / rowsPerShare), [&](std::size_t share) {
        const int j1 = std::min(h, static_cast<int>(share + 1) * rowsPerShare);
        for (int j = static_cast<int>(share) * rowsPerShare; j < j1; ++j) {
            float* depth = depthMap.row(j);
            float* acc = reinterpret_cast<float*>(accBase + accStride * static_cast<std::size_t>(j));
            for (int i = 0; i < w; ++i) {
                const float prev = sanitised(acc[i]);
                const float s2 = depth[i] * 1.1f;
                float c = ((s2 - s1) / s2) * lens;
                if (c < 0) c *= -0.5f;
                const float next = sanitised(c * blurScale);
                const float a = next < prev ? kFallingBlend : kRisingBlend;
                const float v = next * a + prev * (1 - a);
                depth[i] = v;
                acc[i] = v;
            }
        }
    });
    return true;
}

std::optional<Image> DepthEffectPreview::blurMask(const Image& blurAmounts, float depthZoomFactor,
                                                  double halfWidth) {
    // The depth map spans 1/depthZoomFactor of the frame's width: the part the frame shows,
    // or (below 1) the frame's middle. The mask is scaled against that cropped size, so that
    // it stays centred either way.
    const float cropScale = 1.0f / depthZoomFactor;
    if (!std::isfinite(cropScale) || cropScale <= 0) return std::nullopt;
    Image mask = blurAmounts;
    double croppedWidth = mask.extent().width;
    if (depthZoomFactor != 1.0f) {
        croppedWidth *= cropScale;
        mask = cropCenter(mask, cropScale);
    }
    edgeSmoothFilter_.setInputImage(mask);
    auto smoothed = edgeSmoothFilter_.outputImage();
    // Without the kernel library the mask is used as it is: noisier, but the effect stays.
    if (!smoothed) smoothed = mask;
    if (!depthScaleFilter_ || !(croppedWidth > 0)) return std::nullopt;
    depthScaleFilter_->setValue("inputImage", *smoothed);
    depthScaleFilter_->setValue("inputScale", static_cast<double>(static_cast<float>(halfWidth / croppedWidth)));
    return depthScaleFilter_->outputImage();
}

std::optional<Image> DepthEffectPreview::render(const std::shared_ptr<PixelBuffer>& pixelBuffer,
                                                const std::shared_ptr<DepthData>& depthData, double focusX,
                                                double focusY, float aperture, float focalLength, float blurRadius,
                                                float blurScale, float depthZoomFactor) {
    if (!isPrepared_ || !depthData) return std::nullopt;
    if (!updateBlurMap(*depthData, focusX, focusY, aperture, focalLength, blurScale)) return std::nullopt;

    auto amounts = imageFromDepthData(depthData);
    if (!amounts) return std::nullopt;
    auto half = imageFromPixelBufferAtHalfSize(pixelBuffer);
    if (!half) return std::nullopt;
    const platform::image::Rect extent{0, 0, double(pixelBuffer->width()), double(pixelBuffer->height())};
    auto scaledMask = blurMask(*amounts, depthZoomFactor, half->extent().width);
    if (!scaledMask || !blurFilter_) return std::nullopt;

    blurFilter_->setValue("inputImage", *half);
    blurFilter_->setValue("inputMask", *scaledMask);
    blurFilter_->setValue("inputRadius", static_cast<double>(blurRadius));
    auto blurred = blurFilter_->outputImage();
    if (!blurred) {
        dlog("CIFilter failed to render image");
        return std::nullopt;
    }
    // The blurred half frame is rendered now, into 8-bit values as the view's context keeps
    // them, with a pixel more on every side for the doubling's edge samples; the view then
    // takes it to the screen in one pass (and the next frame's blur can run meanwhile).
    const platform::image::Rect area = half->extent().insetBy(-1, -1).integral();
    auto pixels = renderedHalfFrame(*blurred, area);
    if (!pixels) return std::nullopt;
    platform::gpu::ResampledPicture picture;
    picture.bitmap = std::move(pixels);
    picture.steps.push_back({Affine::translation(area.x, area.y).concatenating(Affine::scale(2, 2)), extent});
    auto image = platform::gpu::imageOfPicture(picture);
    if (image) notePicture(*image, picture);
    return image;
}

std::shared_ptr<const platform::graphics::Bitmap> DepthEffectPreview::renderedHalfFrame(const Image& blurred,
                                                                                      const platform::image::Rect& area) {
    // Pooled memory: the same size every frame finds its pages resident, and a block goes back
    // only when the last image drawn from it has gone.
    struct Pooled {
        platform::foundation::PooledBytes bytes;
        platform::graphics::Bitmap bitmap;
    };
    const int w = static_cast<int>(area.width), h = static_cast<int>(area.height);
    auto owner = std::make_shared<Pooled>();
    owner->bytes = platform::foundation::BufferPool::shared().allocate(static_cast<std::size_t>(w) * h * 4);
    if (!owner->bytes) {
        dlog("Failed to create pixel buffer");
        return nullptr;
    }
    owner->bitmap = platform::graphics::Bitmap::wrap(owner->bytes.get(), w, h, platform::graphics::PixelFormat::BGRA8,
                                                     static_cast<std::size_t>(w) * 4,
                                                     platform::graphics::ColorSpace::deviceRGB(),
                                                     platform::graphics::AlphaMode::Premultiplied);
    auto status = renderContext_.render(blurred, area, owner->bitmap);
    if (!status) {
        dlog("CIFilter failed to render image: ", status.error().description);
        return nullptr;
    }
    return std::shared_ptr<const platform::graphics::Bitmap>(owner, &owner->bitmap);
}

}  // namespace orvo
