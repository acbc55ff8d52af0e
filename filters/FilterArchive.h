#pragma once
// Our filters' archive: a Dict (JSON object) of input values. Numbers stay numbers and numeric
// vectors become arrays; images are never archived.
#include <initializer_list>
#include <string_view>

#include "filters/ImageFilter.h"
#include "platform/foundation/Value.h"

namespace orvo {

// A number, or an array of numbers as a vector; anything else reads as no value.
platform::image::FilterValue filterValueFromArchive(const platform::foundation::Value& value);
platform::foundation::Value archiveValue(const platform::image::FilterValue& value);

// Hands every entry of the archive to the filter's setValue, so the filter's own key rules
// apply (unknown keys are logged there).
void restoreFromArchive(ImageFilter& filter, const platform::foundation::Dict& archive);
// The named inputs that have an archivable value.
platform::foundation::Dict archiveInputs(const ImageFilter& filter, std::initializer_list<std::string_view> keys);

}  // namespace orvo
