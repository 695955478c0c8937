// Folders only this user can write.
#pragma once

#include <QString>

namespace tintora::platform {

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

} // namespace tintora::platform
