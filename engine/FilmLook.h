#pragma once
// What one run of the film-look chain takes besides its decoder, and why a run can fail.
#include <array>
#include <optional>
#include <string>

#include "engine/Grain.h"
#include "filters/ChromaticAberration.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/raw/RawFilter.h"

namespace orvo {

// The chain's inputs, in the order the chain names them (the decoder is passed on its own).
struct FilmLookParameters {
    std::string name;                                        // grain's run name: "filterPreview", "original", a time
    const platform::capture::CapturePhoto* photo = nullptr;  // depth data and mattes, or none
    std::string sourceFormat;                                // "ProRAW" marks ProRAW sources
    bool isOriginal = false;                                 // stop after the unstyled development
    std::optional<float> aperture;                           // portrait depth blur's f-number
    float edrBase = 0;
    float dynamicRange = 1.0f;
    double focusX = 0.5, focusY = 0.5;  // sensor coordinates, 0…1
    float targetWidth = 4032;
    float rawSharpen = 0;
    float debugFlag = 0;
    bool useSkinToneCube = false;
    std::optional<platform::image::Image> gainMap;
    std::optional<float> headroom;  // stops
    std::optional<float> scale;     // decode scale; none means 1

    // Where the random parts come from; tests inject fixed sources. Null: fresh system-seeded ones.
    AngleSource* chromaticAberrationAngle = nullptr;
    GrainAngleSource grainAngles;
};

// Why a run produced no picture.
enum class FilmLookErrorCode {
    noDecodedImage,  // the decoder yields no image
    renderFailed,    // flattening or the depth blur's bitmap could not be rendered
    grainFailed,     // the grain blend yields nothing
    blendFailed,     // the fade or mute blend yields nothing
    missingFilter,   // a stage's built-in filter that the look cannot do without is unavailable
};

struct FilmLookError {
    FilmLookErrorCode code;
    std::string message;
};

// What a run does before the look itself: the decoder's settings and how the decoded picture is
// prepared. Worked out from the look, the parameters and the decoder's native size alone.
struct FilmLookDecodePlan {
    platform::raw::RawSettings decoder;  // the settings the decode runs with
    bool isProRAW = false;
    float k = 0;      // the ProRAW boost of contrast and saturation
    float ratio = 1;  // target width / native width
    bool sharpnessRaised = false;
    bool flatten = false;  // the decoded picture is rendered to a bitmap before the look
    bool soften = false;
};
// `current` is the decoder's settings before the run (fields the chain does not set stay).
FilmLookDecodePlan planFilmLookDecode(const platform::foundation::Dict& filterSettings, const FilmLookParameters& p,
                                      platform::raw::Size nativeSize, const platform::raw::RawSettings& current);

// Every number of the look's stages for one run. An absent stage does not run.
struct FilmLookStagePlan {
    double scaleData = 1;
    struct HighlightShadow {
        double highlight = 1, shadow = 0;
    };
    std::optional<HighlightShadow> highlightShadow;
    std::array<double, 2> whiteBalanceNeutral{6500, 0};  // (temperature, tint) of the source
    bool whiteBalance = false;
    double contrast = 1, saturation = 1;          // colour controls (unstyled copy: 1 + k each)
    std::optional<double> negativeSharpnessBlur;  // box blur radius
    double chromaticAberrationRadius = 0;
    struct Bloom {
        double intensity = 0, radius = 0;
    };
    std::optional<Bloom> bloom;
    double halationStrength = 0;
    bool gainMapHalation = false;
    double halationSize = 0;  // raw for the gain-map glow, scaled for the plain one
    double grainSize = 1, grainStrength = 0;
    std::string filmStock;  // the run's stock ("" before any loads)
    bool monochrome = false;
    bool skinToneCube = false;
    std::optional<double> hue;             // monochrome stocks only
    std::optional<double> monoSaturation;  // monochrome stocks only, when not 1
    double filmStrength = 1;
    std::optional<std::array<double, 5>> toneCurve;
    std::optional<double> fadeOpacity, muteOpacity;
};
FilmLookStagePlan planFilmLookStages(const platform::foundation::Dict& filterSettings, const FilmLookParameters& p,
                                     const FilmLookDecodePlan& decode, double scaleData, const std::string& filmStock);

}  // namespace orvo
