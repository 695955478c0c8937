// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#include "AtomicFile.h"

#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

namespace {

// The rename is only durable once the folder's entry is on disk too.
void syncFolderOf(const QString& path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* reason)
{
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a buffered QSaveFile drops a short write at flush time and commits the
    // truncated file as if all went well (seen with Qt 6.4 when the disk fills up).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A short write leaves errno unset; the next call reports the cause (ENOSPC, EFBIG).
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            *reason = file.errorString();
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool moveFileIfAbsent(const QString& from, const QString& to, QString* reason)
{
    QString ignored;
    QString& why = reason != nullptr ? *reason : ignored;
    struct stat st
    {
    };
    const QByteArray target = QFile::encodeName(to);
    if (::lstat(target.constData(), &st) == 0 || errno != ENOENT)
        return false;
    const QByteArray source = QFile::encodeName(from);
    if (::lstat(source.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (::rename(source.constData(), target.constData()) == 0) {
        syncFolderOf(to);
        return true;
    }
    if (errno != EXDEV) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Another file system: copy safely, then remove the old file.
    constexpr qint64 Limit = 16 * 1024 * 1024;
    QByteArray bytes;
    if (readRegularFile(from, Limit + 1, &bytes, &why) != FileRead::Read)
        return false;
    if (bytes.size() > Limit) {
        why = QStringLiteral("the file is too large to move");
        return false;
    }
    if (!replaceFileAtomically(to, bytes, &why))
        return false;
    ::unlink(source.constData());
    return true;
}

} // namespace tintora::platform
