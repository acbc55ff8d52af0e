#pragma once
// Smooths a depth-derived map (blur amounts, disparity) before it steers a blur: noise in flat
// areas is averaged away, steps between near and far are kept. The map's value is read from
// red and written to red, green and blue in the same units; alpha and the extent are kept.
// The work is done by kernels of the application's kernel library, loaded once per process on
// first use.
#include <optional>
#include <string>

#include "filters/ImageFilter.h"
#include "platform/foundation/Value.h"

namespace orvo {

class EdgeSmooth final : public ImageFilter {
public:
    EdgeSmooth() = default;
    // The archive holds no image, so this is plain construction; entries go through setValue.
    explicit EdgeSmooth(const platform::foundation::Dict& archive);

    const std::optional<platform::image::Image>& inputImage() const { return inputImage_; }
    void setInputImage(std::optional<platform::image::Image> image) { inputImage_ = std::move(image); }

    std::string name() const override { return "EdgeSmooth"; }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override;
    platform::image::FilterValue value(const std::string& key) const override;
    void setDefaults() override {}
    // None without an input (the kernels are then not loaded) or when the kernel library or
    // one of its functions is missing (logged once per process).
    std::optional<platform::image::Image> outputImage() const override;
    std::unique_ptr<ImageFilter> clone() const override { return std::make_unique<EdgeSmooth>(*this); }
    platform::foundation::Dict attributes() const;

    // Whether any instance has tried to load the kernels in this process.
    static bool kernelsRequested();

    static constexpr const char* kLibraryName = "default";
    static constexpr const char* kLibraryType = "metallib";
    static constexpr const char* kKernelName = "edgeSmoothKernal";
    static constexpr const char* kWindowKernelName = "edgeSmoothWindow";
    static constexpr int kWindowRadius = 2;     // 5 × 5 window
    static constexpr double kTolerance = 0.05;  // flat-area noise allowed, relative to the level

private:
    std::optional<platform::image::Image> inputImage_;
};

}  // namespace orvo
