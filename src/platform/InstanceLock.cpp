// The per-user lock that keeps a second copy from starting, and the path of the running copy's
// socket beside it.
#include "InstanceLock.h"

#include "PrivateFolders.h"
#include "SystemError.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

namespace {

QString safeLockName(const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return safe;
}

} // namespace

InstanceLock acquireSingleInstanceLock(const QString& name, QString* error)
{
    // Kept open for the life of the process: closing the descriptor would drop the lock.
    static QHash<QString, int> held;
    if (held.contains(name))
        return InstanceLock::Acquired;

    QString why;
    const QString folder = privateRuntimeDirectory(&why);
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("Unable to make the lock that keeps a second copy from "
                                       "starting: %1")
                            .arg(reason));
        return InstanceLock::Failed;
    };
    if (folder.isEmpty())
        return fail(why);
    const QString path = folder + QLatin1Char('/') + safeLockName(name) + QStringLiteral(".lock");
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
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return InstanceLock::HeldByAnother;
        return fail(QStringLiteral("%1: %2").arg(path, errnoText(code)));
    }
    held.insert(name, fd);
    return InstanceLock::Acquired;
}

QString instanceSocketPath(const QString& name)
{
    const QString folder = privateRuntimeDirectory();
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + safeLockName(name) + QStringLiteral(".socket");
}

} // namespace tintora::platform
