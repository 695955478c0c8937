// Folders only this user can write: the runtime folder of the lock and the socket, and the
// program's own folders, made 0700 whatever the umask.
#include "PrivateFolders.h"

#include "SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

namespace {

// Stand-ins for /run/user and the password database's home folder, for tests.
QString& runUserOverride()
{
    static QString base;
    return base;
}
QString& accountHomeOverride()
{
    static QString home;
    return home;
}

// The home folder the password database gives this user: unlike $HOME, the same in every
// session (su, sudo, a systemd unit, a login over SSH).
QString accountHome()
{
    if (!accountHomeOverride().isEmpty())
        return accountHomeOverride();
    const passwd* entry = ::getpwuid(::geteuid());
    if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
        return {};
    return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
}

// A group that holds this user alone: the user's primary group, named after the user, with no
// other members (the "user private group" of Debian and its kin).
bool isOwnPrivateGroup(gid_t gid)
{
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr || user->pw_gid != gid || user->pw_name == nullptr)
        return false;
    const std::string name = user->pw_name;
    const group* entry = ::getgrgid(gid);
    if (entry == nullptr || entry->gr_name == nullptr || name != entry->gr_name)
        return false;
    for (char** member = entry->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (name != *member)
            return false;
    return true;
}

// A folder nobody but this user can put anything into: ours, and not writable by others.
bool isPrivateFolder(const QString& path, QString* why)
{
    const int fd = openPrivateFolder(path, FolderAccess::MendGroupWrite, why);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

int openPrivateFolder(const QString& path, FolderAccess access, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        setError(why, code == ELOOP || code == ENOTDIR
                          ? QStringLiteral("%1 is not a folder").arg(path)
                          : QStringLiteral("%1: %2").arg(path, errnoText(code)));
        return -1;
    }
    struct stat st
    {
    };
    QString problem;
    const mode_t beyondOwner = access == FolderAccess::MakeOwnerOnly ? 077 : S_IWGRP;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        problem = QStringLiteral("%1 is not a folder").arg(path);
    else if (st.st_uid != ::geteuid())
        problem = QStringLiteral("%1 belongs to another user").arg(path);
    else if ((st.st_mode & S_IWOTH) != 0 ||
             ((st.st_mode & S_IWGRP) != 0 && !isOwnPrivateGroup(st.st_gid)))
        problem = QStringLiteral("%1 can be written by other users").arg(path);
    else if ((st.st_mode & beyondOwner) != 0 && ::fchmod(fd, 0700) != 0)
        problem = QStringLiteral("%1 is open to its group or others and cannot be made private: %2")
                      .arg(path, errnoText(errno));
    if (problem.isEmpty())
        return fd;
    ::close(fd);
    setError(why, problem);
    return -1;
}

bool makePrivatePath(const QString& path, QString* error)
{
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean)) {
        setError(error, QStringLiteral("%1 is not an absolute path").arg(path));
        return false;
    }
    // Each missing level is made 0700 (mkdir takes the umask away; chmod puts back what it
    // took, so that umask 002 and 077 give the same folder).
    QString sofar;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        sofar += QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(sofar);
        if (::mkdir(name.constData(), 0700) == 0) {
            ::chmod(name.constData(), 0700);
            continue;
        }
        const int code = errno;
        struct stat st
        {
        };
        if (code == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        setError(error, QStringLiteral("cannot create the folder %1: %2")
                            .arg(sofar, code == EEXIST ? QStringLiteral("a file is in the way")
                                                       : errnoText(code)));
        return false;
    }
    return true;
}

void testing::setAccountPlaces(const QString& runUserBase, const QString& home)
{
    runUserOverride() = runUserBase;
    accountHomeOverride() = home;
}

QString privateRuntimeDirectory(QString* error)
{
    // One place per user, whatever the session says: a copy started over SSH, under su or from
    // a systemd unit must find the desktop's copy.
    QString why;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime, &why))
        return QDir::cleanPath(runtime);

    const QString runUser =
        (runUserOverride().isEmpty() ? QStringLiteral("/run/user") : runUserOverride()) +
        QStringLiteral("/%1").arg(::geteuid());
    QString runUserWhy;
    if (isPrivateFolder(runUser, &runUserWhy))
        return runUser;

    return accountStateDirectory(error);
}

QString accountStateDirectory(QString* error)
{
    const QString home = accountHome();
    if (home.isEmpty()) {
        setError(error, QStringLiteral("this user has no home folder in the password database"));
        return {};
    }
    const QString folder = home + QStringLiteral("/.local/state/tintora");
    QString why;
    if (!makePrivatePath(folder, &why)) {
        setError(error, why);
        return {};
    }
    const int fd = openPrivateFolder(folder, FolderAccess::MakeOwnerOnly, &why);
    if (fd >= 0) {
        ::close(fd);
        return folder;
    }
    setError(error, why);
    return {};
}

} // namespace tintora::platform
