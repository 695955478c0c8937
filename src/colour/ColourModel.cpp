// The colour model: BT.601 conversions and the ambient adaptation of one colour.
#include "ColourModel.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tintora {

void RGBToYCbCr(double r, double g, double b, double& y, double& cb, double& cr)
{
    y = 0.299 * r + 0.587 * g + 0.114 * b;
    cb = -0.169 * r - 0.331 * g + 0.5 * b;
    cr = 0.5 * r - 0.419 * g - 0.081 * b;
}

void YCbCrToRGB(double y, double cb, double cr, double& r, double& g, double& b)
{
    r = y + 0.0 * cb + 1.402 * cr;
    g = y - 0.344 * cb - 0.714 * cr;
    b = y + 1.772 * cb + 0.0 * cr;
}

void AdaptColor(double colour[3], const double gains[3], double white, double luminance,
                double& outR, double& outG, double& outB)
{
    double l = luminance;
    if (l < 1)
        l = 1;
    if (l > 5000)
        l = 5000;
    // The monitor's tuning was done with these three in single precision; keeping that rounding
    // reproduces its matrices to the last sent unit.
    const double v = static_cast<float>(std::log10(l));
    double w = white;
    if (w > 300)
        w = 300;
    if (w < 100)
        w = 100;
    const double gamma =
        static_cast<float>(0.0168 * v - 0.0351 * v * v + 1.0957 + (w - 100) * 0.2 / 100);
    const double s = static_cast<float>(0.0008 * v + 0.9717);

    double y0, cb, cr;
    RGBToYCbCr(colour[0], colour[1], colour[2], y0, cb, cr);
    // Not clamped: for full-scale primaries q is near 2, so the blend below extrapolates.
    const double q = std::sqrt(cb * cb + cr * cr) / 255;
    const double y1 = 255 * std::pow(y0 / 255, gamma);
    const double y2 = y1 * (1 - 0.1 * (w - 100) / 100);
    const double y = q * y0 + (1 - q) * y2;
    const double chroma = (1 - (w - 100) * 0.08 / 100) * s;
    YCbCrToRGB(y, chroma * cb, chroma * cr, colour[0], colour[1], colour[2]);

    const double k = v * 0.07861635220125786;
    for (int n = 0; n < 3; ++n)
        colour[n] = ((1 - k) + k * gains[n]) * colour[n];
    outR = colour[0];
    outG = colour[1];
    outB = colour[2];
}

void CalculateRGBGain(double colour[3], double r, double g, double b, double white,
                      double luminance, double& outR, double& outG, double& outB)
{
    const double r1 = r / SensorChannelDivisors[0];
    const double g1 = g / SensorChannelDivisors[1];
    const double b1 = b / SensorChannelDivisors[2];
    const double m = (r1 + g1 + b1) / 3;
    double gains[3] = {1.0, 1.0, 1.0};
    // A black reading carries no colour: leave the tint neutral instead of dividing by zero.
    if (m != 0) {
        gains[0] = r1 / m;
        gains[1] = g1 / m;
        gains[2] = b1 / m;
    }
    AdaptColor(colour, gains, white, luminance, outR, outG, outB);
}

void AdaptPrimary(int primary, double r, double g, double b, double white, double luminance,
                  double row[3])
{
    double colour[3] = {0.0, 0.0, 0.0};
    if (primary >= 0 && primary < 3)
        colour[primary] = MatrixScale;
    CalculateRGBGain(colour, r, g, b, white, luminance, row[0], row[1], row[2]);
}

void ColourMatrixFor(double r, double g, double b, double white, double luminance, double m[3][3])
{
    for (int primary = 0; primary < 3; ++primary)
        AdaptPrimary(primary, r, g, b, white, luminance, m[primary]);
}

std::string GainRowText(const double row[3])
{
    static const char* const names[3] = {"RGain = ", ", GGain = ", ", BGain = "};
    std::string text;
    for (int i = 0; i < 3; ++i) {
        // Six decimals, as printf's %f gives them in the C locale.
        char digits[400];
        const auto result =
            std::to_chars(digits, digits + sizeof digits, row[i], std::chars_format::fixed, 6);
        text += names[i];
        text.append(digits, result.ptr);
    }
    return text;
}

void MatrixWireValues(const double m[3][3], double divisor, unsigned short out[9])
{
    int i = 0;
    for (int b = 0; b < 3; ++b) {
        for (int a = 0; a < 3; ++a) {
            // On the wire 1.0 is MatrixScale, as in the program's matrices.
            const double x = m[a][b] * MatrixScale / divisor + 0.5;
            std::int64_t value = 0;
            // NaN, negatives and infinities go out as 0; huge values keep their low 16 bits
            // like any other value past 65535, without an undefined conversion.
            if (std::isfinite(x) && x > 0) {
                if (x < 9.0e18)
                    value = static_cast<std::int64_t>(x);
                else
                    value = static_cast<std::int64_t>(std::fmod(std::trunc(x), 65536.0));
            }
            out[i++] = static_cast<unsigned short>(value & 0xFFFF);
        }
    }
}

} // namespace tintora
