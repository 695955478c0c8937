// The program's own state folder: checked once opened, every file reached relative to it.
#include "StateFolder.h"

#include "PrivateFolders.h"
#include "SystemError.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

namespace {

QByteArray nameBytes(const QString& name)
{
    return QFile::encodeName(name);
}

// write() may take only part of the bytes: if 4 of 10 go out, the next call starts at offset 4
// with 6 left. Empty bytes succeed without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 sets no errno, so EIO is put there for replace() to report.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

// Failure shows only in the members: m_fd stays -1, which every method that reaches into the
// folder tests first, and read(), replace() and renameToFree() then pass m_error on.
StateFolder::StateFolder(const QString& path, Open open) : m_path(path)
{
    struct stat st
    {
    };
    // Only ENOENT ends here, with m_error empty and m_refused false; any other lstat failure goes
    // on to openPrivateFolder().
    if (open == Open::ExistingOnly && ::lstat(nameBytes(path).constData(), &st) != 0 &&
        errno == ENOENT)
        return;
    if (open == Open::MakeMissing && !makePrivatePath(path, &m_error))
        return;
    m_fd = openPrivateFolder(path, FolderAccess::MakeOwnerOnly, &m_error);
    // A folder, or a link where it belongs, that is not this user's private folder; a file in
    // the way is only a folder not made.
    m_refused = m_fd < 0 && ::lstat(nameBytes(path).constData(), &st) == 0 &&
                (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
}

StateFolder::~StateFolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList StateFolder::names() const
{
    QStringList out;
    if (m_fd < 0)
        return out;
    // A fresh open of "." rather than a dup of m_fd: a dup would share its read position, so a
    // second listing would start where the first ended.
    const int fd = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    // fdopendir() takes over fd only when it succeeds, so after a failure fd is still ours to
    // close.
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return out;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            out << name;
    }
    ::closedir(dir);
    return out;
}

FileRead StateFolder::read(const QString& name, qint64 maxBytes, QByteArray* bytes,
                           QString* error) const
{
    bytes->clear();
    if (m_fd < 0) {
        setError(error, m_error);
        return FileRead::Unreadable;
    }
    // O_NOFOLLOW turns a link into ELOOP, and O_NONBLOCK keeps a FIFO without a writer from
    // blocking the open. The file type is checked afterwards, on the descriptor.
    const int fd = ::openat(m_fd, nameBytes(name).constData(),
                            O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) {
        const int code = errno;
        if (code == ELOOP) {
            setError(error, QStringLiteral("a symbolic link"));
            return FileRead::NotRegular;
        }
        setError(error, errnoText(code));
        return code == ENOENT ? FileRead::Missing : FileRead::Unreadable;
    }
    const FileRead result = readRegularDescriptor(fd, maxBytes, bytes, error);
    ::close(fd);
    return result;
}

bool StateFolder::replace(const QString& name, const QByteArray& bytes, QString* error) const
{
    if (m_fd < 0) {
        setError(error, m_error);
        return false;
    }
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    int fd = -1;
    // Only a name collision (EEXIST) earns another try, 100 at most; other errors end the loop
    // with errno intact for the message.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = nameBytes(name) + '.';
        // sizeof counts the closing NUL, 63 in all, and bounded() excludes its limit of 62, so the
        // index runs from 0 to 61.
        for (int i = 0; i < 6; ++i)
            temporary += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
        // O_EXCL: never an existing file, never through a link.
        fd = ::openat(m_fd, temporary.constData(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    // The data must be on disk before the rename, or a crash could leave name pointing at an
    // incomplete file.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved now because close() may overwrite errno.
    const int writeError = errno;
    // close() stands first so that it runs even after a failed write; its own failure also counts.
    if (::close(fd) != 0 || !written) {
        const int code = written ? errno : writeError;
        ::unlinkat(m_fd, temporary.constData(), 0);
        setError(error, errnoText(code));
        return false;
    }
    // A link at name is replaced by the file, not followed.
    if (::renameat(m_fd, temporary.constData(), m_fd, nameBytes(name).constData()) != 0) {
        // Kept before unlinkat() can change it.
        const int code = errno;
        ::unlinkat(m_fd, temporary.constData(), 0);
        setError(error, errnoText(code));
        return false;
    }
    ::fsync(m_fd);
    return true;
}

QString StateFolder::renameToFree(const QString& from, const QStringList& candidates,
                                  QString* error) const
{
    if (m_fd < 0) {
        setError(error, m_error);
        return {};
    }
    // No other user can write the folder, so a name found free stays free until the rename.
    for (const QString& candidate : candidates) {
        // exists() also says true when it cannot tell, so a doubtful name is passed over.
        if (exists(candidate))
            continue;
        if (::renameat(m_fd, nameBytes(from).constData(), m_fd, nameBytes(candidate).constData()) ==
            0) {
            ::fsync(m_fd);
            return candidate;
        }
        // A failed rename ends the search; later candidates are not tried.
        setError(error, errnoText(errno));
        return {};
    }
    setError(error, QStringLiteral("every name for it is taken"));
    return {};
}

bool StateFolder::remove(const QString& name) const
{
    // A name that is already missing gives false, and so does a folder, which unlinkat() without
    // AT_REMOVEDIR does not remove.
    return m_fd >= 0 && ::unlinkat(m_fd, nameBytes(name).constData(), 0) == 0;
}

void StateFolder::makeFilePrivate(const QString& name) const
{
    if (m_fd < 0)
        return;
    const int fd = ::openat(m_fd, nameBytes(name).constData(),
                            O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    // Checked and changed through one descriptor, so both concern the same file. Mode 0644 becomes
    // 0600 and 0755 becomes 0700, while 0600 is left alone.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::fchmod(fd, st.st_mode & 0700);
    ::close(fd);
}

bool StateFolder::exists(const QString& name) const
{
    struct stat st
    {
    };
    // Any error but ENOENT counts as present, so renameToFree() never takes a name it could not
    // check.
    return m_fd >= 0 &&
           (::fstatat(m_fd, nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT);
}

} // namespace tintora::platform
