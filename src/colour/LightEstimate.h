// The room light as a person would name it: level in lux and colour temperature in kelvin, from
// one reading of the monitor's sensor.
#pragma once

#include <cstdint>

namespace tintora {

/// What one sensor reading says about the room light.
struct LightEstimate
{
    double lux;        ///< luminance count / 10; 0 for a negative count
    double cct;        ///< correlated colour temperature in kelvin; 0 when not known
    bool outsideRange; ///< the colour lies beyond illuminant A or D65 and cct is clamped to it
};

/// Estimates the light from sensor counts R, G, B, L. The colour temperature interpolates in
/// mired (1e6 / K) between illuminants A, D50 and D65 on the ratio of blue to red counts, using
/// the sensor values the presets are built on, so that a preset's own reading gives back its
/// illuminant's temperature. Unknown (0) when red or blue is 0 or less.
LightEstimate EstimateLight(const std::int32_t sensor[4]);

/// The colour of light of a colour temperature as sRGB (0..1, the brightest channel 1), for
/// showing it: the daylight locus from 4000 K on (so that 6504 K is the screen's own white),
/// the black-body locus below it (illuminant A is a black body), 1667 K to 25000 K.
void LightColour(double kelvin, double rgb[3]);

} // namespace tintora
