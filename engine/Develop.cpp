// A captured photo developed into its saved copies.
#include "engine/Develop.h"

#include <malloc.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/BandRender.h"
#include "engine/Settings.h"
#include "platform/foundation/BufferPool.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/raw/RawFilter.h"

namespace orvo {

using platform::foundation::DispatchQueue;
using platform::foundation::dlog;
using platform::foundation::Result;
using platform::image::Affine;
using platform::image::Rect;
namespace graphics = platform::graphics;
namespace imageio = platform::imageio;

namespace {

// Pixels taken off each side after the aspect crop, so a crop loses twice this in both width and
// height.
constexpr double kCropInset = 10;

// Parses the whole view as a double with std::from_chars; an empty piece, or one with anything
// left over such as "4x" or " 4", gives nothing rather than a partial number.
std::optional<double> decimal(std::string_view text) {
    double v = 0;
    const auto* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return v;
}

// The first two non-empty pieces of "a/b" as numbers.
std::optional<std::pair<double, double>> ratioParts(std::string_view text) {
    // Splits on every slash and skips empty pieces, so "16/9" gives 16 and 9, "//3/4" gives 3 and
    // 4, and "16/9/2" uses only the first two. The loop runs while start is at most the size, and
    // it ends through the npos break, also for a text ending in a slash.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t slash = text.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A single number such as "16", or only slashes, is not a ratio.
    if (pieces.size() < 2) return std::nullopt;
    auto a = decimal(pieces[0]), b = decimal(pieces[1]);
    if (!a || !b) return std::nullopt;
    return std::pair{*a, *b};
}

// Encodes one image of the given type into memory at kPhotoEncodingQuality. A failure to add or to
// finalize is logged and gives nothing, so callers see one outcome for every kind of failure.
std::optional<Bytes> encodeBitmap(const graphics::Bitmap& bitmap, std::string_view type) {
    auto destination = imageio::ImageDestination::toData(type, 1);
    if (!destination) return std::nullopt;
    if (auto s = destination->addImage(bitmap, Dict{{imageio::keys::lossyCompressionQuality, kPhotoEncodingQuality}});
        !s) {
        dlog("encode: ", s.error().message());
        return std::nullopt;
    }
    if (auto s = destination->finalize(); !s) {
        dlog("encode: ", s.error().message());
        return std::nullopt;
    }
    return destination->data();
}

// Renders in bands first, so a picture with no finite extent, or with no memory for its bitmap,
// never reaches the encoder.
std::optional<Bytes> encode(const platform::image::Context& context, const Image& image, std::string_view type) {
    auto bitmap = renderForEncoding(context, image);
    if (!bitmap) return std::nullopt;
    return encodeBitmap(*bitmap, type);
}

// Collects the copies' outcomes and delivers them together once the last one is in.
class DevelopReport {
public:
    // Every slot starts as a default SavedCopy, and remaining_ counts the records still due. Each
    // slot in 0…copies-1 must be recorded exactly once, or the completion is never delivered.
    DevelopReport(std::size_t copies, DevelopCompletion completion)
        : results_(copies), remaining_(copies), completion_(std::move(completion)) {}

    // Called from the develop thread and from store callbacks, which may run on other threads, so
    // the slot write and the count run under the mutex.
    void record(std::size_t slot, SavedCopy copy) {
        std::vector<SavedCopy> all;
        {
            std::lock_guard lock(mutex_);
            results_[slot] = std::move(copy);
            // Only the record that brings the count to zero moves the results out; earlier ones
            // return here.
            if (--remaining_ > 0) return;
            all = std::move(results_);
        }
        // Without a completion, the outcomes are dropped once all are in.
        if (!completion_) return;
        // The completion runs on the main queue, outside the lock and with the results moved in,
        // so it never holds up another recorder.
        DispatchQueue::main().async([completion = completion_, all = std::move(all)]() mutable {
            completion(std::move(all));
        });
    }

private:
    // Guards results_ and remaining_.
    std::mutex mutex_;
    std::vector<SavedCopy> results_;
    std::size_t remaining_;
    DevelopCompletion completion_;
};

// The wall-clock time as seconds since the epoch with six decimals; it becomes the styled run's
// name.
std::string captureTimeName() {
    const auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", now);
    return text;
}

// Gives the memory the decode and the look's render kept for reuse back to the system. The
// encoder's own memory would otherwise come on top of it: the road's peak was the render's
// working set plus the encoder's. The next render faults its buffers in afresh.
void releaseRenderMemory() {
    // Empties the shared buffer pool first, so the buffers it held are already freed when the heap
    // is trimmed.
    platform::foundation::BufferPool::shared().releaseAll();
#ifdef __GLIBC__
    ::malloc_trim(0);  // what the codecs and tile buffers freed into the heap
#endif
}

// Where copies go when the caller names no store.
struct DefaultStoreSlot {
    // Guards store, since setDefaultCopyStore and defaultCopyStore may run on different threads.
    std::mutex mutex;
    CopyStore store;
};
DefaultStoreSlot& defaultStoreSlot() {
    static DefaultStoreSlot* slot = new DefaultStoreSlot();  // never destroyed: used until exit
    return *slot;
}

// Marks the copy unsaved and logs the reason; its other fields, such as isOriginal and lensModel,
// pass through unchanged.
SavedCopy failed(SavedCopy copy, std::string reason) {
    dlog("developAndSavePhoto: ", copy.isOriginal ? "unstyled" : "developed", " copy not saved: ", reason);
    copy.saved = false;
    copy.failureReason = std::move(reason);
    return copy;
}

}  // namespace

Image cropToAspectRatio(const Image& image, std::string_view ratioText) {
    const Rect extent = image.extent();
    const double W = extent.width, H = extent.height;
    const auto parts = ratioParts(ratioText);
    if (!parts || !std::isfinite(parts->first) || !std::isfinite(parts->second) || parts->first <= 0 ||
        parts->second <= 0) {
        dlog("cropToAspectRatio: \"", ratioText, "\" is not a usable aspect ratio, saved uncropped");
        return image;
    }
    // r is height over width, so "3/4" gives 4/3. For a 4000 x 3000 picture, H / r is 2250, so the
    // crop is 2250 wide and the full 3000 high, at x 875; after the inset it is 2230 x 2980 from
    // (885, 10).
    const double r = parts->second / parts->first;
    const double cropW = std::floor(std::min(W, H / r));
    // The height follows from the side that bounded the crop: the full height when the height
    // limited it, otherwise the width times r.
    const double cropH = W < H / r ? std::floor(W * r) : std::floor(H);
    const double x = std::floor((W - cropW) * 0.5), y = std::floor((H - cropH) * 0.5);
    const Rect crop{extent.x + x + kCropInset, extent.y + y + kCropInset, cropW - 2 * kCropInset,
                    cropH - 2 * kCropInset};
    // A picture so small that the inset uses up the crop is left uncropped.
    if (crop.isEmpty()) {
        dlog("cropToAspectRatio: the picture is too small to crop, saved uncropped");
        return image;
    }
    return image.cropped(crop);
}

// Rendered in bands, the look's whole-picture intermediates are a band's size.
std::optional<graphics::Bitmap> renderForEncoding(const platform::image::Context& context, const Image& image) {
    const Rect extent = image.extent();
    // An empty, infinite or non-finite extent has no pixel size to allocate, so this returns
    // before any bitmap is made.
    if (extent.isEmpty() || extent.isInfinite() || !extent.isFinite()) {
        dlog("encode: the image has no finite extent");
        return std::nullopt;
    }
    // The bitmap's size comes from the integral rect, while the bands render the image's own
    // extent into it.
    const Rect area = extent.integral();
    const int width = int(area.width), height = int(area.height);
    auto bitmap = graphics::Bitmap::allocateUninitialized(
        width, height, graphics::PixelFormat::RGBA8, graphics::ColorSpace::sRGB(),
        context.options().outputPremultiplied ? graphics::AlphaMode::Premultiplied : graphics::AlphaMode::Straight);
    if (!bitmap.valid()) {
        dlog("encode: no memory for a ", width, " x ", height, " picture");
        return std::nullopt;
    }
    if (auto s = renderInBands(context, image, extent, bitmap, bandRowsFor(width, height)); !s) {
        dlog("encode: rendering failed: ", s.error().message());
        return std::nullopt;
    }
    // A developed photo covers its extent: with alpha 1 everywhere, premultiplied is straight,
    // and the encoder is spared a pass that would divide by it.
    bitmap.setAlphaMode(graphics::AlphaMode::Opaque);
    return bitmap;
}

std::optional<Bytes> encodeJPEG(const platform::image::Context& context, const Image& image) {
    return encode(context, image, imageio::types::jpeg);
}

std::optional<Bytes> encodeHEIF(const platform::image::Context& context, const Image& image) {
    return encode(context, image, imageio::types::heic);
}

void setDefaultCopyStore(CopyStore store) {
    auto& slot = defaultStoreSlot();
    std::lock_guard lock(slot.mutex);
    slot.store = std::move(store);
}

CopyStore defaultCopyStore() {
    auto& slot = defaultStoreSlot();
    std::lock_guard lock(slot.mutex);
    // Returns a copy taken under the lock, so the caller can invoke the store without holding the
    // mutex.
    return slot.store;
}

void saveToAlbum(const Bytes& data, const Dict& properties, const std::string& /*fileExtension*/,
                 const SavedCopy& copy, std::function<void(SavedCopy)> done, const CopyStore& store) {
    // An empty store falls back to the default read now; if that is empty too, done runs at once
    // with a failure.
    const CopyStore target = store ? store : defaultCopyStore();
    if (!target) {
        done(failed(copy, "no place to save photos is set up"));
        return;
    }
    // The embedded file keeps the encoded data's type and has properties as its whole metadata.
    auto embedded = embedMetadata(properties, data);
    if (!embedded) {
        done(failed(copy, "the metadata could not be embedded"));
        return;
    }
    // The callback holds its own copies of copy and done, since it may run after this call
    // returns. An error's description becomes the failure reason; a success's string becomes the
    // localIdentifier.
    target(std::move(*embedded), copy, [copy, done](Result<std::string> outcome) {
        if (!outcome) {
            done(failed(copy, outcome.error().description));
            return;
        }
        SavedCopy saved = copy;
        saved.saved = true;
        saved.localIdentifier = *outcome;
        done(std::move(saved));
    });
}

void developAndSavePhoto(const FilterController& controller, const platform::capture::CapturePhoto& photo,
                         const Bytes& fileData, const Bytes& dataToDevelop, const std::string& photoType, int o,
                         double focusX, double focusY, float photoResolution, const Dict& userPreferences,
                         const Dict& /*metadata*/, const std::optional<PhotoLocation>& location,
                         const Dict& presetExtraData, bool useSkinToneCube, DevelopCompletion completion,
                         const CopyStore& store) {
    // Each setting falls back to defaultUserPreferences when the user's dictionary lacks it.
    const Dict& defaults = defaultUserPreferences();
    const std::string aspectRatio = settingString(userPreferences, "aspectRatio", defaults);
    const float saveOriginal = settingNumber(userPreferences, "saveOriginal", defaults);
    const float exposureBias = settingNumber(userPreferences, "exposureBias", defaults);
    const float aperture = settingNumber(userPreferences, "aperture", defaults);
    const std::string cameraPosition = settingString(userPreferences, "cameraPosition", defaults);
    const float mirrorSelfie = settingNumber(userPreferences, "mirrorSelfie", defaults);
    const std::string shootingMode = settingString(userPreferences, "shootingMode", defaults);
    const std::string fileExt = settingString(userPreferences, "fileExt", defaults);
    const float dynamicRange = settingNumber(userPreferences, "dynamicRange", defaults);
    const float debugSetting = settingNumber(userPreferences, "__debugSetting", defaults);
    const float rawSharpenAmount = developmentRawSharpenAmount(userPreferences);
    const std::string preset = presetName(presetExtraData);
    const std::string note = exifUserNote(presetExtraData);

    // Only a value of exactly 1 asks for the unstyled copy; the report then waits for two records
    // instead of one.
    const bool withOriginal = saveOriginal == 1.0f;
    auto report = std::make_shared<DevelopReport>(withOriginal ? 2 : 1, std::move(completion));
    std::vector<SavedCopy> copies;
    auto copyNamed = [](bool isOriginal, std::string lensModel) {
        SavedCopy copy;
        copy.isOriginal = isOriginal;
        copy.lensModel = std::move(lensModel);
        return copy;
    };
    // The unstyled copy, when asked for, takes slot 0 and the styled copy always takes the last
    // slot, so the completion gets the unstyled copy first.
    if (withOriginal) copies.push_back(copyNamed(true, kOriginalLensModel));
    copies.push_back(copyNamed(false, preset));

    auto opened = platform::raw::RawFilter::fromData(dataToDevelop);
    // A decoder that cannot be opened fails every copy here, and the last of these records also
    // delivers the completion.
    if (!opened) {
        for (std::size_t i = 0; i < copies.size(); ++i)
            report->record(i, failed(copies[i], "the photo cannot be decoded: " + opened.error().description));
        return;
    }
    std::shared_ptr<platform::raw::RawFilter> decoder = std::move(*opened);

    // With no gain map in the file, the headroom is the synthetic constant even when no synthetic
    // map is made.
    GainMap gainMap = extractGainMap(fileData);
    if (!gainMap.image) {
        // Only the halation reads a gain map, and the synthetic one costs a decode at the
        // decoder's first settings: made only when the look has halation on.
        gainMap.headroom = kSyntheticGainMapHeadroom;
        const bool halation =
            settingNumber(controller.filterSettings(), "halationStrength", defaultFilterSettings()) > 0;
        if (halation) {
            // Decoded at the decoder's current settings, before applyFilmLook replaces them with
            // its plan.
            if (auto decoded = decoder->outputImage()) gainMap.image = syntheticGainMap(*decoded);
        }
    }

    const bool front = cameraPosition == "front";
    // Maps the shutter code through the front or back table; codes outside 1…7 give 1.
    const int orientation = photoOrientation(o, front);
    // Only front-camera shots are mirrored, and only when mirrorSelfie is exactly 1.
    const bool mirror = front && mirrorSelfie == 1.0f;

    FilmLookParameters parameters;
    parameters.photo = &photo;
    parameters.sourceFormat = photoType;
    parameters.aperture = aperture;
    parameters.edrBase = exposureBias;
    parameters.dynamicRange = dynamicRange;
    parameters.focusX = focusX;
    parameters.focusY = focusY;
    parameters.targetWidth = photoResolution;
    parameters.rawSharpen = rawSharpenAmount;
    parameters.debugFlag = debugSetting;
    parameters.useSkinToneCube = useSkinToneCube;
    parameters.headroom = gainMap.headroom;
    parameters.scale = 1.0f;

    // Each copy is developed, cropped, turned and rendered first; only then, with the decoder and
    // its float pictures let go, are the copies encoded (the encoders want memory of their own).
    std::vector<std::optional<graphics::Bitmap>> rendered(copies.size());
    // Captures by reference, which holds only because develop runs within this function. A failure
    // is recorded at once and leaves rendered[slot] empty, which the encoding loop skips, so each
    // slot is recorded exactly once.
    auto develop = [&](std::size_t slot, FilmLookParameters p) {
        auto developed = controller.applyFilmLook(*decoder, p);
        if (!developed) {
            report->record(slot, failed(copies[slot], developed.error().message));
            return;
        }
        // Cropped before it is oriented, so the ratio applies to the developed picture's own axes.
        Image image = cropToAspectRatio(*developed, aspectRatio).oriented(orientation);
        if (mirror) {
            // Across the oriented extent, which need not start at 0 after the crop.
            const Rect e = image.extent();
            // The map x → 2e.x + e.width − x swaps the extent's edges: with e.x 10 and width 100,
            // x 10 goes to 110 and 110 to 10, so the mirrored picture keeps its extent.
            image = image.transformed(Affine{-1, 0, 0, 1, 2 * e.x + e.width, 0});
        }
        // Rendered now, while the decoder still lives, and kept as a bitmap until the encoding
        // loop.
        rendered[slot] = renderForEncoding(controller.filterContext(), image);
        if (!rendered[slot]) report->record(slot, failed(copies[slot], "the developed picture could not be rendered"));
    };
    if (withOriginal) {
        FilmLookParameters original = parameters;
        original.name = "original";
        original.isOriginal = true;
        // The unstyled run uses the same parameters under the name "original", and its look stops
        // before the styling stages.
        develop(0, original);
    }
    FilmLookParameters styled = parameters;
    styled.name = captureTimeName();
    styled.isOriginal = false;
    // Only the styled run gets the gain map.
    styled.gainMap = gainMap.image;
    develop(copies.size() - 1, styled);
    // The gain map and the decoder are dropped before releaseRenderMemory, so what they hold can
    // be returned before any encoder runs.
    gainMap = {};
    decoder.reset();
    releaseRenderMemory();

    for (std::size_t slot = 0; slot < copies.size(); ++slot) {
        if (!rendered[slot]) continue;
        const SavedCopy& copy = copies[slot];
        // Metadata is built per copy because each copy carries its own lens model.
        Dict properties = buildMetadata(photo, copy.lensModel, aperture, shootingMode, note, location);
        // The copied pixel size is the camera's; the saved picture's is the cropped one.
        Dict exif = *properties.get(imageio::keys::exif).dict();
        exif.set("PixelXDimension", rendered[slot]->width());
        exif.set("PixelYDimension", rendered[slot]->height());
        // Any fileExt other than "jpeg" is encoded as HEIF.
        const auto data = encodeBitmap(*rendered[slot], fileExt == "jpeg" ? imageio::types::jpeg : imageio::types::heic);
        // Each bitmap is freed right after its encode, so the next copy's encoder never runs
        // beside it.
        rendered[slot].reset();
        if (!data) {
            report->record(slot, failed(copy, "the developed picture could not be encoded"));
            continue;
        }
        // Each store callback shares ownership of the report, so it lives on after this function
        // returns, until the last save reports.
        saveToAlbum(*data, properties, fileExt, copy,
                    [report, slot](SavedCopy outcome) { report->record(slot, std::move(outcome)); }, store);
    }
}

}  // namespace orvo
