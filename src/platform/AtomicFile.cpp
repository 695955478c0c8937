// Replacing a whole file so that a crash or a full disk leaves either the old or the new one.
#include "AtomicFile.h"

#include "RegularFile.h"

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

QFileDevice::Permissions permissionsOf(int mode)
{
    QFileDevice::Permissions permissions;
    const std::pair<int, QFileDevice::Permissions> bits[] = {
        {S_IRUSR, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {S_IWUSR, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {S_IXUSR, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {S_IRGRP, QFileDevice::ReadGroup},
        {S_IWGRP, QFileDevice::WriteGroup},
        {S_IXGRP, QFileDevice::ExeGroup},
        {S_IROTH, QFileDevice::ReadOther},
        {S_IWOTH, QFileDevice::WriteOther},
        {S_IXOTH, QFileDevice::ExeOther}};
    for (const auto& [bit, permission] : bits)
        if ((mode & bit) != 0)
            permissions |= permission;
    return permissions;
}

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& bytes, QString* reason, int mode)
{
    // QSaveFile follows a symbolic link at path to its file and writes beside that.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a buffered QSaveFile drops a short write at flush time and commits the
    // truncated file as if all went well (seen with Qt 6.4 when the disk fills up).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        *reason = file.errorString();
        return false;
    }
    // Set on the temporary file, so that the file never shows wider permissions than its own.
    if (mode >= 0 && !file.setPermissions(permissionsOf(mode))) {
        *reason = file.errorString();
        file.cancelWriting();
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
    why.clear();
    const QByteArray source = QFile::encodeName(from);
    struct stat st
    {
    };
    if (::lstat(source.constData(), &st) != 0)
        return false;
    const bool link = S_ISLNK(st.st_mode);
    // A link's own file: what the dotfile manager keeps, to be copied, never moved.
    if (link && ::stat(source.constData(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode))
        return false;
    const int mode = int(st.st_mode & 07777);
    const QByteArray target = QFile::encodeName(to);
    struct stat there
    {
    };
    if (::lstat(target.constData(), &there) == 0)
        return false;
    if (errno != ENOENT) {
        // The new place cannot be looked at: a file where its folder belongs, no permission.
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!link && ::rename(source.constData(), target.constData()) == 0) {
        syncFolderOf(to);
        return true;
    }
    if (!link && errno != EXDEV) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Another file system, or a link: copy safely, then remove the old file (not a link).
    constexpr qint64 Limit = 16 * 1024 * 1024;
    QByteArray bytes;
    if (readRegularFile(from, Limit + 1, &bytes, &why) != FileRead::Read)
        return false;
    if (bytes.size() > Limit) {
        why = QStringLiteral("the file is too large to move");
        return false;
    }
    if (!replaceFileAtomically(to, bytes, &why, mode))
        return false;
    if (!link)
        ::unlink(source.constData());
    return true;
}

} // namespace tintora::platform
