// Every section, key and default of the settings file UserSettings.ini, in one table.
#pragma once

namespace tintora::settings {

struct IntKey
{
    const char* section;
    const char* name;
    int byDefault;
};
struct BoolKey
{
    const char* section;
    const char* name;
    bool byDefault;
};
struct TextKey
{
    const char* section;
    const char* name;
    const char* byDefault;
};
/// Written only; nothing reads it back.
struct DateTimeKey
{
    const char* section;
    const char* name;
};

inline constexpr char CurrentUserSettings[] = "CurrentUserSettings";
inline constexpr char CurrentLanguageSettings[] = "CurrentLanguageSettings";

//                                  section                  key                     default
inline constexpr IntKey VersionInfo{CurrentUserSettings, "VersionInfo", 20140915};
inline constexpr DateTimeKey LastUpdateCheckTime{CurrentUserSettings, "LastUpdateCheckTime"};
/// The mode word: bits 0-3 the colour mode (0 auto, 1 manual, 2 disable), bits 4-7 the preset.
inline constexpr IntKey ColorMode{CurrentUserSettings, "ColorMode", 2};
inline constexpr BoolKey AutoStartEnabled{CurrentUserSettings, "AutoStartEnabled", true};
/// One colour on every corrected display (auto mode reads one combined light); 0 lets each
/// display follow its own sensor. Any value but 0 reads as 1; not written at a first start.
inline constexpr BoolKey LinkDisplays{CurrentUserSettings, "LinkDisplays", true};
/// Hold the desktop's own night light off while the colours are corrected (auto or manual
/// mode). Any value but 0 reads as 1; not written at a first start.
inline constexpr BoolKey PauseDesktopNightLight{CurrentUserSettings, "PauseDesktopNightLight",
                                                false};
/// A display name from the language file's list, which also names that language's section.
inline constexpr TextKey CurrentLanguage{CurrentLanguageSettings, "CurrentLanguage", "English"};

/// The settings folder's name under the user's configuration folder, and the file in it.
inline constexpr char FolderName[] = "tintora";
/// The folder's name under the public share folder, where earlier versions kept the file.
inline constexpr char OldFolderName[] = "Tintora";
inline constexpr char FileName[] = "UserSettings.ini";

} // namespace tintora::settings
