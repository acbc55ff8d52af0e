#include "engine/BandRender.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "platform/image/BandSession.h"

namespace orvo {

namespace gfx = platform::graphics;
using platform::foundation::Error;
using platform::foundation::Status;
using platform::image::Rect;

namespace {

// About this many pixels per band: small enough that the intermediates shrink several times,
// large enough that the margins recomputed between bands stay a small share.
constexpr double kBandPixels = 2.0e6;

// Band `top` rows below the top edge of `area` (whole pixels), `rows` high, in the image's
// y-up space.
Rect bandRect(const Rect& area, int top, int rows) {
    return Rect{area.x, area.y + area.height - top - rows, area.width, double(rows)};
}

Error bandError(std::string description) { return Error{"orvo.render", 1, std::move(description)}; }

}  // namespace

int bandRowsFor(int width, int height) {
    if (width <= 0 || height <= 0) return std::max(height, 1);
    const double bands = std::floor(double(width) * height / kBandPixels);
    if (bands < 2) return height;
    return int(std::ceil(height / bands));
}

Status renderInBands(const platform::image::Context& context, const platform::image::Image& image, const Rect& rect,
                     gfx::Bitmap& destination, int bandRows) {
    // What the context cannot render whole it refuses with its own reason.
    if (!rect.isFinite() || rect.isInfinite() || rect.isEmpty()) return context.render(image, rect, destination);
    const Rect a = rect.integral();
    const int height = int(a.height);
    if (!destination.valid() || destination.height() != height || destination.width() != int(a.width))
        return bandError("the destination does not match the rendered rectangle");
    bandRows = std::clamp(bandRows, 1, height);
    // Each band moves over the rows of stored intermediates it shares with the band above.
    const platform::image::BandSession session;
    for (int top = 0; top < height; top += bandRows) {
        const int rows = std::min(bandRows, height - top);
        gfx::Bitmap band = gfx::Bitmap::wrap(destination.row(top), destination.width(), rows, destination.format(),
                                             destination.bytesPerRow(), destination.colorSpace(),
                                             destination.alphaMode());
        if (Status s = context.render(image, bandRect(a, top, rows), band); !s) return s;
    }
    return Status::success();
}

Status renderBandsTo(const platform::image::Context& context, const platform::image::Image& image, const Rect& rect,
                     int bandRows, const BandSink& sink) {
    if (!rect.isFinite() || rect.isInfinite() || rect.isEmpty()) return bandError("nothing to render");
    const Rect a = rect.integral();
    const int width = int(a.width), height = int(a.height);
    bandRows = std::clamp(bandRows, 1, height);
    // Two band buffers: the sink reads one while the next band renders into the other.
    gfx::Bitmap buffers[2];
    const platform::image::BandSession session;
    std::future<Status> handedOver;
    auto settle = [&]() -> Status { return handedOver.valid() ? handedOver.get() : Status::success(); };
    for (int top = 0, i = 0; top < height; top += bandRows, ++i) {
        const int rows = std::min(bandRows, height - top);
        gfx::Bitmap& buffer = buffers[i % 2];
        if (!buffer.valid()) {
            buffer = gfx::Bitmap::allocateUninitialized(width, bandRows, gfx::PixelFormat::RGBA8, gfx::ColorSpace::sRGB());
            if (!buffer.valid()) {
                settle();
                return bandError("out of memory for a band");
            }
        }
        gfx::Bitmap band = gfx::Bitmap::wrap(buffer.data(), width, rows, gfx::PixelFormat::RGBA8, buffer.bytesPerRow(),
                                             gfx::ColorSpace::sRGB(), buffer.alphaMode());
        const Status rendered = context.render(image, bandRect(a, top, rows), band);
        if (Status s = settle(); !s) return s;
        if (!rendered) return rendered;
        handedOver = std::async(std::launch::async, [&sink, band] { return sink(band); });
    }
    return settle();
}

}  // namespace orvo
