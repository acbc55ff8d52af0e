// The film-look chain. For now the decode alone (scaled to the target width); the look's
// stages follow.
#include <algorithm>

#include "engine/FilterController.h"

namespace orvo {

platform::foundation::Result<Image, FilmLookError> FilterController::applyFilmLook(platform::raw::RawFilter& raw,
                                                                                   const FilmLookParameters& p) const {
    const auto native = raw.nativeSize();
    const float ratio = native.width > 0 ? p.targetWidth / static_cast<float>(native.width) : 1.0f;
    raw.settings().scaleFactor = p.scale.value_or(1.0f) * std::min(ratio, 1.0f);
    auto image = raw.outputImage();
    if (!image) return FilmLookError{FilmLookErrorCode::noDecodedImage, "the decoder yields no image"};
    return *image;
}

}  // namespace orvo
