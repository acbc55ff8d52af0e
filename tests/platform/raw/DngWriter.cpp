/*
 * Builds a small DNG file in memory for tests from a DngLayout. libtiff can only write to a path,
 * so the function creates a unique temporary file and fills in the DNG tags for either a mosaic or
 * a three-sample linear picture. It writes the samples one scanline at a time, then reads the
 * finished file back as bytes and deletes it. An empty vector means the temporary file could not
 * be created.
 */
#include "DngWriter.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace orvo_test {

std::vector<std::uint8_t> writeDng(const DngLayout& s) {
    char path[] = "/tmp/orvo-dng-XXXXXX";
    // mkstemp replaces the X characters in place, so path then names the file it created; the
    // descriptor is closed because TIFFOpen reopens the file by name.
    int fd = mkstemp(path);
    if (fd < 0) return {};
    close(fd);
    TIFF* t = TIFFOpen(path, "w");
    // The bayer flag sets the samples per pixel, the photometric code and whether the CFA tags are
    // written, so a layout's data must hold one sample per pixel for a mosaic and three otherwise.
    const int spp = s.bayer ? 1 : 3;
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.bayer ? 32803 : 34892);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
    // One strip as tall as the picture keeps the whole image in a single uncompressed strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.height);
    TIFFSetField(t, TIFFTAG_MAKE, "Orvo");
    TIFFSetField(t, TIFFTAG_MODEL, "Test Sensor");
    TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Orvo Test Sensor");
    static const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(t, TIFFTAG_DNGVERSION, version);
    if (s.bayer) {
        static const std::uint16_t dim[2] = {2, 2};
        static const std::uint8_t rggb[4] = {0, 1, 1, 2};
        TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, dim);
        TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, rggb);
    }
    // The camera sees linear sRGB: its XYZ-to-camera matrix is XYZ-to-sRGB.
    static const float xyzToCamera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                         0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyzToCamera);
    TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
    static const float neutral[3] = {1, 1, 1};
    TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    const std::uint32_t white = s.whiteLevel;
    TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
    // One reusable row buffer: for width 40 and three samples it holds 120 values, and row y = 2
    // is copied from offset 240 of s.data, so data needs at least width × height × spp entries.
    std::vector<std::uint16_t> row(static_cast<std::size_t>(s.width) * spp);
    for (int y = 0; y < s.height; ++y) {
        std::copy_n(s.data.begin() + static_cast<std::ptrdiff_t>(y) * s.width * spp, row.size(), row.begin());
        TIFFWriteScanline(t, row.data(), y, 0);
    }
    // Closing flushes the directory and strip to disk; the stream below must not open the file
    // before this point.
    TIFFClose(t);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // The temporary file is deleted whether or not any bytes were read.
    std::remove(path);
    return bytes;
}

}  // namespace orvo_test
