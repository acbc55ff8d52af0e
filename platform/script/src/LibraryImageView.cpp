#include "src/LibraryImageView.h"

#include <cmath>
#include <optional>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/Window.h"

namespace platform::script {

namespace {

std::atomic<int> gLoadsInFlight{0};

// The asset's picture covering `pixels`, or none (logged where it failed) when it cannot be had.
std::optional<graphics::Bitmap> loadThumbnail(const std::string& identifier, ui::Size pixels) {
    auto library = photos::PhotoLibrary::shared();
    if (!library) return std::nullopt;  // the library logged why
    auto assets = (*library)->fetchAssets(std::vector<std::string>{identifier});
    if (!assets || assets->empty()) {
        foundation::dlog("LibraryImage: no photo \"", identifier, "\" in the library");
        return std::nullopt;
    }
    photos::ImageRequestOptions options;
    options.synchronous = true;  // already off the main thread
    options.deliveryMode = photos::DeliveryMode::HighQualityFormat;
    options.resizeMode = photos::ResizeMode::Fast;
    std::optional<graphics::Bitmap> picture;
    photos::ImageManager(*library).requestImage(
        assets->front(), {pixels.width, pixels.height}, photos::ContentMode::AspectFill, options,
        [&picture](std::optional<graphics::Bitmap> image, foundation::Dict) { picture = std::move(image); });
    return picture;
}

}  // namespace

LibraryImageView::LibraryImageView() : newest_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
    // Filling the view; the picture is drawn clipped to the bounds in any case.
    setContentMode(ui::ContentMode::ScaleAspectFill);
}

LibraryImageView::~LibraryImageView() { newest_->fetch_add(1); }

int LibraryImageView::loadsInFlight() { return gLoadsInFlight.load(); }

void LibraryImageView::setLocalIdentifier(std::string identifier) {
    if (identifier == identifier_) return;
    identifier_ = std::move(identifier);
    requested_ = {};
    setImage(std::nullopt);  // never the last photo's picture under the new identifier
    request();
}

void LibraryImageView::layoutSubviews() {
    ImageView::layoutSubviews();
    request();
}

void LibraryImageView::request() {
    const double scale = ui::Screen::main().scale();
    const ui::Size pixels{std::ceil(bounds().width * scale), std::ceil(bounds().height * scale)};
    if (identifier_.empty()) {
        newest_->fetch_add(1);  // whatever is on its way is stale
        return;
    }
    if (!(pixels.width > 0) || !(pixels.height > 0) || pixels == requested_) return;  // sized later, or asked
    requested_ = pixels;
    const std::uint64_t generation = newest_->fetch_add(1) + 1;
    ++gLoadsInFlight;
    std::weak_ptr<View> weak = weak_from_this();
    foundation::DispatchQueue::global(foundation::QoS::UserInitiated)
        .async([identifier = identifier_, pixels, generation, newest = newest_, weak] {
            // A newer request made this one stale before it started: skip the decode.
            std::optional<graphics::Bitmap> picture;
            if (newest->load() == generation) picture = loadThumbnail(identifier, pixels);
            foundation::DispatchQueue::main().async([picture = std::move(picture), generation, newest, weak] {
                --gLoadsInFlight;
                if (newest->load() != generation) return;
                auto view = std::static_pointer_cast<LibraryImageView>(weak.lock());
                if (!view) return;
                if (picture)
                    view->setBitmap(*picture);
                else
                    view->setImage(std::nullopt);
            });
        });
}

}  // namespace platform::script
