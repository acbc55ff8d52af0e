/*
 * Implements the EdgeSmooth filter: it holds one input image and, when asked for output, chains
 * two kernels from the application's kernel library. The window kernel turns the input into
 * per-pixel window statistics, reading a margin of kWindowRadius beyond each rectangle it
 * produces. The smooth kernel then turns those statistics into the result over the input's extent.
 * The kernels are loaded by the first outputImage call that has an input and are shared by every
 * instance, and gRequested records that the load was tried.
 */
#include "filters/EdgeSmooth/EdgeSmooth.h"

#include <atomic>
#include <cmath>

#include "filters/FilterArchive.h"
#include "filters/FilterAttributes.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/image/Kernel.h"
#include "platform/image/KernelLibrary.h"

namespace orvo {

using platform::foundation::Dict;
using platform::foundation::dlog;
using platform::image::FilterValue;
using platform::image::GeneralKernel;
using platform::image::Image;
using platform::image::Rect;

namespace {

struct EdgeSmoothKernels {
    GeneralKernel window;
    GeneralKernel smooth;
};

// Set by the first load attempt whether or not it succeeds, and read through kernelsRequested.
std::atomic<bool> gRequested{false};

std::optional<EdgeSmoothKernels> loadKernels() {
    // Set before any loading, so kernelsRequested reports true even when the library is missing.
    gRequested = true;
    auto unavailable = [](const platform::foundation::Error& e) {
        dlog("EdgeSmooth unavailable: ", e.description);
        return std::nullopt;
    };
    auto library = platform::image::KernelLibrary::load(platform::foundation::Bundle::main(), EdgeSmooth::kLibraryName,
                                                        EdgeSmooth::kLibraryType);
    // The first failure, checked in the order library, smooth, window, is logged and ends the
    // load, so either both kernels are kept or neither is.
    if (!library) return unavailable(library.error());
    auto smooth = library->generalKernel(EdgeSmooth::kKernelName);
    if (!smooth) return unavailable(smooth.error());
    auto window = library->generalKernel(EdgeSmooth::kWindowKernelName);
    if (!window) return unavailable(window.error());
    return EdgeSmoothKernels{std::move(*window), std::move(*smooth)};
}

// Made once per process on first use, safely when several threads ask at once; a failure is
// therefore logged once and kept.
const std::optional<EdgeSmoothKernels>& sharedKernels() {
    static const std::optional<EdgeSmoothKernels> kernels = loadKernels();
    return kernels;
}

// Pixel bounds (centres inside) of an extent, for the window kernel's sample rule.
std::vector<double> pixelBounds(const Rect& e) {
    // An unbounded extent gets bounds of ±1e9, which the window kernel's clamp keeps within int
    // range.
    if (e.isInfinite()) return {-1.0e9, -1.0e9, 1.0e9, 1.0e9};
    // Gives the first and one-past-last pixel whose centre i+0.5 lies inside; for example, minX
    // 0.3 and maxX 10.7 give 0 and 11, which covers pixels 0 to 10.
    return {std::ceil(e.minX() - 0.5), std::ceil(e.minY() - 0.5), std::ceil(e.maxX() - 0.5), std::ceil(e.maxY() - 0.5)};
}

}  // namespace

EdgeSmooth::EdgeSmooth(const Dict& archive) { restoreFromArchive(*this, archive); }

bool EdgeSmooth::kernelsRequested() { return gRequested.load(); }

void EdgeSmooth::setValue(const std::string& key, const FilterValue& value) {
    if (key == "inputImage") {
        // A value that holds no image clears the input rather than keeping the old one.
        inputImage_ = value.image() ? std::optional<Image>(*value.image()) : std::nullopt;
        return;
    }
    dlog("Invalid key: ", key);
}

FilterValue EdgeSmooth::value(const std::string& key) const {
    if (key == "inputImage" && inputImage_) return *inputImage_;
    return {};
}

std::optional<Image> EdgeSmooth::outputImage() const {
    if (!inputImage_) return std::nullopt;
    const auto& kernels = sharedKernels();
    if (!kernels) return std::nullopt;
    const Rect extent = inputImage_->extent();
    std::vector<double> windowArgs = pixelBounds(extent);
    // Five arguments in the order the window kernel reads them: x0, y0, x1, y1, radius.
    windowArgs.push_back(kWindowRadius);
    const double margin = kWindowRadius;
    // Each rectangle of statistics needs the input grown on every side by the radius, which is 2
    // pixels for the 5 × 5 window.
    const Image stats = kernels->window.apply(extent, {*inputImage_}, windowArgs,
                                              [margin](int, const Rect& r) { return r.insetBy(-margin, -margin); });
    // The edge decision reads exactly the rectangle it produces.
    return kernels->smooth.apply(extent, {stats}, {kTolerance}, [](int, const Rect& r) { return r; });
}

Dict EdgeSmooth::attributes() const {
    return Dict{{std::string(kCIAttributeFilterDisplayName), "EdgeSmooth"},
                {"inputImage", attributes::imageInput("Image")}};
}

}  // namespace orvo
