// The mode word: the colour mode in its low four bits and the last preset's code above them, as
// the panel keeps it and the settings file stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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

/// The colour modes' names, as the command line and the bus take and give them.
inline constexpr std::string_view ModeNames[3] = {"auto", "manual", "disable"};

/// "auto", "manual" or "disable" for a colour mode; empty for any other value.
constexpr std::string_view modeName(int mode)
{
    return mode >= 0 && mode < 3 ? ModeNames[mode] : std::string_view();
}

/// True when a and b are the same text but for the case of ASCII letters.
constexpr bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

/// The colour mode a name gives (auto, manual, disable; case ignored), or nothing.
constexpr std::optional<int> modeFromName(std::string_view text)
{
    for (int m = 0; m < 3; ++m)
        if (sameIgnoringCase(text, ModeNames[m]))
            return m;
    return std::nullopt;
}

} // namespace tintora::modeword
