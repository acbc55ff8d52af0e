#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/FilterController.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Bitmap.h"
#include "platform/image/Image.h"
#include "platform/raw/RawFilter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"
#include "preview/NewestOnlyQueue.h"
#include "preview/PreviewBitmaps.h"

namespace orvo {

// Shows one of the sample pictures shipped in the bundle through the current film look.
//
// Properties are set on the main thread. Each render takes a snapshot of its inputs there and
// runs on the view's own serial queue, which keeps only the newest request waiting; a picture
// reaches the screen only when it is newer than the one shown. Make it with std::make_shared:
// finished renders find their way back through a weak reference.
class FilterPreview : public platform::ui::View {
public:
    // As the platform builds a view from an archive: with a zero frame.
    FilterPreview();
    explicit FilterPreview(platform::ui::Rect frame);
    ~FilterPreview() override;

    // ---- script properties (main thread)
    void setImagePath(std::string imagePath);
    void setShowOriginal(bool showOriginal);
    void setFilterSettings(const platform::foundation::Dict& filterSettings);
    void setScale(float scale);

    const std::string& imagePath() const { return imagePath_; }
    bool showOriginal() const { return showOriginal_; }
    const platform::foundation::Dict& filterSettings() const { return filterSettings_; }
    float scale() const { return scale_; }

    // ---- operations (main thread)
    // Opens the picture named by imagePath (and its "_hdr" companion) once per path.
    void loadImage();
    // Queues a render of the current inputs once a picture is loaded.
    void renderIfReady();
    void layoutSubviews() override;

    // ---- state, for the app and its tests (main thread)
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const FilterController& filterController() const { return *filterController_; }
    const std::string& loadedImagePath() const { return loadedImagePath_; }
    const std::string& fileExt() const { return fileExt_; }
    bool faceDetected() const { return faceDetected_; }
    bool hasGainMap() const { return hdrCIImage_.has_value(); }
    // A requested render has not reached the screen (or failed) yet.
    bool isRendering() const { return settledRequest_ < lastRequest_; }
    // Renders that ran to the end or failed; coalesced requests never run.
    int rendersRun() const { return rendersRun_; }
    // The settings of the picture on screen, as the render took them.
    const std::optional<platform::foundation::Dict>& shownSettings() const { return shownSettings_; }

private:
    using Clock = std::chrono::steady_clock;

    // What one render reads, taken on the main thread when it is requested.
    struct RenderRequest {
        std::uint64_t number = 0;
        Clock::time_point start;
        std::shared_ptr<FilterController> engine;
        std::shared_ptr<platform::raw::RawFilter> decoder;
        std::optional<platform::image::Image> gainMap;
        std::string imagePath;
        std::string fileExt;
        bool showOriginal = false;
        bool faceDetected = false;
        float scale = 1;
    };
    struct RenderResult {
        std::uint64_t number = 0;
        Clock::time_point start;
        std::string imagePath;
        std::optional<platform::graphics::Bitmap> bitmap;  // none: the render failed
        platform::foundation::Dict settings;
    };

    void setUp();
    static RenderResult render(const RenderRequest& request, PreviewBitmaps& bitmaps);
    void display(RenderResult result);

    std::shared_ptr<FilterController> filterController_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<platform::raw::RawFilter> rawImageFiltered_;
    std::optional<platform::image::Image> hdrCIImage_;
    std::string loadedImagePath_;
    std::string fileExt_;
    bool faceDetected_ = false;
    bool loadingImage_ = false;
    float scale_ = 1.0f;
    std::string imagePath_;
    bool showOriginal_ = false;
    platform::foundation::Dict filterSettings_;

    NewestOnlyQueue renderQueue_{"FilterPreviewRenderQueue"};
    std::shared_ptr<PreviewBitmaps> bitmaps_ = std::make_shared<PreviewBitmaps>();
    std::optional<platform::graphics::Bitmap> shownBitmap_;
    std::optional<platform::foundation::Dict> shownSettings_;
    std::uint64_t lastRequest_ = 0;     // numbers requests, main thread
    std::uint64_t settledRequest_ = 0;  // newest request shown or failed, main thread
    std::uint64_t shownRequest_ = 0;    // the request whose picture is on screen
    int rendersRun_ = 0;
    const platform::ui::Application* busyProbeApp_ = nullptr;  // the app that asks whether we render
};

}  // namespace orvo
