#pragma once
// A photographer's own 3D LUT (a .cube file or a Hald CLUT image) as a film-stock image, so the
// engine loads it exactly as a built-in stock.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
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

// Limits of what is read: a .cube lattice of at most 256 entries a side, a Hald CLUT of level
// 2 to 16 (at most 4096 × 4096 pixels), and text lines of at most 1024 characters.
inline constexpr int kMaxCubeLutSize = 256;
inline constexpr int kMinHaldLevel = 2;
inline constexpr int kMaxHaldLevel = 16;
inline constexpr std::size_t kMaxCubeLineLength = 1024;

// The stock image of a LUT: the built-in stocks' layout (8-bit RGBA, 64³ entries laid out
// as a 512 × 512 picture, sRGB, opaque).
//
// .cube text (Adobe/Resolve): TITLE, "#" comments, blank lines and other keywords before the
// data; LUT_3D_SIZE N (2…256); DOMAIN_MIN/DOMAIN_MAX (or LUT_3D_INPUT_RANGE) say which input
// the first and last lattice entries stand for, and inputs outside the domain take its edge;
// then exactly N³ rows of three numbers, red fastest. Output values are clamped to [0, 1].
// Any other size than 64 (or another domain than [0, 1]) is resampled trilinearly.
platform::foundation::Result<platform::graphics::Bitmap, LutError> parseCubeLut(std::string_view text);
// A Hald CLUT of level L (a square of L³ pixels, (L²)³ entries red fastest, row by row).
// Level 8 is already the stock layout; other levels are resampled trilinearly.
platform::foundation::Result<platform::graphics::Bitmap, LutError> haldClutToStockImage(
    const platform::graphics::Bitmap& hald);
// By content: a .cube text or a Hald CLUT picture (PNG, TIFF, JPEG…), whatever the file's
// extension. The text is read as a stream, so even a very large file is never held whole.
platform::foundation::Result<platform::graphics::Bitmap, LutError> readLutFile(const std::filesystem::path& path);
// The same for a LUT already in memory.
platform::foundation::Result<platform::graphics::Bitmap, LutError> readLutData(std::span<const std::uint8_t> bytes);

// The stock name a LUT gets for `preferredName` (a file name or path): "lut:" and the file
// stem with every character outside [A-Za-z0-9._-] replaced, at most 64 of them. Never the name
// of a built-in stock, and never one the engine treats as monochrome.
std::string lutStockName(std::string_view preferredName);

// Stores the stock image in the image cache under a stock name of its own (derived from
// `preferredName`, never a built-in stock's) and answers that name. Installing another image
// under a name already in use gives a new name ("lut:look-2", …), so cubes already built for
// the first image are never mistaken for the second; the same image again keeps its name.
std::string installLutStock(const platform::graphics::Bitmap& stockImage, std::string_view preferredName);

}  // namespace orvo
