// Whether a TIFF-based raw's largest image lies inside the file, read through libtiff.
#include <tiffio.h>

#include <algorithm>
#include <vector>

#include "Source.h"
#include "platform/imageio/TiffMemory.h"

namespace platform::raw::detail {

namespace {

// Pixel count of one directory and whether all its strips or tiles lie inside the file.
struct IfdFacts {
    std::uint64_t area = 0;
    bool fits = true;
};

IfdFacts examine(TIFF* t, toff_t fileSize) {
    IfdFacts f;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The product is taken in 64 bits, so 65536 × 65536 does not wrap.
    f.area = static_cast<std::uint64_t>(w) * h;
    const bool tiled = TIFFIsTiled(t);
    std::uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts) {
        // Without offsets or byte counts the directory fits only if it has no pixels.
        f.fits = f.area == 0;
        return f;
    }
    const std::uint32_t n = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    for (std::uint32_t i = 0; i < n; ++i)
        if (offsets[i] > fileSize || counts[i] > fileSize - offsets[i] || counts[i] == 0) {
            f.fits = false;
            break;
        }
    return f;
}

}  // namespace

// For TIFF-based raws (DNG and most camera formats): the largest image's strips or tiles
// must lie inside the file. LibRaw itself decodes cut-short files to noise without a word.
std::optional<std::string> checkTiffPixelData(const foundation::Bytes& data) {
    const bool tiff = data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                                           (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42));
    // Files without a little- or big-endian classic TIFF header are not checked and pass.
    if (!tiff) return std::nullopt;
    imageio::TiffMemory file(data);
    TIFF* t = file.handle();
    if (!t) return "the TIFF structure cannot be read";
    const auto fileSize = static_cast<toff_t>(data.size());

    std::vector<toff_t> ifds;
    // Up to 16 top-level directories and up to 16 SubIFDs of each are collected as offsets.
    for (tdir_t i = 0; i < 16 && TIFFSetDirectory(t, i); ++i) {
        ifds.push_back(TIFFCurrentDirOffset(t));
        std::uint16_t nsub = 0;
        toff_t* subs = nullptr;
        if (TIFFGetField(t, TIFFTAG_SUBIFD, &nsub, &subs) && subs)
            for (std::uint16_t k = 0; k < std::min<std::uint16_t>(nsub, 16); ++k) ifds.push_back(subs[k]);
    }
    IfdFacts largest;
    // Only the directory with the most pixels is judged, so smaller previews need not fit; on
    // equal areas the first found is kept, and offsets libtiff cannot open are skipped.
    for (toff_t off : ifds) {
        if (!TIFFSetSubDirectory(t, off)) continue;
        IfdFacts f = examine(t, fileSize);
        if (f.area > largest.area) largest = f;
    }
    if (largest.area == 0) return "the file holds no image data";
    if (!largest.fits) return "the raw pixel data lies beyond the end of the file (truncated or metadata only)";
    return std::nullopt;
}

}  // namespace platform::raw::detail
