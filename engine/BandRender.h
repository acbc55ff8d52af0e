#pragma once
// Rendering a picture band by band from the top. Each band's render computes only that band's
// share of the look's whole-picture intermediates (blurs, fringes, glows), and the next band
// reuses their memory: a large render then needs a fraction of the fresh memory it would take
// whole. The rows a band's intermediates share with the band above are moved over, not
// computed again.
#include <functional>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Context.h"

namespace orvo {

// Rows per band for a picture of this size: the whole picture when it is small.
int bandRowsFor(int width, int height);

// Renders `rect` (whole pixels) into `destination` band by band; the same pixels as one render.
platform::foundation::Status renderInBands(const platform::image::Context& context, const platform::image::Image& image,
                                           const platform::image::Rect& rect, platform::graphics::Bitmap& destination,
                                           int bandRows);

// Renders `rect` (whole pixels) as 8-bit RGBA sRGB rows, premultiplied, band by band from the
// top, and hands each band to `sink` in order. The sink runs on a helper thread while the next
// band renders, so it must not block on the render. Stops at the first failure.
using BandSink = std::function<platform::foundation::Status(const platform::graphics::Bitmap& rows)>;
platform::foundation::Status renderBandsTo(const platform::image::Context& context, const platform::image::Image& image,
                                           const platform::image::Rect& rect, int bandRows, const BandSink& sink);

}  // namespace orvo
