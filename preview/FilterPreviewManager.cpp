#include "preview/FilterPreviewManager.h"

#include "preview/FilterPreview.h"

namespace orvo {

namespace script = platform::script;
using platform::foundation::Value;

std::shared_ptr<platform::ui::View> FilterPreviewManager::view() { return std::make_shared<FilterPreview>(); }

std::vector<script::PropertySpec> FilterPreviewManager::properties() const {
    using script::property;
    using script::PropType;
    // The host has checked each value against its type before a setter runs.
    return {
        property<FilterPreview>("imagePath", PropType::String,
                                [](FilterPreview& v, const Value& x) { v.setImagePath(*x.string()); }),
        property<FilterPreview>("showOriginal", PropType::Bool,
                                [](FilterPreview& v, const Value& x) { v.setShowOriginal(x == Value(true)); }),
        property<FilterPreview>("filterSettings", PropType::Dictionary,
                                [](FilterPreview& v, const Value& x) { v.setFilterSettings(*x.dict()); }),
        // Declared for the script layer; the view has no such property.
        property<FilterPreview>("userPreferences", PropType::Dictionary, [](FilterPreview&, const Value&) {}),
        property<FilterPreview>(
            "scale", PropType::Number,
            [](FilterPreview& v, const Value& x) { v.setScale(static_cast<float>(x.number().value_or(1.0))); }),
    };
}

}  // namespace orvo
