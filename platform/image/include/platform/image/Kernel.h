#pragma once
// Native per-pixel and neighbourhood code registered by name, and the tile views it works on.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/Geometry.h"
#include "platform/image/Image.h"

namespace platform::image {

// Per-pixel native code: inputs[i] holds n premultiplied RGBA float pixels of input i in the
// working space; the function writes n premultiplied pixels to out.
using ColorKernelFunction = std::function<void(std::span<const float* const> inputs, float* out, std::size_t n,
                                               std::span<const double> arguments)>;

// A tile view: the pixels of the area (x, y, width, height) in y-up order, `pixels` pointing at
// the bottom-left pixel, rows `stride` floats apart, 4 floats (premultiplied RGBA) per pixel.
template <class T>
struct BasicPixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
    T* pixels = nullptr;
    std::size_t stride = 0;
    Rect rect() const { return {double(x), double(y), double(width), double(height)}; }
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    T* at(int px, int py) const { return pixels + static_cast<std::size_t>(py - y) * stride + static_cast<std::size_t>(px - x) * 4; }
    // The first pixel of row py (y ≤ py < y + height).
    T* row(int py) const { return pixels + static_cast<std::size_t>(py - y) * stride; }
};
using PixelRegion = BasicPixelRegion<float>;
using ConstPixelRegion = BasicPixelRegion<const float>;

// Native code reading neighbours: each input holds at least the region its rule asked for.
using GeneralKernelFunction = std::function<void(std::span<const ConstPixelRegion> inputs, const PixelRegion& out,
                                                 std::span<const double> arguments)>;
// The area of input `index` needed to make `destination`.
using RegionOfInterest = std::function<Rect(int index, const Rect& destination)>;

// How a colour kernel's output relates to its first input. Separate: out never aliases an
// input. InPlace: out is inputs[0] (saves a tile buffer); the function must read each pixel's
// inputs before it writes that pixel.
enum class ColorKernelOutput { Separate, InPlace };

// Native implementations are registered by function name.
void registerColorKernel(const std::string& name, ColorKernelFunction function,
                         ColorKernelOutput output = ColorKernelOutput::Separate);
void registerGeneralKernel(const std::string& name, GeneralKernelFunction function);

class ColorKernel {
public:
    // Kernel source text such as "kernel vec4 warm(__sample s) {…}": the function name picks a
    // registered native implementation. Unknown or unparsable source answers none.
    static std::optional<ColorKernel> make(std::string_view source);
    const std::string& name() const { return name_; }
    Image apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments) const;

private:
    std::string name_;
    ColorKernelFunction fn_;
    ColorKernelOutput output_ = ColorKernelOutput::Separate;
};

struct GeneralKernelOptions {
    // Compute the whole needed area once per render, then read it (see CustomNode::computeOnce).
    bool computeOnce = false;
};

class GeneralKernel {
public:
    // By function name; none when nothing is registered under it.
    static std::optional<GeneralKernel> make(std::string_view functionName);
    const std::string& name() const { return name_; }
    Image apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments,
                RegionOfInterest roi) const;
    Image apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments, RegionOfInterest roi,
                GeneralKernelOptions options) const;

private:
    std::string name_;
    GeneralKernelFunction fn_;
};

// The function name in kernel source text ("kernel vec4 NAME(" …), or empty.
std::string kernelFunctionName(std::string_view source);

}  // namespace platform::image
