#pragma once
// The one filter shape the engine applies: the platform's built-in filters and the system's
// own filters both satisfy it, so a stage never cares which kind it was handed.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/image/Filter.h"
#include "platform/image/Image.h"

namespace orvo {

class ImageFilter {
public:
    virtual ~ImageFilter() = default;
    virtual std::string name() const = 0;
    // Sets one input by key; what an unknown key or a value of the wrong kind does is the
    // filter's own rule.
    virtual void setValue(const std::string& key, const platform::image::FilterValue& value) = 0;
    virtual platform::image::FilterValue value(const std::string& key) const = 0;
    virtual void setDefaults() = 0;
    // Built lazily from the current inputs; none when the filter cannot make an image.
    virtual std::optional<platform::image::Image> outputImage() const = 0;
    // An independent copy. Filters shared between threads are never mutated: a render sets
    // its inputs on a copy.
    virtual std::unique_ptr<ImageFilter> clone() const = 0;
};

// A platform built-in filter ("CIColorMatrix", "CIBoxBlur", …) seen through ImageFilter.
class BuiltInFilter final : public ImageFilter {
public:
    explicit BuiltInFilter(platform::image::Filter filter) : filter_(std::move(filter)) {}
    std::string name() const override { return filter_.name(); }
    void setValue(const std::string& key, const platform::image::FilterValue& value) override {
        filter_.setValue(key, value);
    }
    platform::image::FilterValue value(const std::string& key) const override { return filter_.value(key); }
    void setDefaults() override { filter_.setDefaults(); }
    std::optional<platform::image::Image> outputImage() const override { return filter_.outputImage(); }
    std::unique_ptr<ImageFilter> clone() const override { return std::make_unique<BuiltInFilter>(*this); }
    const platform::image::Filter& platformFilter() const { return filter_; }

private:
    platform::image::Filter filter_;
};

// The built-in filter of that name with its defaults set, or null for an unknown name.
inline std::unique_ptr<ImageFilter> makeBuiltInFilter(std::string_view name) {
    auto f = platform::image::makeFilter(name);
    if (!f) return nullptr;
    return std::make_unique<BuiltInFilter>(std::move(*f));
}

}  // namespace orvo
