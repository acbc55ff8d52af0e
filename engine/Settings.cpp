/*
 * Holds the engine's default filter settings and user preferences as frozen dictionaries that are
 * built once, and reads values with fallbacks. settingNumber and settingString look first in the
 * given dictionary, then in the defaults passed in, and otherwise answer 0 or an empty string. A
 * value of the wrong kind counts as absent. The direct readers at the end consult one dictionary
 * only, each with its own fallback.
 */
#include "engine/Settings.h"

namespace orvo {

using platform::foundation::Value;

namespace {

// Takes the dictionary by value and freezes it before it becomes a static's value.
Dict frozen(Dict d) {
    d.freeze();
    return d;
}

// A missing key and a value that is not a number both give the fallback.
float directNumber(const Dict& d, std::string_view key, float fallback) {
    const Value* v = d.find(key);
    return v && v->isNumber() ? static_cast<float>(*v->number()) : fallback;
}

std::string directString(const Dict& d, std::string_view key, std::string_view fallback) {
    const Value* v = d.find(key);
    return v && v->isString() ? *v->string() : std::string(fallback);
}

}  // namespace

const Dict& defaultFilterSettings() {
    // Built on the first call and reused afterwards.
    static const Dict settings = frozen(Dict{
        {"contrast", 1},
        {"filmStock", "stock"},
        {"grainStrength", 0},
        {"grainSize", 1},
        {"chromaticAberrationStrength", 0},
        {"bloomIntensity", 0},
        {"bloomRadius", 0},
        {"fadeAmount", 0},
        {"shadowsAmount", 0},
        {"midpointAmount", 0},
        {"highlightsAmount", 0},
        {"muteAmount", 0},
        {"sharpness", 0},
        {"detail", 0},
        {"tint", 0},
        {"temp", 0},
        {"postExposure", 0},
        {"filmStrength", 1},
        {"halationStrength", 0},
        {"halationSize", 25},
        {"saturation", 1},
        {"randomize", 0},
        {"monoTint", ""},
        {"hue", 0},
    });
    return settings;
}

const Dict& defaultUserPreferences() {
    static const Dict prefs = frozen(Dict{
        {"captureFormat", "proraw"},
        {"zoomLevel", 1},
        {"exposureBias", 0},
        {"aspectRatio", "3/4"},
        {"saveOriginal", 0},
        {"saveOriginalRaw", 0},
        {"cameraPosition", "back"},
        {"mirrorSelfie", 0},
        {"selectedLensType", "AVCaptureDeviceTypeBuiltInWideAngleCamera"},
        {"dynamicRange", 1.0},
        {"fileExt", "heic"},
        {"photoResolution", 4032.0f},
        {"protectSkinTones", 0.0},
        {"__debugSetting", 0.0},
    });
    return prefs;
}

float settingNumber(const Dict& settings, std::string_view key, const Dict& defaults) {
    // For example, with no "contrast" in settings, defaultFilterSettings() answers 1. A string
    // stored under the key is skipped like a missing key.
    if (const Value* v = settings.find(key); v && v->isNumber()) return static_cast<float>(*v->number());
    if (const Value* v = defaults.find(key); v && v->isNumber()) return static_cast<float>(*v->number());
    return 0.0f;
}

std::string settingString(const Dict& settings, std::string_view key, const Dict& defaults) {
    if (const Value* v = settings.find(key); v && v->isString()) return *v->string();
    if (const Value* v = defaults.find(key); v && v->isString()) return *v->string();
    return {};
}

Dict deepMutableCopy(const Dict& settings) { return settings.deepCopy(); }

// The same key has different fallbacks: development uses 1 unless the key is set, capture uses 0.
float developmentRawSharpenAmount(const Dict& p) { return directNumber(p, "rawSharpenAmount", 1.0f); }
float captureRawSharpenAmount(const Dict& p) { return directNumber(p, "rawSharpenAmount", 0.0f); }
float nativeZoomLevel(const Dict& p) { return directNumber(p, "nativeZoomLevel", 1.0f); }
std::string presetName(const Dict& e) { return directString(e, "presetName", "PLUME"); }
std::string exifUserNote(const Dict& e) { return directString(e, "exifUserNote", "PLUME"); }

}  // namespace orvo
