#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Source.h"

namespace platform::raw::detail {

namespace {

struct Memory {
    const std::uint8_t* data;
    toff_t size;
    toff_t pos = 0;
};

tsize_t readProc(thandle_t h, tdata_t buf, tsize_t n) {
    auto* m = static_cast<Memory*>(h);
    if (m->pos >= m->size) return 0;
    auto take = std::min<toff_t>(static_cast<toff_t>(n), m->size - m->pos);
    std::memcpy(buf, m->data + m->pos, take);
    m->pos += take;
    return static_cast<tsize_t>(take);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<Memory*>(h);
    toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->size : 0;
    m->pos = base + off;
    return m->pos;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t h) { return static_cast<Memory*>(h)->size; }
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct IfdFacts {
    std::uint64_t area = 0;
    bool fits = true;
};

IfdFacts examine(TIFF* t, toff_t fileSize) {
    IfdFacts f;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    f.area = static_cast<std::uint64_t>(w) * h;
    const bool tiled = TIFFIsTiled(t);
    std::uint64_t *offsets = nullptr, *counts = nullptr;
    if (!TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets || !counts) {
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
    if (!tiff) return std::nullopt;
    Memory mem{data.data(), static_cast<toff_t>(data.size())};
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFF* t = TIFFClientOpenExt("raw", "rm", &mem, readProc, writeProc, seekProc, closeProc, sizeProc, nullptr, nullptr,
                                opts);
    TIFFOpenOptionsFree(opts);
    if (!t) return "the TIFF structure cannot be read";

    std::vector<toff_t> ifds;
    for (tdir_t i = 0; i < 16 && TIFFSetDirectory(t, i); ++i) {
        ifds.push_back(TIFFCurrentDirOffset(t));
        std::uint16_t nsub = 0;
        toff_t* subs = nullptr;
        if (TIFFGetField(t, TIFFTAG_SUBIFD, &nsub, &subs) && subs)
            for (std::uint16_t k = 0; k < std::min<std::uint16_t>(nsub, 16); ++k) ifds.push_back(subs[k]);
    }
    IfdFacts largest;
    for (toff_t off : ifds) {
        if (!TIFFSetSubDirectory(t, off)) continue;
        IfdFacts f = examine(t, mem.size);
        if (f.area > largest.area) largest = f;
    }
    TIFFClose(t);
    if (largest.area == 0) return "the file holds no image data";
    if (!largest.fits) return "the raw pixel data lies beyond the end of the file (truncated or metadata only)";
    return std::nullopt;
}

}  // namespace platform::raw::detail
