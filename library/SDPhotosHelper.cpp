/*
 * Looks up, creates and fills albums in the shared photo library. Each operation first resolves
 * the album by title through findAlbum. When a change is needed, it submits a change block to
 * performChanges and hands the outcome to the caller's closures, which onMainQueue moves onto the
 * main queue. In saveImageData the change block and its completion share one identifier string:
 * the block writes it and the completion reads it afterwards.
 */
#include "library/SDPhotosHelper.h"

#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/photos/PhotoLibrary.h"

namespace orvo {

using platform::foundation::Bytes;
using platform::foundation::DispatchQueue;
using platform::foundation::dlog;
using platform::foundation::Error;
namespace photos = platform::photos;

namespace {

// The library reports on the main queue already; hop only when that ever changes.
template <class F>
void onMainQueue(F&& f) {
    // When the library already reports on the main queue, f runs inline inside the library's
    // handler; otherwise it is queued, so callers see either order.
    if (DispatchQueue::main().isCurrent())
        f();
    else
        DispatchQueue::main().async(std::forward<F>(f));
}

}  // namespace

const Error& SDPhotosHelper::albumNotFoundError() {
    // A function-local static is built once on the first call, thread-safely under C++11, and the
    // same object is returned afterwards.
    static const Error error{"SDPhotosHelper", 1003, "Album with given name was not found"};
    return error;
}

std::optional<photos::AssetCollection> SDPhotosHelper::findAlbum(const std::string& title) {
    auto library = photos::PhotoLibrary::shared();
    // A library that cannot be opened counts as no album, and its error is dropped.
    if (!library) return std::nullopt;
    // Only regular user albums are fetched, so a smart album or another subtype with the same
    // title is never found.
    auto albums = (*library)->fetchAssetCollections(photos::CollectionType::Album, photos::subtype::kAlbumRegular);
    if (!albums) {
        // A fetch error is logged and then treated as no album.
        dlog("SDPhotosHelper: ", albums.error().message());
        return std::nullopt;
    }
    for (const auto& album : *albums) {
        // Untitled albums are skipped. The comparison is exact and case-sensitive, and with
        // duplicate titles the first in fetch order wins.
        if (album.localizedTitle && *album.localizedTitle == title) return album;
    }
    return std::nullopt;
}

void SDPhotosHelper::createAlbumIfNeeded(const std::string& title,
                                         std::function<void(bool, std::optional<Error>)> completion) {
    if (findAlbum(title)) {
        // An existing album answers synchronously on the caller's thread, before anything is
        // queued.
        completion(true, std::nullopt);
        return;
    }
    auto library = photos::PhotoLibrary::shared();
    if (!library) {
        // The error is copied into the closure because library goes out of scope before the queued
        // call runs.
        DispatchQueue::main().async([completion, error = library.error()] { completion(false, error); });
        return;
    }
    (*library)->performChanges([title](photos::ChangeRequests& changes) { changes.createAssetCollection(title); },
                               [completion](bool success, std::optional<Error> error) {
                                   onMainQueue([completion, success, error] {
                                       // On success any error passed along is dropped.
                                       if (success)
                                           completion(true, std::nullopt);
                                       else
                                           completion(false, error);
                                   });
                               });
}

void SDPhotosHelper::saveImageData(const Bytes& data, const std::string& albumTitle,
                                   std::function<void(const std::string&)> onSuccess,
                                   std::function<void(std::optional<Error>)> onFailure) {
    auto album = findAlbum(albumTitle);
    if (!album) {
        // A missing album fails synchronously on the caller's thread; the library is never asked
        // for a change.
        onFailure(albumNotFoundError());
        return;
    }
    auto library = photos::PhotoLibrary::shared();
    if (!library) {  // the album was just found, so only a vanished library gets here
        DispatchQueue::main().async([onFailure, error = library.error()] { onFailure(error); });
        return;
    }
    // Written by the change on the library's queue, read in the completion after it.
    auto identifier = std::make_shared<std::string>();
    (*library)->performChanges(
        [album = *album, data, identifier](photos::ChangeRequests& changes) mutable {
            // The request may be null. The asset is then still created, just not added to the
            // album.
            photos::AssetCollectionChangeRequest* albumRequest = changes.changeRequest(album);
            photos::AssetCreationRequest& asset = changes.createAsset();
            asset.addResource(photos::ResourceType::Photo, std::move(data));  // the block runs once
            // The date is taken when the change block runs, not when saveImageData was called.
            asset.setCreationDate(std::chrono::system_clock::now());
            // The placeholder yields the new asset's identifier before the change is committed.
            photos::ObjectPlaceholder placeholder = asset.placeholderForCreatedAsset();
            if (albumRequest) albumRequest->addAssets({placeholder});
            *identifier = placeholder.localIdentifier;
        },
        [identifier, onSuccess, onFailure](bool success, std::optional<Error> error) {
            onMainQueue([identifier, onSuccess, onFailure, success, error] {
                // The identifier is read only on success; on failure whatever the block wrote is
                // ignored.
                if (success)
                    onSuccess(*identifier);
                else
                    onFailure(error);
            });
        });
}

}  // namespace orvo
