/*
 * Shows a bundled sample picture through the film look, with the work split between the main
 * thread and a background queue. Setters store a value and call renderIfReady, which loads the
 * picture when the path changed, records every input in a numbered RenderRequest and submits it to
 * renderQueue_. render() runs there, drawing into a bitmap from the shared pool. The result
 * returns to the main thread through a weak reference, and display() puts it on screen only if it
 * is not older than the one shown. Bitmaps that are replaced or discarded go back to the pool.
 */
#include "preview/FilterPreview.h"

#include "engine/Settings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageSource.h"
#include "platform/ui/Application.h"

namespace orvo {

namespace fnd = platform::foundation;
namespace gfx = platform::graphics;
namespace ui = platform::ui;
using platform::image::Image;

namespace {

// The companion's grey levels as an image in extended sRGB, or none (logged) when unreadable.
std::optional<Image> readGainMap(const std::filesystem::path& path) {
    auto source = platform::imageio::ImageSource::fromFile(path);
    // A failure to open the file and a failure to decode it end in the same result, so one log
    // line covers both.
    auto bitmap = source ? source->decode() : fnd::Result<gfx::Bitmap>(source.error());
    if (!bitmap) {
        fnd::dlog("FilterPreview: cannot read the gain map ", path.string(), ": ", bitmap.error().message());
        return std::nullopt;
    }
    return Image::fromBitmap(*bitmap, gfx::ColorSpace::extendedSRGB());
}

}  // namespace

// A zero frame; layoutSubviews sizes the image view once the view gets real bounds.
FilterPreview::FilterPreview() : FilterPreview(ui::Rect{}) {}

FilterPreview::FilterPreview(ui::Rect frame)
    : View(frame),
      filterController_(std::make_shared<FilterController>()),
      filterSettings_(defaultFilterSettings().copy()) {
    setUp();
}

FilterPreview::~FilterPreview() = default;

void FilterPreview::setUp() {
    imageView_ = std::make_shared<ui::ImageView>(bounds());
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    addSubview(imageView_);
}

// Keeps the image view filling the preview on every layout pass.
void FilterPreview::layoutSubviews() { imageView_->setFrame(bounds()); }

void FilterPreview::setImagePath(std::string imagePath) {
    imagePath_ = std::move(imagePath);
    // Does nothing when this path is already loaded.
    loadImage();
}

void FilterPreview::setShowOriginal(bool showOriginal) {
    showOriginal_ = showOriginal;
    renderIfReady();
}

void FilterPreview::setFilterSettings(const fnd::Dict& filterSettings) {
    // Our own copy: the caller's dictionary is a shared reference it may go on changing.
    filterSettings_ = filterSettings.copy();
    filterController_->updateFilterSettings(filterSettings_);
    renderIfReady();
}

void FilterPreview::setScale(float scale) {
    scale_ = scale;
    renderIfReady();
}

void FilterPreview::loadImage() {
    // An empty path with nothing loaded stops here, as does a path already loaded.
    if (loadedImagePath_ == imagePath_) return;
    // While this is set, renderIfReady returns at once.
    loadingImage_ = true;
    const std::string name = imagePath_;
    // Names come from the script: the bundle refuses any that would leave its folder.
    const auto& bundle = fnd::Bundle::main();
    const auto picture = name.empty() ? std::nullopt : bundle.pathForResource(name, "jpg");
    // loadedImagePath_ is left unchanged, so each later renderIfReady tries the load again and the
    // last picture stays on screen.
    if (!picture) {
        if (!name.empty()) fnd::dlog("FilterPreview: no picture \"", name, "\" in the bundle");
        loadingImage_ = false;
        return;
    }
    auto decoder = platform::raw::RawFilter::fromFile(*picture);
    if (!decoder) {
        // The picture on screen stays; the next render request tries this path again.
        fnd::dlog("FilterPreview: cannot decode \"", name, "\": ", decoder.error().message());
        loadingImage_ = false;
        return;
    }
    rawImageFiltered_ = std::move(*decoder);
    // Every load sets the gain map, so a picture without a companion never glows by the last one's.
    const auto companion = bundle.pathForResource(name + "_hdr", "jpg");
    hdrCIImage_ = companion ? readGainMap(*companion) : std::nullopt;
    // The extension comes with its dot: "sample.jpg" gives ".jpg", stored as "jpg".
    fileExt_ = picture->extension().string();
    if (!fileExt_.empty() && fileExt_.front() == '.') fileExt_.erase(0, 1);
    // The face flag comes only from the name: "portrait_2" turns on the skin-tone cube and
    // "street" does not.
    faceDetected_ = name.find("portrait") != std::string::npos;
    loadedImagePath_ = imagePath_;
    loadingImage_ = false;
    // Only a successful load reaches here, so this render uses the new picture.
    renderIfReady();
}

void FilterPreview::renderIfReady() {
    if (loadingImage_) return;
    // loadImage calls back into renderIfReady when it succeeds, so a changed path renders only
    // after its picture is loaded.
    if (loadedImagePath_ != imagePath_) return loadImage();
    if (!rawImageFiltered_) return;

    RenderRequest request;
    // Numbers start at 1, so isRendering() is true from the first request until display() settles
    // it.
    request.number = ++lastRequest_;
    request.start = Clock::now();
    request.engine = filterController_;
    request.decoder = rawImageFiltered_;
    request.gainMap = hdrCIImage_;
    request.imagePath = loadedImagePath_;
    request.fileExt = fileExt_;
    request.showOriginal = showOriginal_;
    request.faceDetected = faceDetected_;
    request.scale = scale_;

    // weak_from_this needs the view to be owned by a shared_ptr, so a render finishing after the
    // view is gone is dropped.
    auto weak = std::weak_ptr<ui::View>(weak_from_this());
    // The app counts as busy while a render is on its way, so a snapshot waits for the picture.
    if (auto* app = ui::Application::shared(); app && app != busyProbeApp_) {
        busyProbeApp_ = app;
        app->addBusyProbe([weak] {
            auto self = std::static_pointer_cast<FilterPreview>(weak.lock());
            return self && self->isRendering();
        });
    }
    // The pool's shared_ptr is copied into the job, so the pool outlives the view while a render
    // runs. A request replaced while waiting never runs, and a later request's number settles it.
    renderQueue_.submit([request = std::move(request), weak, bitmaps = bitmaps_] {
        RenderResult result = render(request, *bitmaps);
        fnd::DispatchQueue::main().async([weak, result = std::move(result)]() mutable {
            if (auto view = std::static_pointer_cast<FilterPreview>(weak.lock())) view->display(std::move(result));
        });
    });
}

// Runs on the render queue and touches only the request and the pool, never the view's members.
FilterPreview::RenderResult FilterPreview::render(const RenderRequest& request, PreviewBitmaps& bitmaps) {
    RenderResult result{request.number, request.start, request.imagePath, std::nullopt, {}};
    FilmLookParameters p;
    p.name = "filterPreview";
    p.sourceFormat = request.fileExt;
    p.isOriginal = request.showOriginal;
    p.edrBase = 0;
    p.dynamicRange = 1.0f;
    p.focusX = p.focusY = 0.5;
    p.targetWidth = 4032;
    p.rawSharpen = 0;
    p.debugFlag = 0;
    p.useSkinToneCube = request.faceDetected;
    p.gainMap = request.gainMap;
    p.headroom = 1.0f;
    p.scale = request.scale;
    // The settings the run reads, taken with its cubes in one piece.
    result.settings = request.engine->filterSettings();
    auto image = request.engine->applyFilmLook(*request.decoder, p);
    if (!image) {
        fnd::dlog("FilterPreview: no picture for \"", request.imagePath, "\": ", image.error().message);
        return result;
    }
    const auto extent = image->extent();
    if (extent.isEmpty() || extent.isInfinite()) {
        fnd::dlog("FilterPreview: the look of \"", request.imagePath, "\" has no finite extent");
        return result;
    }
    // Partly covered pixels count at both ends: x 0.5 and width 100 give ceil(100.5) - floor(0.5)
    // = 101 columns.
    gfx::Bitmap bitmap = bitmaps.take(static_cast<int>(std::ceil(extent.x + extent.width) - std::floor(extent.x)),
                                      static_cast<int>(std::ceil(extent.y + extent.height) - std::floor(extent.y)));
    if (!bitmap.valid()) {
        fnd::dlog("FilterPreview: no memory for the picture of \"", request.imagePath, "\"");
        return result;
    }
    if (auto st = request.engine->filterContext().render(*image, extent, bitmap); !st) {
        fnd::dlog("FilterPreview: cannot render \"", request.imagePath, "\": ", st.error().message());
        // Only this failure holds a pooled bitmap, so only here is one handed back.
        bitmaps.giveBack(std::move(bitmap));
        return result;
    }
    result.bitmap = std::move(bitmap);
    return result;
}

void FilterPreview::display(RenderResult result) {
    // Failed renders count here too; requests coalesced away never reach display.
    ++rendersRun_;
    // Using max keeps a late, older result from lowering the settled number.
    settledRequest_ = std::max(settledRequest_, result.number);
    // Never an older picture over a newer one; a failed render keeps what is shown.
    if (!result.bitmap || result.number < shownRequest_) {
        if (result.bitmap) bitmaps_->giveBack(std::move(*result.bitmap));
        return;
    }
    // Clears any image first, so the view shows only the new bitmap.
    imageView_->setImage(std::nullopt);
    imageView_->setBitmap(*result.bitmap);
    // The old bitmap goes back only once the new one is set, so take() never hands out the bitmap
    // on screen.
    if (shownBitmap_) bitmaps_->giveBack(std::move(*shownBitmap_));
    shownBitmap_ = std::move(result.bitmap);
    shownSettings_ = std::move(result.settings);
    shownRequest_ = result.number;
    // The time runs from the request on the main thread to display, so it includes time waiting in
    // the queue.
    const auto took = std::chrono::duration<double, std::milli>(Clock::now() - result.start).count();
    fnd::dlog("Full: ", result.imagePath, " Took ", took, " ms");
}

}  // namespace orvo
