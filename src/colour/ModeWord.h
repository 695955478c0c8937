// The mode word: the colour mode in its low four bits and the last preset's code above them, as
// the panel keeps it and the settings file stores it.
#pragma once

#include <cstdint>

namespace tintora::modeword {

/// The colour modes, as the low four bits hold them and the mode radio group numbers them.
inline constexpr int Auto = 0;
inline constexpr int Manual = 1;
inline constexpr int Disable = 2;

/// The whole word written on Exit and before the updater starts: disable, no preset kept.
inline constexpr std::int32_t Ending = Disable;

inline constexpr std::int32_t ModeBits = 0xF;
/// Mode changes keep bits 4..15, so the last preset survives a trip through auto or disable.
inline constexpr std::int32_t KeptBits = 0xFFF0;
inline constexpr int PresetShift = 4;
inline constexpr std::int32_t PresetBits = 0xF;

/// The colour mode of word (0 auto, 1 manual, 2 disable; other values name no mode).
constexpr int mode(std::int32_t word)
{
    return word & ModeBits;
}

/// The preset code kept in word (see isPresetCode; codes between the nine name no preset).
constexpr int presetCode(std::int32_t word)
{
    return (word >> PresetShift) & PresetBits;
}

/// word with its mode replaced, the kept preset unchanged.
constexpr std::int32_t withMode(std::int32_t word, int newMode)
{
    return (word & KeptBits) + newMode;
}

/// The word of manual mode with preset code chosen.
constexpr std::int32_t manual(int code)
{
    return code * (1 << PresetShift) + Manual;
}

} // namespace tintora::modeword
