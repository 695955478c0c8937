// Reading a file that must be a regular file.
#pragma once

#include <QByteArray>
#include <QString>

namespace tintora::platform {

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
/// The same for a descriptor open for reading (left open).
FileRead readRegularDescriptor(int fd, qint64 maxBytes, QByteArray* bytes,
                               QString* error = nullptr);

} // namespace tintora::platform
