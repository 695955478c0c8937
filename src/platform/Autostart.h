// The autostart entry that starts the program with the desktop.
#pragma once

#include <QString>

namespace tintora::platform {

/// $XDG_CONFIG_HOME/autostart/varnell-tintora.desktop (default ~/.config/autostart).
QString autostartEntryPath();
/// Creates or replaces the autostart entry starting executablePath; false (and error) on failure.
bool writeAutostartEntry(const QString& executablePath, QString* error = nullptr);
/// Removes the entry; a missing entry is no error. False when it exists and cannot be removed.
bool removeAutostartEntry(QString* error = nullptr);
/// The entry as the desktop left it: absent, starting the program, or switched off by the user
/// (Hidden=true or X-GNOME-Autostart-enabled=false, as desktops' autostart settings write it).
enum class AutostartEntry
{
    Absent,
    Enabled,
    SwitchedOff
};
AutostartEntry autostartEntryState();
/// The Exec= value for a path, quoted and escaped as the Desktop Entry format requires;
/// empty for a path holding a line break, which an Exec= line cannot carry.
QString desktopExecQuote(const QString& executablePath);

} // namespace tintora::platform
