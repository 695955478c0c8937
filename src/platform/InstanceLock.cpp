// The per-user lock that keeps a second copy from starting, and the way to the socket of the copy
// that holds it.
#include "InstanceLock.h"

#include "PrivateFolders.h"
#include "SystemError.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

namespace {

// A slash would turn the name into a path through other folders. "a/b" becomes "a_b", so these two
// names share one lock file and one socket path.
QString safeLockName(const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return safe;
}

QString lockPath(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + safeLockName(name) + QStringLiteral(".lock");
}

// The first line of the lock file, when it is this user's regular file.
QString socketNamedIn(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st
    {
    };
    QByteArray text;
    // The checks look at the open descriptor, not the path, so the file that was checked is the
    // one that gets read.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && S_ISREG(st.st_mode)) {
        char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
        if (n > 0)
            text = QByteArray(buffer, n);
    }
    ::close(fd);
    // Without a line end the text counts as not yet written. A holder with no socket path writes a
    // bare '\n', so end is 0 and the result is empty too.
    const qsizetype end = text.indexOf('\n');
    return end > 0 ? QFile::decodeName(text.left(end)) : QString();
}

} // namespace

// The lock is the flock on the open descriptor, not the file's existence. The kernel drops it when
// the process ends, even in a crash, so a leftover file blocks nobody.
InstanceLock acquireSingleInstanceLock(const QString& name, QString* error)
{
    // Kept open for the life of the process: closing the descriptor would drop the lock.
    static QHash<QString, int> held;
    // Opening the file again would make a separate flock owner, and this process would then find
    // its own lock held by another.
    if (held.contains(name))
        return InstanceLock::Acquired;

    QString why;
    const QString folder = accountStateDirectory(&why);
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("Unable to make the lock that keeps a second copy from "
                                       "starting: %1")
                            .arg(reason));
        return InstanceLock::Failed;
    };
    if (folder.isEmpty())
        return fail(why);
    const QString path = lockPath(folder, name);
    // There is no O_TRUNC here: the lock is not yet ours, and emptying the file would wipe the
    // socket path a running holder wrote.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return fail(QStringLiteral("%1: %2").arg(path, errnoText(errno)));
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("%1 is not this user's file").arg(path));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return InstanceLock::HeldByAnother;
        return fail(QStringLiteral("%1: %2").arg(path, errnoText(code)));
    }
    // From here on the lock counts as acquired: failing to note the socket is only printed, and
    // later starts then fall back to their own instanceSocketPath.
    held.insert(name, fd);
    // A second start from any environment finds this copy's socket here.
    const QByteArray socket = QFile::encodeName(instanceSocketPath(name)) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, socket.constData(), size_t(socket.size()), 0) !=
                                       ssize_t(socket.size()))
        std::fprintf(stderr, "tintora: cannot note this copy's socket in %s: %s\n",
                     qPrintable(path), qPrintable(errnoText(errno)));
    return InstanceLock::Acquired;
}

// An empty result means there is no private folder; listen and sendToRunningInstance both refuse
// an empty path.
QString instanceSocketPath(const QString& name)
{
    const QString folder = privateRuntimeDirectory();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + safeLockName(name) + QStringLiteral(".socket");
}

// It does not test whether the lock is held, so it belongs after HeldByAnother. It blocks the
// caller for up to 100 tries of 20 ms, about 2 seconds, when the lock file is absent or names no
// socket.
QString runningInstanceSocketPath(const QString& name)
{
    const QString folder = accountStateDirectory();
    if (!folder.isEmpty()) {
        const QString path = lockPath(folder, name);
        // The holder writes it right after taking the lock.
        for (int wait = 0; wait < 100; ++wait) {
            const QString socket = socketNamedIn(path);
            if (!socket.isEmpty())
                return socket;
            ::usleep(20 * 1000);
        }
    }
    return instanceSocketPath(name);
}

} // namespace tintora::platform
