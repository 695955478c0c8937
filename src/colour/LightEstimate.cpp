// Lux and colour temperature from a sensor reading, anchored on the presets' illuminants.
#include "LightEstimate.h"

#include "Presets.h"

#include <algorithm>
#include <cmath>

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

namespace {

// CIE daylight locus, chromaticity x and y for a colour temperature (formula for 4000-25000 K).
void daylightLocus(double t, double& x, double& y)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    x = t <= 7000 ? -4.6070e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063
                  : -2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.237040;
    y = -3.0 * x * x + 2.870 * x - 0.275;
}

// Black-body locus (the cubic fit of Kim et al., 1667-4000 K).
void blackBodyLocus(double t, double& x, double& y)
{
    const double t2 = t * t;
    const double t3 = t2 * t;
    x = -0.2661239e9 / t3 - 0.2343589e6 / t2 + 0.8776956e3 / t + 0.179910;
    y = t <= 2222 ? -1.1063814 * x * x * x - 1.34811020 * x * x + 2.18555832 * x - 0.20219683
                  : -0.9549476 * x * x * x - 1.37418593 * x * x + 2.09137015 * x - 0.16748867;
}

} // namespace

void LightColour(double kelvin, double rgb[3])
{
    const double t = std::clamp(kelvin, 1667.0, 25000.0);
    double x = 0;
    double y = 0;
    daylightLocus(t, x, y);
    if (t < 4000) {
        // Below 4000 K the light turns from the daylight locus to the black body, gradually, so
        // that the colour has no step (and blue/red keeps rising with the temperature).
        double bx = 0;
        double by = 0;
        blackBodyLocus(t, bx, by);
        const double w = (4000 - t) / (4000 - 1667);
        x += w * (bx - x);
        y += w * (by - y);
    }
    const double X = x / y;
    const double Z = (1.0 - x - y) / y;
    double linear[3] = {3.2406 * X - 1.5372 - 0.4986 * Z, -0.9689 * X + 1.8758 + 0.0415 * Z,
                        0.0557 * X - 0.2040 + 1.0570 * Z};
    double top = 0;
    for (double& c : linear) {
        c = std::max(c, 0.0);
        top = std::max(top, c);
    }
    for (int i = 0; i < 3; ++i) {
        const double c = top > 0 ? linear[i] / top : 1.0;
        rgb[i] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    }
}

} // namespace tintora
