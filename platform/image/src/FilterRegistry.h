#pragma once
// How built-in filters declare their inputs and build their output.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Nodes.h"
#include "platform/image/Filter.h"

namespace platform::image::detail {

// Reads a filter's inputs with its declared defaults standing in for missing or non-finite values.
class Inputs {
public:
    Inputs(const FilterDefinition& def, const std::map<std::string, FilterValue, std::less<>>& values)
        : def_(def), values_(values) {}
    double number(const std::string& key) const;
    Vector vector(const std::string& key) const;
    std::optional<Image> image(const std::string& key) const;
    std::optional<Color> color(const std::string& key) const;
    std::optional<Affine> affine(const std::string& key) const;
    const Bytes* bytes(const std::string& key) const;
    std::optional<graphics::ColorSpace> colorSpace(const std::string& key) const;
    const FilterValue* raw(const std::string& key) const;

private:
    const FilterAttribute* attribute(const std::string& key) const;
    const FilterDefinition& def_;
    const std::map<std::string, FilterValue, std::less<>>& values_;
};

using Builder = std::function<std::optional<Image>(const Inputs&)>;

struct FilterDefinition {
    std::string name;
    std::vector<FilterAttribute> attributes;
    Builder build;
};

FilterAttribute imageInput(const std::string& key);
FilterAttribute numberInput(const std::string& key, double def, std::optional<double> min = {},
                            std::optional<double> max = {});
FilterAttribute vectorInput(const std::string& key, Vector def);
FilterAttribute otherInput(const std::string& key, FilterValue::Kind kind, FilterValue def = {});

using Registry = std::map<std::string, std::shared_ptr<const FilterDefinition>, std::less<>>;
void add(Registry& r, std::string name, std::vector<FilterAttribute> attrs, Builder build);

void registerColorFilters(Registry& r);
void registerCompositingFilters(Registry& r);
void registerSpatialFilters(Registry& r);
void registerDepthFilters(Registry& r);

}  // namespace platform::image::detail
