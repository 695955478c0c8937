// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#include "AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <fcntl.h>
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

} // namespace tintora::platform
