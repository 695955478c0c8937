// The nine manual presets: fixed sensor readings that stand for three light levels and three
// illuminants.
#pragma once

#include "ModeWord.h"

#include <optional>
#include <string>
#include <string_view>

namespace tintora {

/// White value the panel always feeds to the colour model.
inline constexpr int DefaultWhite = 200;

/// Sensor colour (R, G, B counts) of illuminants A, D50 and D65, the same at every light level.
inline constexpr int IlluminantSensorValues[3][3] = {
    {1429, 1001, 569}, {1103, 1013, 884}, {1000, 1000, 1000}};
inline constexpr const char* IlluminantNames[3] = {"A", "D50", "D65"};
/// Correlated colour temperature of the three illuminants, in kelvin.
inline constexpr double IlluminantKelvin[3] = {2856.0, 5003.0, 6504.0};

/// The three light levels: lux, the luminance counts that stand for them (ten a lux) and the
/// base of their preset codes (level * PresetCodesPerLevel + illuminant).
inline constexpr int PresetLux[3] = {1, 64, 350};
inline constexpr int PresetLuminance[3] = {10, 640, 3500};
inline constexpr int PresetCodesPerLevel = 5;
inline constexpr int PresetCodeBase[3] = {0, PresetCodesPerLevel, 2 * PresetCodesPerLevel};

/// One preset's inputs to the colour model.
struct PresetValues
{
    int level;      // 0 for 1 lux, 1 for 64 lux, 2 for 350 lux
    int illuminant; // 0 A, 1 D50, 2 D65
    int r, g, b, luminance;
};

/// True for the nine valid codes (0-2, 5-7, 10-12).
constexpr bool isPresetCode(int code)
{
    return code >= 0 && code <= 12 && code % PresetCodesPerLevel <= 2;
}

/// The inputs of preset code (which must satisfy isPresetCode).
constexpr PresetValues presetValues(int code)
{
    const int level = code / PresetCodesPerLevel;
    const int illuminant = code % PresetCodesPerLevel;
    return PresetValues{level,
                        illuminant,
                        IlluminantSensorValues[illuminant][0],
                        IlluminantSensorValues[illuminant][1],
                        IlluminantSensorValues[illuminant][2],
                        PresetLuminance[level]};
}

/// "D65-350" for preset code 12 and so on (illuminant, a dash, lux); empty for a code that
/// names no preset.
inline std::string presetName(int code)
{
    if (!isPresetCode(code))
        return {};
    const PresetValues preset = presetValues(code);
    return std::string(IlluminantNames[preset.illuminant]) + "-" +
           std::to_string(PresetLux[preset.level]);
}

/// The preset code a name ("D65-350", case ignored) or a code ("12") gives, or nothing.
inline std::optional<int> presetFromName(std::string_view text)
{
    for (int code = 0; code <= 12; ++code) {
        if (!isPresetCode(code))
            continue;
        if (text == std::to_string(code) || modeword::sameIgnoringCase(text, presetName(code)))
            return code;
    }
    return std::nullopt;
}

} // namespace tintora
