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
#include "platform/image/PixelRegion.h"

namespace platform::image {

// Per-pixel native code: inputs[i] holds n premultiplied RGBA float pixels of input i in the
// working space; the function writes n premultiplied pixels to out.
using ColorKernelFunction = std::function<void(std::span<const float* const> inputs, float* out, std::size_t n,
                                               std::span<const double> arguments)>;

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
    Image apply(const Rect& extent, const std::vector<Image>& inputs, std::vector<double> arguments,
                RegionOfInterest roi, GeneralKernelOptions options) const;

private:
    std::string name_;
    GeneralKernelFunction fn_;
};

// The function name in kernel source text ("kernel vec4 NAME(" …), or empty.
std::string kernelFunctionName(std::string_view source);

}  // namespace platform::image
