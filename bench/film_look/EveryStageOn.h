#pragma once
// The look both the film-look and the preview benchmarks render: every stage of the chain on.
#include <string>

#include "engine/Settings.h"

namespace bench {

// Every stage of the look does work: white balance, colour controls, negative sharpness with
// grain, chromatic aberration, bloom, plain halation, grain, cube, tone curve, fade and mute.
inline platform::foundation::Dict everyStageOn(const std::string& stock, double fade = 0.1) {
    platform::foundation::Dict d = orvo::defaultFilterSettings().copy();
    d.set("filmStock", stock);
    d.set("temp", 400);
    d.set("tint", 4);
    d.set("contrast", 1.1);
    d.set("saturation", 1.1);
    d.set("sharpness", -0.1);
    d.set("chromaticAberrationStrength", 3);
    d.set("bloomIntensity", 0.3);
    d.set("bloomRadius", 10);
    d.set("halationStrength", 0.5);
    d.set("grainStrength", 0.3);
    d.set("grainSize", 2);
    d.set("shadowsAmount", 0.05);
    d.set("fadeAmount", fade);
    d.set("muteAmount", 0.1);
    return d;
}

}  // namespace bench
