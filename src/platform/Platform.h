// Desktop services the program needs from the platform: folders, autostart, windows, processes.
#pragma once

#include <QString>
#include <QStringList>

namespace tintora::platform {

/// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
QString configHomeDirectory();
/// $XDG_STATE_HOME when it is an absolute path, else $HOME/.local/state.
QString stateHomeDirectory();
/// The public share folder: XDG_PUBLICSHARE_DIR of user-dirs.dirs when that names an absolute
/// path (or one under $HOME), else $HOME/Public.
QString publicShareDirectory();

/// How a file looked when it was read.
enum class FileRead
{
    Read,
    Missing,
    NotRegular,
    Unreadable
};
/// Reads at most maxBytes of path, only when it is a regular file. The open never waits (a FIFO
/// or a device at the place is refused, not opened for reading); error says why on failure.
FileRead readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes,
                         QString* error = nullptr);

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

/// True when an X server is reachable through $DISPLAY.
bool xServerAvailable();
/// True when an XEmbed system tray (the owner of _NET_SYSTEM_TRAY_S<screen>) is up on $DISPLAY.
bool xembedTrayAvailable();
/// True when a top-level window titled exactly title exists (_NET_WM_NAME, else WM_NAME),
/// shown or hidden. False without an X server.
bool topLevelWindowExists(const QString& title);

/// The folder of the single-instance lock and of the running copy's socket, the same for every
/// session of the user whatever its environment says: $XDG_RUNTIME_DIR when it is absolute and
/// private to the user, else /run/user/UID when that is the user's private folder, else
/// .local/state/tintora in the home folder of the password database (not $HOME), made with
/// mode 0700. Empty, with the reason in error, when none of them is such a folder. A folder of
/// the user's own that only the user's private group may write as well is mended to 0700.
QString privateRuntimeDirectory(QString* error = nullptr);

/// Makes path and every missing folder above it, each with mode 0700 whatever the umask; true
/// when path is a folder afterwards (error says why not).
bool makePrivatePath(const QString& path, QString* error = nullptr);

namespace testing {
/// Puts the runtime folders' base (/run/user) and the password database's home folder elsewhere,
/// for tests; empty strings give the real places back.
void setAccountPlaces(const QString& runUserBase, const QString& home);
} // namespace testing

enum class InstanceLock
{
    Acquired,
    HeldByAnother,
    Failed
};
/// Per-user lock (name.lock in privateRuntimeDirectory) that keeps a second copy from starting.
/// Held until the process ends once acquired. Failed (with the reason in error) when no lock
/// can be made: the caller must not take that for "no other copy".
InstanceLock acquireSingleInstanceLock(const QString& name, QString* error = nullptr);
/// The local socket beside the lock of that name, on which a running copy takes requests.
QString instanceSocketPath(const QString& name);
/// Sends request to the copy listening at socketPath; false (error says why) when it cannot.
bool sendToRunningInstance(const QString& socketPath, const QByteArray& request,
                           QString* error = nullptr);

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
/// Where the DDC/CI log goes: IIC_Log.txt in the program folder when that is a program folder
/// (it holds Language.ini) and writable; else in $XDG_STATE_HOME/tintora (default
/// ~/.local/state/tintora), which is created. An installed program never writes beside itself,
/// even where it could (root, a prefix the user owns).
QString ddcLogPath();

} // namespace tintora::platform
