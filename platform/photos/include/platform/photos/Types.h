#pragma once
// The photo library's value types: assets, collections, fetch options and error codes.
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform::photos {

using foundation::Bytes;
using foundation::Date;
using foundation::Error;

// Error domain and codes of the photo library.
inline constexpr const char* kErrorDomain = "PhotoLibrary";
enum ErrorCode : int {
    kErrorLibraryUnavailable = 1,  // folder missing, unreadable or read-only
    kErrorLibraryDamaged = 2,      // the database is not a library database
    kErrorIO = 3,                  // a file could not be written, synced or read
    kErrorInvalidResource = 4,     // empty or undecodable photo data
    kErrorInvalidRequest = 5,      // a change that cannot be applied
    kErrorNotFound = 6,            // an asset or collection that is no longer there
};

// Raw values as the system passes them.
enum class CollectionType : int { Album = 1, SmartAlbum = 2, Moment = 3 };
namespace subtype {
inline constexpr int kAlbumRegular = 2;
inline constexpr int kAlbumImported = 6;
inline constexpr int kAlbumCloudShared = 101;
inline constexpr int kSmartAlbumGeneric = 200;
inline constexpr int kSmartAlbumFavorites = 203;
inline constexpr int kAny = INT_MAX;
}  // namespace subtype

enum class ResourceType : int { Photo = 1 };

struct AssetCollection {
    std::string localIdentifier;
    CollectionType type = CollectionType::Album;
    int subtype = subtype::kAlbumRegular;
    std::optional<std::string> localizedTitle;
};

struct Asset {
    std::string localIdentifier;
    std::optional<Date> creationDate;
    int pixelWidth = 0;  // as displayed, orientation applied
    int pixelHeight = 0;
};

// Fetch filtering and ordering. Only the creation date is a key; values are always bound.
enum class AssetKey { CreationDate };

struct DatePredicate {
    enum class Op { Less, LessOrEqual, Equal, GreaterOrEqual, Greater };
    AssetKey key = AssetKey::CreationDate;
    Op op = Op::GreaterOrEqual;
    Date date;
};

struct SortDescriptor {
    AssetKey key = AssetKey::CreationDate;
    bool ascending = true;
};

struct FetchOptions {
    std::vector<DatePredicate> predicates;  // all must hold
    std::vector<SortDescriptor> sortDescriptors;
    std::size_t fetchLimit = 0;  // 0: no limit
};

}  // namespace platform::photos
