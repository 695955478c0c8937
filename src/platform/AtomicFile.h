// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#pragma once

#include <QByteArray>
#include <QString>

namespace tintora::platform {

/// Writes bytes to a temporary file beside path, syncs it and renames it over path. On
/// failure the old file is untouched, no temporary file stays behind, and reason says why. A
/// symbolic link at path stays a link: the file it points to is replaced, its temporary file
/// beside it. mode (permission bits) applies to the new file; -1 keeps an existing file's mode
/// and gives a new one 0666 less the umask.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* reason,
                           int mode = -1);

/// Moves the regular file from to the place to, byte for byte and with its mode, when nothing
/// is at to yet (a rename, or across file systems a safe copy and then the removal of from). A
/// symbolic link at from (a dotfile manager's) gives its file's content and mode, and stays as
/// it is. True when moved; false when there was nothing to move or something is at to already
/// (reason empty), or on failure (reason says why).
bool moveFileIfAbsent(const QString& from, const QString& to, QString* reason = nullptr);

} // namespace tintora::platform
