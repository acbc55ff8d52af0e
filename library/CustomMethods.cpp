/*
 * A script module with three methods over the product album in the photo library: the newest
 * photo's info, a window of photos around a timestamp with EXIF summaries, and a share sheet for
 * one photo. methods() turns script arguments into typed values, and each method wraps its
 * response with once so that only the first answer reaches the script. Photo dates go out as
 * timestampOf values and come back through dateFromTimestamp, which picks the earliest date
 * reported at or after a given number, so a timestamp the script was given finds the same photo
 * again. Every failure is logged and answered with an empty result instead of an error.
 */
#include "library/CustomMethods.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include "library/SDPhotosHelper.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/imageio/ImageDestination.h"
#include "platform/imageio/ImageSource.h"
#include "platform/photos/ImageManager.h"
#include "platform/photos/PhotoLibrary.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/WindowScene.h"

namespace orvo {

using platform::foundation::Array;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::Dict;
using platform::foundation::DispatchGroup;
using platform::foundation::DispatchQueue;
using platform::foundation::dlog;
using platform::foundation::Value;
namespace photos = platform::photos;
namespace imageio = platform::imageio;
namespace ui = platform::ui;

// Registers the module with the script host; the second argument says whether set-up needs the
// main queue.
SCRIPT_REGISTER_MODULE(CustomMethods, CustomMethods::requiresMainQueueSetup());

namespace {

constexpr double kShareJpegQuality = 0.98;

// Lets the first answer through and drops any later one.
CustomMethods::Response once(CustomMethods::Response response) {
    // The flag is shared by every copy of the wrapper, so copies held by different callbacks still
    // answer only once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, response = std::move(response)](const Array& answer) {
        if (!answered->exchange(true) && response) response(answer);
    };
}

// The number a photo's date is reported as: seconds since 1970 with fraction. Whole seconds and
// the fraction apart, since a date's nanosecond count is too long for a double. Never decreases
// as the date grows.
double timestampOf(Date date) {
    // Example: a date 2.25 s after 1970 gives 2 whole seconds and a 0.25 fraction, 2.25 in total.
    const auto sinceEpoch = date.time_since_epoch();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return static_cast<double>(whole.count()) + std::chrono::duration<double>(sinceEpoch - whole).count();
}

// The moment `seconds` after 1970 as the earliest date whose reported timestamp is at or after
// `seconds`, so that "creationDate >= moment" holds exactly when the photo's own timestamp is
// >= `seconds`: a photo's reported timestamp given back finds that photo at or after it. (A
// plain rounding may land a few hundred nanoseconds after the photo's date, since a double near
// today's dates only resolves about a quarter of a microsecond.) None when no date is that (NaN,
// infinite, or beyond what a date holds).
std::optional<Date> dateFromTimestamp(double seconds) {
    // 0.999 of the largest span a date holds keeps the whole-seconds conversion below in range.
    static const double limit = std::chrono::duration<double>(Date::duration::max()).count() * 0.999;
    if (!std::isfinite(seconds) || std::fabs(seconds) > limit) return std::nullopt;
    const double whole = std::floor(seconds);
    const Date near = Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(static_cast<std::int64_t>(whole))) +
                           std::chrono::round<Date::duration>(std::chrono::duration<double>(seconds - whole)));
    const auto atOrAfter = [seconds](Date d) { return timestampOf(d) >= seconds; };
    // Bracket the boundary around the rounded date, then halve: `lo` is before it, `hi` at it.
    Date::duration step{1};
    // Invariant from here on: lo fails atOrAfter and hi passes it. Example: for 2.25, near reports
    // 2.25 and passes, and one tick earlier reports less, so no loop moves and near is returned.
    Date lo = near - step, hi = near;
    // Walks down with doubling steps while the supposed lower bound still passes, so the search
    // also works if rounding landed after the boundary.
    while (atOrAfter(lo)) {
        hi = lo;
        lo -= step;
        step *= 2;
    }
    // The step restarts at one tick and doubles upward until hi passes; after this loop the
    // boundary lies in (lo, hi].
    for (step = Date::duration{1}; !atOrAfter(hi); step *= 2) {
        lo = hi;
        hi += step;
    }
    // Halves the gap until lo and hi are one tick apart, which leaves hi as the earliest passing
    // date.
    while (hi - lo > Date::duration{1}) {
        const Date mid = lo + (hi - lo) / 2;
        (atOrAfter(mid) ? hi : lo) = mid;
    }
    return hi;
}

std::shared_ptr<photos::PhotoLibrary> library() {
    auto shared = photos::PhotoLibrary::shared();
    // A library that cannot be opened is logged and gives null, and every caller then answers
    // empty.
    if (!shared) {
        dlog("CustomMethods: no photo library: ", shared.error().message());
        return nullptr;
    }
    return *shared;
}

std::vector<photos::Asset> fetch(const photos::PhotoLibrary& library, const photos::AssetCollection& album,
                                 const photos::FetchOptions& options) {
    auto assets = library.fetchAssets(album, options);
    // A failed fetch gives the same empty list as an empty album; only the log tells them apart.
    if (!assets) {
        dlog("CustomMethods: cannot fetch the album: ", assets.error().message());
        return {};
    }
    return std::move(*assets);
}

// The script's number argument at `index`, or none.
std::optional<double> numberArgument(const Array& args, std::size_t index) {
    // Past-the-end indices and Bool values both count as absent.
    if (index >= args.size() || args[index].kind() == Value::Kind::Bool) return std::nullopt;
    return args[index].number();
}

// Shows the sheet from the root view controller of the last key window of the connected
// window scenes; answers through the sheet's completion, or at once when it cannot show.
void presentSheet(std::shared_ptr<ui::ActivityViewController> sheet, const CustomMethods::Response& response) {
    std::vector<std::shared_ptr<ui::Window>> keyWindows;
    for (const auto& scene : ui::connectedScenes())
        if (auto windowScene = std::dynamic_pointer_cast<ui::WindowScene>(scene))
            if (auto key = windowScene->keyWindow()) keyWindows.push_back(std::move(key));
    // With no key window there is nowhere to present from, so the answer is given at once.
    if (keyWindows.empty()) {
        dlog("CustomMethods: no window to share from");
        response(Array{});
        return;
    }
    // The last key window found is used; the window and the answer are captured, and the view work
    // runs on the main queue.
    DispatchQueue::main().async([window = keyWindows.back(), sheet, response] {
        auto root = window->rootViewController();
        if (!root) {
            dlog("CustomMethods: the window has no root view controller to share from");
            response(Array{});
            return;
        }
        // If presentation fails the answer is given here; if it succeeds, the sheet's completion
        // handler answers later.
        if (!root->present(sheet, true)) {
            dlog("CustomMethods: the share sheet could not be shown");
            response(Array{});
        }
    });
}

}  // namespace

std::vector<platform::script::ModuleMethod> CustomMethods::methods() const {
    using platform::script::Callback;
    auto answerWith = [](Callback callback) -> Response {
        // Adapts the host's callback to a Response; each method then wraps it in once.
        return [callback](const Array& answer) { callback(answer); };
    };
    // The host keeps this module as long as its method table, so `this` outlives the calls.
    return {
        {"getLatestThumbnail",
         [this, answerWith](const Array& args, Callback callback) {
             // A missing or non-number argument becomes 0, which getLatestThumbnail ignores.
             getLatestThumbnail(numberArgument(args, 0).value_or(0), answerWith(callback));
         }},
        {"getPhotos",
         [this, answerWith](const Array& args, Callback callback) {
             const auto timestamp = numberArgument(args, 0);
             if (!timestamp) dlog("CustomMethods: getPhotos needs a number timestamp");
             // A missing timestamp becomes NaN, which dateFromTimestamp rejects, so the answer is
             // an empty list.
             getPhotos(timestamp.value_or(std::nan("")), answerWith(callback));
         }},
        {"shareImage",
         [this, answerWith](const Array& args, Callback callback) {
             const std::string* id = args.size() > 0 ? args[0].string() : nullptr;
             if (!id) dlog("CustomMethods: shareImage needs an asset identifier");
             // A missing identifier becomes an empty string, which shareImage answers with an
             // empty array.
             shareImage(id ? *id : std::string(), answerWith(callback));
         }},
    };
}

std::optional<photos::AssetCollection> CustomMethods::findAlbum() {
    auto lib = library();
    if (!lib) return std::nullopt;
    auto albums = lib->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAny);
    if (!albums) {
        dlog("CustomMethods: cannot list the albums: ", albums.error().message());
        return std::nullopt;
    }
    for (const auto& album : *albums)
        if (album.localizedTitle && *album.localizedTitle == kProductAlbumTitle) return album;
    return std::nullopt;
}

Dict CustomMethods::photoInfo(const photos::Asset& asset) {
    Dict info;
    info.set("localIdentifier", asset.localIdentifier);
    if (asset.creationDate) {
        info.set("timestamp", timestampOf(*asset.creationDate));
    } else
        info.set("timestamp", 0);
    info.set("width", asset.pixelWidth);
    info.set("height", asset.pixelHeight);
    return info;
}

Dict CustomMethods::readExifSummary(const platform::foundation::SharedBytes& data) {
    auto source = imageio::ImageSource::fromData(data);
    // Any missing step (no source, no properties for image 0, no EXIF dictionary) gives an empty
    // summary.
    if (!source) return {};
    auto properties = source->properties(0);
    if (!properties) return {};
    const Value* exifValue = properties->find(imageio::keys::exif);
    const auto exif = exifValue ? exifValue->dict() : std::nullopt;
    if (!exif) return {};

    auto isPlainNumber = [](const Value* v) { return v && v->isNumber() && v->kind() != Value::Kind::Bool; };
    const Value* lens = exif->find("LensModel");
    const Value* fNumber = exif->find("FNumber");
    const Value* sceneType = exif->find("SceneType");
    const Value* comment = exif->find("UserComment");
    // Portrait requires the integer 2 in SceneType exactly; any other value or kind reads as
    // "auto".
    const bool portrait = sceneType && sceneType->kind() == Value::Kind::Integer && sceneType->integer() == 2;

    Dict summary;
    summary.set("LensModel", lens && !lens->isNone() ? *lens : Value(""));
    // Each field has a fallback: an empty lens, FNumber -1, or an empty comment, whenever the EXIF
    // value is missing or of the wrong kind.
    summary.set("FNumber", isPlainNumber(fNumber) ? *fNumber : Value(-1));
    summary.set("ShootingMode", portrait ? "portrait" : "auto");
    summary.set("UserComment", comment && comment->isString() ? *comment : Value(""));
    return summary;
}

void CustomMethods::getLatestThumbnail(double /*timestamp*/, Response response) const {
    response = once(std::move(response));
    auto lib = library();
    auto album = lib ? findAlbum() : std::nullopt;
    if (!album) {
        // No library, album or photo answers [{}], a list holding one empty dictionary.
        response(Array{Dict{}});
        return;
    }
    photos::FetchOptions newest;
    // Newest first, limited to one: the single asset is the album's latest by creation date.
    newest.sortDescriptors = {{photos::AssetKey::CreationDate, false}};
    newest.fetchLimit = 1;
    auto assets = fetch(*lib, *album, newest);
    if (assets.empty()) {
        response(Array{Dict{}});
        return;
    }
    photos::ImageRequestOptions options;
    options.synchronous = false;
    options.deliveryMode = photos::DeliveryMode::FastFormat;
    options.resizeMode = photos::ResizeMode::Fast;
    options.networkAccessAllowed = true;
    const photos::Asset asset = assets.front();
    // The thumbnail itself is not part of the answer.
    photos::ImageManager::defaultManager().requestImage(
        asset, {50, 50}, photos::ContentMode::AspectFill, options,
        [asset, response](std::optional<platform::graphics::Bitmap>, Dict) { response(Array{photoInfo(asset)}); });
}

void CustomMethods::getPhotos(double timestamp, Response response) const {
    response = once(std::move(response));
    const auto moment = dateFromTimestamp(timestamp);
    if (!moment) dlog("CustomMethods: getPhotos: ", timestamp, " is not a date");
    // A timestamp that is not a date skips the library, so the album check below also covers it,
    // and *moment is only read when moment is set.
    auto lib = moment ? library() : nullptr;
    auto album = lib ? findAlbum() : std::nullopt;
    if (!album) {
        // The empty answer [[]] is sent through the main queue, the same way the group's answer
        // is.
        DispatchQueue::main().async([response] { response(Array{Array{}}); });
        return;
    }

    photos::FetchOptions atOrAfter;
    // Up to three photos at or after the moment, oldest first, then up to two before it, newest
    // first. Example: photos at 10, 20, 30, 40, 50 and 60 with timestamp 35 give 40, 50, 60, 30,
    // 20.
    atOrAfter.predicates = {{photos::AssetKey::CreationDate, photos::DatePredicate::Op::GreaterOrEqual, *moment}};
    atOrAfter.sortDescriptors = {{photos::AssetKey::CreationDate, true}};
    atOrAfter.fetchLimit = 3;
    photos::FetchOptions before;
    before.predicates = {{photos::AssetKey::CreationDate, photos::DatePredicate::Op::Less, *moment}};
    before.sortDescriptors = {{photos::AssetKey::CreationDate, false}};
    before.fetchLimit = 2;
    std::vector<photos::Asset> assets = fetch(*lib, *album, atOrAfter);
    for (auto& a : fetch(*lib, *album, before)) assets.push_back(std::move(a));

    photos::ImageRequestOptions options;
    options.synchronous = true;
    options.networkAccessAllowed = true;
    options.deliveryMode = photos::DeliveryMode::HighQualityFormat;
    // Synchronous requests answer before they return, so the list keeps the assets' order;
    // the lock only keeps that true should a handler ever run elsewhere.
    auto guarded = std::make_shared<std::pair<std::mutex, Array>>();
    // Each request enters the group and its handler leaves it, so notify fires after every handler
    // has run; with no assets it fires at once with an empty list.
    DispatchGroup group;
    for (const auto& asset : assets) {
        group.enter();
        photos::ImageManager::defaultManager().requestImageDataAndOrientation(
            asset, options, [asset, guarded, group](std::optional<platform::foundation::SharedBytes> data, int, Dict) {
                Dict info = photoInfo(asset);
                if (data) info.set("exifData", readExifSummary(*data));  // the mapped file: no copy
                {
                    std::lock_guard lock(guarded->first);
                    guarded->second.append(info);
                }
                group.leave();
            });
    }
    group.notify(DispatchQueue::main(), [guarded, response] {
        Array list;
        {
            std::lock_guard lock(guarded->first);
            list = guarded->second;
        }
        // The list is wrapped in one more array, matching the [[]] of the empty case.
        response(Array{list});
    });
}

void CustomMethods::shareImage(const std::string& assetId, Response response) const {
    response = once(std::move(response));
    auto lib = library();
    std::optional<photos::Asset> asset;
    if (lib && !assetId.empty()) {
        auto found = lib->fetchAssets(std::vector<std::string>{assetId});
        if (!found) dlog("CustomMethods: cannot look up ", assetId, ": ", found.error().message());
        // An empty identifier or an identifier that is not found leaves asset unset, and the
        // answer is an empty array.
        if (found && !found->empty()) asset = found->front();
    }
    if (!asset) {
        response(Array{});
        return;
    }
    photos::ImageRequestOptions options;
    options.version = 0;
    options.synchronous = false;
    options.deliveryMode = photos::DeliveryMode::HighQualityFormat;
    photos::ImageManager::defaultManager().requestImage(
        *asset, photos::kMaximumSize, photos::ContentMode::AspectFit, options,
        [response](std::optional<platform::graphics::Bitmap> image, Dict) {
            if (!image) {
                dlog("CustomMethods: the photo to share gave no image");
                response(Array{});
                return;
            }
            auto jpeg = imageio::ImageDestination::toData(imageio::types::jpeg);
            platform::foundation::Status encoded =
                jpeg ? jpeg->addImage(*image, Dict{{imageio::keys::lossyCompressionQuality, kShareJpegQuality}})
                     : platform::foundation::Status(jpeg.error());
            // Finalize runs only after the image was added, and its result replaces the status.
            if (encoded) encoded = jpeg->finalize();
            if (!encoded) {
                dlog("CustomMethods: cannot encode the photo to share: ", encoded.error().message());
                response(Array{});
                return;
            }
            auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<Value>{Value(jpeg->data())},
                                                                      std::vector<std::shared_ptr<ui::Activity>>{});
            sheet->setExcludedActivityTypes({ui::kActivityTypeAddToReadingList, ui::kActivityTypePrint});
            // When the sheet closes, whether or not an activity ran, the script gets an empty
            // array.
            sheet->setCompletionHandler([response](std::optional<std::string>, bool, auto) { response(Array{}); });
            // The sheet is built in the image handler and handed to presentSheet on the main
            // queue, which schedules the presentation once more.
            DispatchQueue::main().async([sheet, response] { presentSheet(sheet, response); });
        });
}

}  // namespace orvo
