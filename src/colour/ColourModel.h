// The colour model: colour-space conversions and ambient adaptation of the monitor's primaries.
#pragma once

#include <string>

namespace tintora {

/// The matrix's fixed point: 1024 means 1.0, in the model and on the wire.
inline constexpr double MatrixScale = 1024.0;

/// Red, green and blue sensor counts are divided by these before they become gains.
inline constexpr double SensorChannelDivisors[3] = {1.0, 1.1, 0.88};

/// Full-range BT.601 with coefficients rounded to three decimals, no 128 offset.
void RGBToYCbCr(double r, double g, double b, double& y, double& cb, double& cr);
void YCbCrToRGB(double y, double cb, double cr, double& r, double& g, double& b);

/// Bends colour (read and overwritten) for the ambient level and tints it by gains.
/// The result is also copied to outR, outG, outB.
void AdaptColor(double colour[3], const double gains[3], double white, double luminance,
                double& outR, double& outG, double& outB);

/// Turns raw sensor counts into gains with mean 1 (1, 1, 1 when their mean is 0), then adapts.
void CalculateRGBGain(double colour[3], double r, double g, double b, double white,
                      double luminance, double& outR, double& outG, double& outB);

/// One row of the matrix: the adapted image of primary `primary` (0 R, 1 G, 2 B) at 1024.
void AdaptPrimary(int primary, double r, double g, double b, double white, double luminance,
                  double row[3]);

/// The colour matrix for sensor counts r, g, b, the white value and the luminance, on the scale
/// where 1024 means 1.0: row i is AdaptPrimary(i, ...).
void ColourMatrixFor(double r, double g, double b, double white, double luminance, double m[3][3]);

/// One row of a matrix as the diagnostics page and the tool list it, the same in every locale:
/// "RGain = 1029.241467, GGain = 58.938891, BGain = 54.767136".
std::string GainRowText(const double row[3]);

/// The nine 16-bit values that go to the monitor for matrix m, column by column.
void MatrixWireValues(const double m[3][3], double divisor, unsigned short out[9]);

} // namespace tintora
