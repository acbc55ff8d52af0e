#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/photos/Types.h"

namespace orvo {

// The product album: every save goes here and the library module reads it back.
inline constexpr const char* kProductAlbumTitle = "Orvo";

// Album access on the shared photo library. Class-level operations only.
class SDPhotosHelper {
public:
    SDPhotosHelper() = delete;

    // The first regular user album titled exactly `title`, in library order; none otherwise.
    static std::optional<platform::photos::AssetCollection> findAlbum(const std::string& title);

    // Completion runs once: at once on this thread when the album exists, else on the
    // main queue after the library has tried to create it.
    static void createAlbumIfNeeded(
        const std::string& title,
        std::function<void(bool success, std::optional<platform::foundation::Error>)> completion);

    // Stores data unchanged as a new photo in the album, dated now. Exactly one closure
    // runs once: onFailure at once with albumNotFoundError() when no album bears the
    // title, otherwise one of them on the main queue.
    static void saveImageData(const platform::foundation::Bytes& data, const std::string& albumTitle,
                              std::function<void(const std::string& localIdentifier)> onSuccess,
                              std::function<void(std::optional<platform::foundation::Error>)> onFailure);

    // Domain "SDPhotosHelper", code 1003; one shared value.
    static const platform::foundation::Error& albumNotFoundError();
};

}  // namespace orvo
