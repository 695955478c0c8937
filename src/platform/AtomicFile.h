// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#pragma once

#include <QByteArray>
#include <QString>

namespace tintora::platform {

/// Writes bytes to a temporary file beside path, syncs it and renames it over path. On
/// failure the old file is untouched, no temporary file stays behind, and reason says why.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* reason);

/// Moves the regular file from to the place to, byte for byte, when nothing is at to yet (a
/// rename, or across file systems a safe copy and then the removal of from). True when moved;
/// false when there was nothing to move or something is at to already, or on failure (reason).
bool moveFileIfAbsent(const QString& from, const QString& to, QString* reason = nullptr);

} // namespace tintora::platform
