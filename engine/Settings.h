#pragma once
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace orvo {

using platform::foundation::Dict;

// The built-in settings, built once on first use and never changed (frozen).
const Dict& defaultFilterSettings();
const Dict& defaultUserPreferences();

// The number under `key` if it is a number, else the default dictionary's, else 0.
// A value of another kind (a string where a number is expected) counts as absent.
float settingNumber(const Dict& settings, std::string_view key, const Dict& defaults);
// The string under `key` if it is a string, else the default dictionary's, else "".
std::string settingString(const Dict& settings, std::string_view key, const Dict& defaults);

// A mutable copy in which nested dictionaries and arrays are copied at every level.
Dict deepMutableCopy(const Dict& settings);

// Keys read directly, each with its own fallback.
float developmentRawSharpenAmount(const Dict& userPreferences);  // else 1.0
float captureRawSharpenAmount(const Dict& userPreferences);      // else 0
float nativeZoomLevel(const Dict& userPreferences);              // else 1
std::string presetName(const Dict& presetExtraData);             // else "PLUME"
std::string exifUserNote(const Dict& presetExtraData);           // else "PLUME"

}  // namespace orvo
