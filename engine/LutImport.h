#pragma once
// A photographer's own 3D LUT (a .cube file or a Hald CLUT image) as a film-stock image, so the
// engine loads it exactly as a built-in stock.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/graphics/Bitmap.h"

namespace orvo {

enum class LutErrorCode {
    unreadable,     // the file cannot be read
    unknownFormat,  // neither a .cube text nor a Hald CLUT image
    malformed,      // a line, a size or a row count that does not fit the format
    tooLarge,       // a size beyond what is accepted
};

struct LutError {
    LutErrorCode code;
    std::string message;  // names the line or the size at fault
};

// The stock image of a LUT: the built-in stocks' layout (8-bit RGBA, 64³ entries laid out
// as a 512 × 512 picture, sRGB).
platform::foundation::Result<platform::graphics::Bitmap, LutError> parseCubeLut(std::string_view text);
platform::foundation::Result<platform::graphics::Bitmap, LutError> haldClutToStockImage(
    const platform::graphics::Bitmap& hald);
// By content: a .cube text or a Hald CLUT picture.
platform::foundation::Result<platform::graphics::Bitmap, LutError> readLutFile(const std::filesystem::path& path);

// Stores the stock image in the image cache under a stock name of its own (derived from
// `preferredName`, never a built-in stock's) and answers that name.
std::string installLutStock(const platform::graphics::Bitmap& stockImage, std::string_view preferredName);

}  // namespace orvo
