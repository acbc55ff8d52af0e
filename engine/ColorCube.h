#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"

namespace orvo {

using platform::graphics::Bitmap;
using CubeBytes = std::vector<std::uint8_t>;

// Why an image could not become cube data. `missingImageData` is kept for the complete set
// of cases but nothing produces it.
enum class ColorCubeError {
    incorrectImageSize,
    missingImageData,
    unableToCreateDataProvider,
    unableToGetBitmpaDataBuffer
};
std::string_view colorCubeErrorName(ColorCubeError e);

inline constexpr int kFilmStockCubeDimension = 64;

// The image as tightly packed 8-bit RGBA (components in that memory order), whatever the
// decoder produced: RGBA16, BGRA8, grey, float or padded rows. The alpha mode is kept. An
// already packed RGBA8 bitmap is answered as it is (sharing its pixels).
std::optional<Bitmap> packedRGBA8(const Bitmap& image);

// The cube table of a stock image: dimension³ entries of four float32 (red, green, blue,
// alpha; red varying fastest), each byte ÷ 255. The image's width must be dimension^(3/2)
// and its pixels must cover width × width entries.
platform::foundation::Result<CubeBytes, ColorCubeError> makeCubeData(const Bitmap& image, int dimension);

// `top` laid over `bottom` with a constant opacity (0…1): premultiplied source-over of packed
// 8-bit RGBA. Both images must have the same size; none for unequal sizes, an opacity out of
// range or an image that cannot be read. The result is packed RGBA8.
std::optional<Bitmap> blendSkinTones(const Bitmap& top, const Bitmap& bottom, double alpha);

}  // namespace orvo
