// Reading a file that must be a regular file, without ever waiting on a FIFO or a device.
#include "RegularFile.h"

#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

FileRead readRegularFile(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* error)
{
    bytes->clear();
    // Non-blocking, so that a FIFO at the place cannot hold the program in open().
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        setError(error, errnoText(code));
        return code == ENOENT || code == ENOTDIR ? FileRead::Missing : FileRead::Unreadable;
    }
    const FileRead result = readRegularDescriptor(fd, maxBytes, bytes, error);
    ::close(fd);
    return result;
}

FileRead readRegularDescriptor(int fd, qint64 maxBytes, QByteArray* bytes, QString* error)
{
    bytes->clear();
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("not a regular file"));
        return FileRead::NotRegular;
    }
    bytes->resize(static_cast<qsizetype>(qMin<qint64>(maxBytes, st.st_size + 1)));
    qsizetype done = 0;
    while (done < bytes->size()) {
        const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            bytes->clear();
            setError(error, errnoText(code));
            return FileRead::Unreadable;
        }
        if (n == 0)
            break;
        done += n;
        // A file that grew since fstat: keep reading up to the bound.
        if (done == bytes->size() && done < maxBytes)
            bytes->resize(qMin<qint64>(maxBytes, done * 2));
    }
    bytes->resize(done);
    return FileRead::Read;
}

} // namespace tintora::platform
