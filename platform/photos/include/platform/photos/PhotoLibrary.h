#pragma once
// The photo library and the change requests that add albums and assets to it.
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SharedBytes.h"
#include "platform/photos/Types.h"

namespace platform::photos {

// Stands for an object that a change is creating; its identifier is the object's own.
struct ObjectPlaceholder {
    std::string localIdentifier;
};

// Adds assets to an album (new or existing) within a change.
class AssetCollectionChangeRequest {
public:
    void addAssets(const std::vector<ObjectPlaceholder>& assets);
    ObjectPlaceholder placeholderForCreatedAssetCollection() const { return {localIdentifier_}; }

private:
    friend class ChangeRequests;
    friend class PhotoLibrary;
    std::string localIdentifier_;
    bool creates_ = false;
    std::string title_;
    CollectionType type_ = CollectionType::Album;
    int subtype_ = subtype::kAlbumRegular;
    std::vector<std::string> added_;
};

// Creates one asset within a change: one photo resource kept byte for byte.
class AssetCreationRequest {
public:
    void addResource(ResourceType type, Bytes data);
    void setCreationDate(std::optional<Date> date) { creationDate_ = date; }
    ObjectPlaceholder placeholderForCreatedAsset() const { return {localIdentifier_}; }

private:
    friend class ChangeRequests;
    friend class PhotoLibrary;
    std::string localIdentifier_;
    std::optional<Date> creationDate_;
    std::vector<foundation::SharedBytes> photos_;
};

// What one change block asks for; applied all together or not at all.
class ChangeRequests {
public:
    // A new album. Programs only create regular albums; other kinds exist for simulation.
    AssetCollectionChangeRequest& createAssetCollection(std::string title, CollectionType type = CollectionType::Album,
                                                        int subtype = subtype::kAlbumRegular);
    // None when the collection does not take assets (smart and shared albums).
    AssetCollectionChangeRequest* changeRequest(const AssetCollection& collection);
    AssetCreationRequest& createAsset();

private:
    friend class PhotoLibrary;
    explicit ChangeRequests(std::function<std::string(const char*)> newId) : newId_(std::move(newId)) {}
    std::function<std::string(const char*)> newId_;
    std::deque<AssetCollectionChangeRequest> collections_;
    std::deque<AssetCreationRequest> assets_;
};

using ChangeCompletion = std::function<void(bool success, std::optional<Error> error)>;

// The photo library: an SQLite database of collections and assets beside a folder of
// photo files. Changes run one at a time on the library's serial queue; fetches are
// synchronous from any thread. A change writes and syncs its files before it commits its
// rows, so a reported change survives a crash and an interrupted one leaves nothing.
class PhotoLibrary : public std::enable_shared_from_this<PhotoLibrary> {
public:
    // Opens (creating when missing) the library in `folder`, removing what an interrupted
    // change left behind.
    static foundation::Result<std::shared_ptr<PhotoLibrary>> open(const std::filesystem::path& folder);
    // $XDG_DATA_HOME/orvo/Library, else ~/.local/share/orvo/Library.
    static std::filesystem::path defaultFolder();

    // The library the program works with: the one installed with setShared, else the
    // default folder opened on first use.
    static foundation::Result<std::shared_ptr<PhotoLibrary>> shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);

    ~PhotoLibrary();

    const std::filesystem::path& folder() const;

    // Collections in creation order; subtype::kAny matches every subtype.
    foundation::Result<std::vector<AssetCollection>> fetchAssetCollections(CollectionType type, int subtype) const;
    foundation::Result<std::vector<Asset>> fetchAssets(const AssetCollection& collection,
                                                       const FetchOptions& options = {}) const;
    // Assets that exist among the identifiers, in the order given unless sorted.
    foundation::Result<std::vector<Asset>> fetchAssets(const std::vector<std::string>& localIdentifiers,
                                                       const FetchOptions& options = {}) const;

    // The photo resource's bytes, as saved.
    foundation::Result<Bytes> photoData(const Asset& asset) const;
    // The same bytes mapped read-only: nothing is copied and only what a reader looks at is
    // read from disk. They stay readable after the asset's file is removed. Photo files are
    // written once and never changed in place, which keeps the mapping whole.
    foundation::Result<foundation::SharedBytes> mappedPhotoData(const Asset& asset) const;
    foundation::Result<std::filesystem::path> photoFile(const Asset& asset) const;

    // Runs `changes` on the library's queue, applies what it asked for as one change and
    // reports the outcome on the main queue.
    void performChanges(std::function<void(ChangeRequests&)> changes, ChangeCompletion completion);
    // The same, waiting for the outcome. Not from the library's own queue.
    foundation::Status performChangesAndWait(const std::function<void(ChangeRequests&)>& changes);

    struct Impl;

private:
    class Change;  // one change block on its way in
    explicit PhotoLibrary(std::unique_ptr<Impl> impl);
    foundation::Status apply(ChangeRequests& requests);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::photos
