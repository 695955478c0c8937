// Lux and colour temperature from a sensor reading, anchored on the presets' illuminants.
#include "LightEstimate.h"

#include "Presets.h"

namespace tintora {

namespace {

double blueToRed(const int rgb[3])
{
    return static_cast<double>(rgb[2]) / rgb[0];
}

} // namespace

LightEstimate EstimateLight(const std::int32_t sensor[4])
{
    LightEstimate e{};
    e.lux = sensor[3] > 0 ? sensor[3] / 10.0 : 0.0;
    if (sensor[0] <= 0 || sensor[2] <= 0)
        return e;

    // Bluer light has a higher blue/red ratio and a lower mired value; the three anchors are in
    // that order (A, D50, D65), so a piecewise-linear map between them is monotonic.
    const double ratio = static_cast<double>(sensor[2]) / sensor[0];
    constexpr int last = 2;
    if (ratio < blueToRed(IlluminantSensorValues[0])) {
        e.cct = IlluminantKelvin[0];
        e.outsideRange = true;
        return e;
    }
    if (ratio > blueToRed(IlluminantSensorValues[last])) {
        e.cct = IlluminantKelvin[last];
        e.outsideRange = true;
        return e;
    }
    int i = 0;
    while (i < last - 1 && ratio > blueToRed(IlluminantSensorValues[i + 1]))
        ++i;
    const double r0 = blueToRed(IlluminantSensorValues[i]);
    const double r1 = blueToRed(IlluminantSensorValues[i + 1]);
    const double m0 = 1e6 / IlluminantKelvin[i];
    const double m1 = 1e6 / IlluminantKelvin[i + 1];
    const double t = (ratio - r0) / (r1 - r0);
    e.cct = 1e6 / (m0 + t * (m1 - m0));
    return e;
}

} // namespace tintora
