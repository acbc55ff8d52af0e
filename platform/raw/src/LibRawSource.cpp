// Camera raws and DNG through LibRaw: linear 16-bit output on sRGB primaries, no tone curve.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>

#include "Develop.h"
#include "Source.h"
#include "Vectorize.h"
#include "platform/image/WorkerPool.h"

namespace platform::raw::detail {

using foundation::Error;
using foundation::Result;

namespace {

// The stage names which LibRaw call failed, and libraw_strerror turns its return code into text;
// every failure becomes a DecoderFailed error.
Error librawError(const char* stage, int code) {
    return rawError(RawError::DecoderFailed, std::string(stage) + ": " + libraw_strerror(code));
}

// Maps LibRaw's flip code to the image-property orientation the rest of the decoder uses: 3 stays
// 3, 5 becomes 8, 6 stays 6, and any other code, including 0, counts as upright (1).
int orientationFromFlip(int flip) {
    switch (flip) {
        case 3:
            return 3;
        case 5:
            return 8;
        case 6:
            return 6;
        default:
            return 1;
    }
}

// Linear 16-bit sRGB-primaries output: the processed pixels equal the sensor's linear data
// after white balance and colour matrix, without a tone curve or automatic brightening.
void configure(LibRaw& lr, bool half) {
    // Gamma 1 on both terms and no automatic brightening keep values proportional to the linear
    // data; half_size makes LibRaw output half the width and height.
    auto& p = lr.imgdata.params;
    p.output_bps = 16;
    p.gamm[0] = 1.0;
    p.gamm[1] = 1.0;
    p.no_auto_bright = 1;
    p.use_camera_wb = 1;
    p.adjust_maximum_thr = 0;
    p.output_color = 1;  // sRGB primaries
    p.user_flip = 0;     // orientation is applied by the caller
    p.half_size = half ? 1 : 0;
    p.use_camera_matrix = 1;
}

// One row of LibRaw's 16-bit output as RGBAf, one loop per layout so each vectorises.
RAW_VECTOR_LOOP void toLinearRow(const std::uint16_t* s, float* o, int width, int colors) {
    // LibRaw's 16-bit samples come interleaved as RGB or as one grey value; dividing by 65535 maps
    // them to 0…1 (32768 becomes about 0.5), grey is copied into all three channels, and alpha is
    // always 1.
    if (colors == 3) {
        for (int x = 0; x < width; ++x) {
            o[4 * x + 0] = s[3 * x + 0] / 65535.0f;
            o[4 * x + 1] = s[3 * x + 1] / 65535.0f;
            o[4 * x + 2] = s[3 * x + 2] / 65535.0f;
            o[4 * x + 3] = 1.0f;
        }
    } else {
        for (int x = 0; x < width; ++x) {
            const float v = s[x] / 65535.0f;
            o[4 * x + 0] = o[4 * x + 1] = o[4 * x + 2] = v;
            o[4 * x + 3] = 1.0f;
        }
    }
}

class LibRawSource final : public Source {
public:
    LibRawSource(std::shared_ptr<const foundation::Bytes> data, int w, int h, int flip, bool bayer)
        : data_(std::move(data)), width_(w), height_(h), orientation_(orientationFromFlip(flip)), bayer_(bayer) {}

    int nativeWidth() const override { return width_; }
    int nativeHeight() const override { return height_; }
    int orientation() const override { return orientation_; }
    bool isRaw() const override { return true; }

    Result<graphics::Bitmap> decode(int reduction) override {
        // Each decode uses a fresh LibRaw instance over the shared bytes, so no state from the
        // opening probe or a previous decode carries over.
        auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        // Only Bayer data is halved, and only from reduction 2 on; reductions 4 and 8 still get
        // half size, larger than asked, which Source allows and the caller resamples down: a
        // 6000-pixel-wide Bayer raw at reduction 4 decodes 3000 wide.
        configure(*lr, bayer_ && reduction >= 2);
        int rc = lr->open_buffer(const_cast<std::uint8_t*>(data_->data()), data_->size());
        if (rc != LIBRAW_SUCCESS) return librawError("open", rc);
        if ((rc = lr->unpack()) != LIBRAW_SUCCESS) return librawError("unpack", rc);
        if ((rc = lr->dcraw_process()) != LIBRAW_SUCCESS) return librawError("process", rc);
        int err = 0;
        libraw_processed_image_t* img = lr->dcraw_make_mem_image(&err);
        if (!img) return librawError("output", err);
        // The guard frees LibRaw's memory image with its own release function on every return
        // below, including the layout error.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(img,
                                                                                             LibRaw::dcraw_clear_mem);
        // Only 16-bit bitmaps with 3 or 1 colours match toLinearRow's two loops.
        if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 16 || (img->colors != 3 && img->colors != 1))
            return rawError(RawError::UnexpectedLayout, "unexpected decoder output layout");
        graphics::Bitmap out = makeLinear(img->width, img->height);
        if (!out.valid()) return rawError(RawError::OutOfMemory, "out of memory for the decoded picture");
        const auto* src = reinterpret_cast<const std::uint16_t*>(img->data);
        const int c = img->colors;
        // Rows are independent, so they convert in parallel; source row y starts y × width ×
        // colours samples in.
        image::parallelFor(static_cast<std::size_t>(img->height), [&](std::size_t y) {
            toLinearRow(src + y * static_cast<std::size_t>(img->width) * c, out.rowAs<float>(static_cast<int>(y)),
                        img->width, c);
        });
        return out;
    }

private:
    std::shared_ptr<const foundation::Bytes> data_;
    int width_, height_, orientation_;
    bool bayer_;
};

}  // namespace

Result<std::unique_ptr<Source>> openRawSource(std::shared_ptr<const foundation::Bytes> data) {
    // Opening only reads the header and sizes, nothing is unpacked; this instance is discarded and
    // decode opens the bytes again.
    if (!data || data->empty()) return rawError(RawError::Unreadable, "no data");
    auto lr = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
    int rc = lr->open_buffer(const_cast<std::uint8_t*>(data->data()), data->size());
    if (rc != LIBRAW_SUCCESS) return librawError("not a camera raw or DNG", rc);
    const auto& s = lr->imgdata.sizes;
    if (s.width == 0 || s.height == 0 || lr->imgdata.idata.colors == 0)
        return rawError(RawError::Unreadable, "the file holds no raw image");
    // A TIFF-based raw whose pixel data runs past the end of the file is refused here rather than
    // decoded.
    if (auto problem = checkTiffPixelData(*data)) return rawError(RawError::Unreadable, *problem);
    // A non-zero filters pattern marks a colour filter array sensor, the only case decode may
    // halve.
    const bool bayer = lr->imgdata.idata.filters != 0;
    std::unique_ptr<Source> src = std::make_unique<LibRawSource>(std::move(data), s.width, s.height, s.flip, bayer);
    return src;
}

}  // namespace platform::raw::detail
