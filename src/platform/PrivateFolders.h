// Folders only this user can write.
#pragma once

#include <QString>

namespace tintora::platform {

/// The folder of the running copy's socket: $XDG_RUNTIME_DIR when it is absolute and private to
/// the user, else /run/user/UID when that is the user's private folder, else
/// accountStateDirectory(). Empty, with the reason in error, when none of them is such a
/// folder. A folder of the user's own that only the user's private group may write as well is
/// mended to 0700.
QString privateRuntimeDirectory(QString* error = nullptr);

/// .local/state/tintora in the home folder the password database gives this user (not $HOME),
/// made 0700 when missing and made so when open to others; the same for every session of the
/// user, whatever its environment says. Empty, with the reason in error, when the user has no
/// such home folder or the folder is not the user's private folder (another user's, writable
/// by others, a link).
QString accountStateDirectory(QString* error = nullptr);

/// Makes path and every missing folder above it, each with mode 0700 whatever the umask; true
/// when path is a folder afterwards (error says why not).
bool makePrivatePath(const QString& path, QString* error = nullptr);

/// What openPrivateFolder puts right in a folder of the user's own.
enum class FolderAccess
{
    MendGroupWrite, ///< write access of the user's own private group is taken away (umask 002)
    MakeOwnerOnly   ///< every access of group and others is taken away: the folder ends 0700
};
/// Opens path (never through a symbolic link at its last part) when it is a folder of this user
/// that no other user can write (its group may, when that group holds the user alone), and
/// mends its mode as access says. The descriptor (close it), or -1 with the reason in why.
int openPrivateFolder(const QString& path, FolderAccess access, QString* why = nullptr);

namespace testing {
/// Puts the runtime folders' base (/run/user) and the password database's home folder elsewhere,
/// for tests; empty strings give the real places back.
void setAccountPlaces(const QString& runUserBase, const QString& home);
} // namespace testing

} // namespace tintora::platform
