// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#pragma once

#include <QByteArray>
#include <QString>

namespace tintora::platform {

/// Writes bytes to a temporary file beside path, syncs it and renames it over path. On
/// failure the old file is untouched, no temporary file stays behind, and reason says why.
bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* reason);

} // namespace tintora::platform
