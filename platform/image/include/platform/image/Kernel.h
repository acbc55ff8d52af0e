#pragma once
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

// Pixels of an area in y-up order: row 0 is the bottom row (y), stride in floats.
struct PixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
    float* pixels = nullptr;
    std::size_t stride = 0;
    float* at(int px, int py) const { return pixels + static_cast<std::size_t>(py - y) * stride + static_cast<std::size_t>(px - x) * 4; }
};
struct ConstPixelRegion {
    int x = 0, y = 0, width = 0, height = 0;
    const float* pixels = nullptr;
    std::size_t stride = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    const float* at(int px, int py) const { return pixels + static_cast<std::size_t>(py - y) * stride + static_cast<std::size_t>(px - x) * 4; }
};

// Native code reading neighbours: each input holds at least the region its rule asked for.
using GeneralKernelFunction = std::function<void(std::span<const ConstPixelRegion> inputs, const PixelRegion& out,
                                                 std::span<const double> arguments)>;
// The area of input `index` needed to make `destination`.
using RegionOfInterest = std::function<Rect(int index, const Rect& destination)>;

// Native implementations are registered by function name.
void registerColorKernel(const std::string& name, ColorKernelFunction function);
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
};

class GeneralKernel {
public:
    // By function name; none when nothing is registered under it.
    static std::optional<GeneralKernel> make(std::string_view functionName);
    const std::string& name() const { return name_; }
    Image apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments,
                RegionOfInterest roi) const;

private:
    std::string name_;
    GeneralKernelFunction fn_;
};

// The function name in kernel source text ("kernel vec4 NAME(" …), or empty.
std::string kernelFunctionName(std::string_view source);

}  // namespace platform::image
