#pragma once
// What one run of the film-look chain takes besides its decoder, and why a run can fail.
#include <optional>
#include <string>

#include "engine/Grain.h"
#include "filters/ChromaticAberration.h"
#include "platform/capture/CapturePhoto.h"
#include "platform/image/Image.h"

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
};

struct FilmLookError {
    FilmLookErrorCode code;
    std::string message;
};

}  // namespace orvo
