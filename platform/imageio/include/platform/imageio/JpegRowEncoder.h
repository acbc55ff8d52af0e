#pragma once
// A JPEG encoded row by row while the rows are made, so the whole picture need never be in
// memory at once.
#include <memory>

#include "platform/imageio/ImageSource.h"

namespace platform::imageio {

// The bytes equal what an ImageDestination of type JPEG makes of the whole picture with only a
// "LossyCompressionQuality" property. Rows come top to bottom as RGBA8 bitmaps of the picture's
// width (straight, premultiplied or opaque alpha). Not for concurrent use.
class JpegRowEncoder {
public:
    static Result<JpegRowEncoder> start(int width, int height, double quality, const graphics::ColorSpace& space);

    // The next rows of the picture; refused once all rows are in or after an error.
    Status write(const graphics::Bitmap& rows);
    // The finished file, once every row has been written.
    Result<Bytes> finish();

    JpegRowEncoder(JpegRowEncoder&&) noexcept;
    JpegRowEncoder& operator=(JpegRowEncoder&&) noexcept;
    ~JpegRowEncoder();

    struct Impl;

private:
    explicit JpegRowEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::imageio
