// Desktop services the program needs from the platform: folders, autostart, windows, processes.
#pragma once

#include <QString>
#include <QStringList>

namespace tintora::platform {

/// The public share folder (XDG_PUBLICSHARE_DIR), default $HOME/Public.
QString publicShareDirectory();

/// $XDG_CONFIG_HOME/autostart/varnell-tintora.desktop (default ~/.config/autostart).
QString autostartEntryPath();
/// Creates or replaces the autostart entry starting executablePath; false (and error) on failure.
bool writeAutostartEntry(const QString& executablePath, QString* error = nullptr);
/// Removes the entry; a missing entry is no error. False when it exists and cannot be removed.
bool removeAutostartEntry(QString* error = nullptr);
/// The Exec= value for a path, quoted and escaped as the Desktop Entry format requires;
/// empty for a path holding a line break, which an Exec= line cannot carry.
QString desktopExecQuote(const QString& executablePath);

/// True when an X server is reachable through $DISPLAY.
bool xServerAvailable();
/// True when a top-level window titled exactly title exists (_NET_WM_NAME, else WM_NAME),
/// shown or hidden. False without an X server.
bool topLevelWindowExists(const QString& title);

/// Per-user lock that keeps a second copy from starting where windows cannot be looked up.
/// Returns true when this process now holds it (held until the process ends), false when
/// another process holds it. When no lock can be made at all (no writable folder, a lock file
/// owned by someone else) it returns true: that is no sign of another copy.
bool acquireSingleInstanceLock(const QString& name);

/// Starts program (an absolute path, never searched in PATH) detached; false when it failed.
bool launchDetached(const QString& absoluteProgram, const QStringList& arguments = {},
                    QString* error = nullptr);

/// The folder of the running executable; $TINTORA_PROGRAM_DIR instead when it is set.
QString programDirectory();
/// Where the program's data lives: the program folder when it holds Language.ini, else
/// ../share/tintora beside it when that exists, else the program folder.
QString dataDirectory();
/// Where the program's own helper programs (the updater) live: the program folder when it holds
/// Language.ini, else the installed private folder (libexec/tintora) beside it when that
/// exists, else the program folder.
QString helperProgramDirectory();

} // namespace tintora::platform
