/*
 * Builds a filter graph in which each filter's output image becomes the next filter's inputImage:
 * colour controls, then the tone curve, then a colour cube, then a translucent constant colour
 * composited over the result. The last step crops to the source extent, so callers can render the
 * chain with its own extent() and get a picture the size of the photo.
 */
#pragma once
// The four-stage look chain (colour controls, tone curve, cube, a veil) that the image
// benchmarks use as their yardstick.
#include "platform/image/Filter.h"
#include "platform/image/Image.h"

namespace bench {

// The cube must hold n cubed float RGBA entries, red fastest, as readCube and syntheticCube
// produce.
inline platform::image::Image lookChain(const platform::image::Image& src, const platform::image::Bytes& cube, int n) {
    namespace image = platform::image;
    namespace graphics = platform::graphics;
    using image::Image;
    auto cc = image::makeFilter("CIColorControls");
    cc->setValue("inputImage", src);
    cc->setValue("inputSaturation", 1.1);
    cc->setValue("inputBrightness", 0.02);
    cc->setValue("inputContrast", 1.05);
    auto tc = image::makeFilter("CIToneCurve");
    tc->setValue("inputImage", *cc->outputImage());
    tc->setValue("inputPoint1", image::Vector{0.25, 0.22});
    tc->setValue("inputPoint3", image::Vector{0.75, 0.79});
    auto cf = image::makeFilter("CIColorCubeWithColorSpace");
    cf->setValue("inputImage", *tc->outputImage());
    cf->setValue("inputCubeDimension", n);
    cf->setValue("inputCubeData", cube);
    cf->setValue("inputColorSpace", graphics::ColorSpace::sRGB());
    auto over = image::makeFilter("CISourceOverCompositing");
    // Alpha 0.3 lets the warm veil tint the cubed picture without hiding it.
    over->setValue("inputImage", Image::constantColor({0.9, 0.8, 0.6, 0.3, {}}));
    over->setValue("inputBackgroundImage", *cf->outputImage());
    return over->outputImage()->cropped(src.extent());
}

}  // namespace bench
