// Desktop services on Linux: folders, the autostart entry, the single-instance lock, launching.
#include "Platform.h"

#include "AtomicFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tintora::platform {

namespace {

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

namespace {

// The base-directory rules: a relative value is invalid and must be ignored.
QString absoluteFromEnvironment(const char* variable, const QString& fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + fallback;
}

} // namespace

QString configHomeDirectory()
{
    return absoluteFromEnvironment("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString stateHomeDirectory()
{
    return absoluteFromEnvironment("XDG_STATE_HOME", QStringLiteral("/.local/state"));
}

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
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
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
            ::close(fd);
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
    ::close(fd);
    bytes->resize(done);
    return FileRead::Read;
}

QString publicShareDirectory()
{
    const QString home = QDir::homePath();
    const QString fallback = home + QStringLiteral("/Public");
    QByteArray bytes;
    if (readRegularFile(configHomeDirectory() + QStringLiteral("/user-dirs.dirs"), 64 * 1024,
                        &bytes) != FileRead::Read)
        return fallback;
    // Lines of the form XDG_PUBLICSHARE_DIR="$HOME/Public" or an absolute path; the last wins.
    QString found;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith(QLatin1String("XDG_PUBLICSHARE_DIR=")))
            continue;
        QString value = line.mid(int(std::strlen("XDG_PUBLICSHARE_DIR=")));
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (value == QLatin1String("$HOME") || value.startsWith(QLatin1String("$HOME/")))
            value = home + value.mid(5);
        found = QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
    }
    return found.isEmpty() ? fallback : found;
}

QString autostartEntryPath()
{
    return configHomeDirectory() + QStringLiteral("/autostart/varnell-tintora.desktop");
}

AutostartEntry autostartEntryState()
{
    QByteArray bytes;
    const FileRead read = readRegularFile(autostartEntryPath(), 64 * 1024, &bytes);
    if (read == FileRead::Missing)
        return AutostartEntry::Absent;
    if (read != FileRead::Read)
        return AutostartEntry::Enabled; // there, but not ours to judge
    bool inMainGroup = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype eq = line.indexOf('=');
        if (!inMainGroup || eq < 0)
            continue;
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return AutostartEntry::SwitchedOff;
    }
    return AutostartEntry::Enabled;
}

QString desktopExecQuote(const QString& executablePath)
{
    if (executablePath.contains(QLatin1Char('\n')) || executablePath.contains(QLatin1Char('\r')))
        return {};

    // Argument level: a path holding any reserved character goes in double quotes, inside
    // which the four characters the launcher would interpret get a backslash.
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : executablePath)
        needsQuotes = needsQuotes || reserved.contains(c);
    QString argument;
    if (needsQuotes) {
        argument += QLatin1Char('"');
        for (const QChar c : executablePath) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = executablePath;
    }

    // Then the value level: field codes begin with '%', and the string escapes of the key
    // file apply to the whole value, so every backslash is doubled once more.
    QString value;
    for (const QChar c : argument) {
        if (c == u'%')
            value += QStringLiteral("%%");
        else if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else
            value += c;
    }
    return value;
}

bool writeAutostartEntry(const QString& executablePath, QString* error)
{
    const QString path = autostartEntryPath();
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("Unable to write %1: %2").arg(path, reason));
        return false;
    };
    if (!QDir::isAbsolutePath(executablePath))
        return fail(QStringLiteral("the program path \"%1\" is not absolute").arg(executablePath));
    const QString exec = desktopExecQuote(executablePath);
    if (exec.isEmpty())
        return fail(QStringLiteral("the program path holds a line break"));

    const QString folder = QFileInfo(path).absolutePath();
    QString why;
    if (!makePrivatePath(folder, &why))
        return fail(why);

    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Varnell Tintora\n"
                                        "Comment=Keeps the monitor's colours steady as the room "
                                        "light changes\n"
                                        "Exec=%1\n"
                                        "Icon=tintora\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(exec);
    QString reason;
    if (!replaceFileAtomically(path, text.toUtf8(), &reason))
        return fail(reason);
    return true;
}

bool removeAutostartEntry(QString* error)
{
    const QString path = autostartEntryPath();
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    setError(error, QStringLiteral("Unable to remove %1: %2").arg(path, errnoText(errno)));
    return false;
}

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

// A folder nobody but this user can put anything into: ours, and not writable by others. A
// folder that only the user's own private group may write as well (made under umask 002) is
// mended to 0700 rather than refused.
bool isPrivateFolder(const QString& path, QString* why)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        *why = code == ELOOP || code == ENOTDIR
                   ? QStringLiteral("%1 is not a folder").arg(path)
                   : QStringLiteral("%1: %2").arg(path, errnoText(code));
        return false;
    }
    struct stat st
    {
    };
    bool good = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    if (!good)
        *why = QStringLiteral("%1 is not a folder").arg(path);
    else if (st.st_uid != ::geteuid()) {
        *why = QStringLiteral("%1 belongs to another user").arg(path);
        good = false;
    } else if ((st.st_mode & S_IWOTH) != 0 ||
               ((st.st_mode & S_IWGRP) != 0 && !isOwnPrivateGroup(st.st_gid))) {
        *why = QStringLiteral("%1 can be written by other users").arg(path);
        good = false;
    } else if ((st.st_mode & S_IWGRP) != 0 && ::fchmod(fd, 0700) != 0) {
        *why = QStringLiteral("%1 can be written by its group and cannot be made private: %2")
                   .arg(path, errnoText(errno));
        good = false;
    }
    ::close(fd);
    return good;
}

QString safeLockName(const QString& name)
{
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    return safe;
}

} // namespace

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

    const QString home = accountHome();
    if (home.isEmpty()) {
        setError(error, QStringLiteral("this user has no home folder in the password database"));
        return {};
    }
    const QString folder = home + QStringLiteral("/.local/state/tintora");
    if (!makePrivatePath(folder, &why)) {
        setError(error, why);
        return {};
    }
    if (isPrivateFolder(folder, &why))
        return folder;
    setError(error, why);
    return {};
}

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

bool sendToRunningInstance(const QString& socketPath, const QByteArray& request, QString* error)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty()) {
        setError(error, QStringLiteral("no place for its socket"));
        return false;
    }
    if (path.size() >= qsizetype(sizeof(address.sun_path))) {
        setError(error,
                 QStringLiteral("the path %1 is too long for a local socket").arg(socketPath));
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    // A copy that is busy starting takes the request from its backlog later; never wait long.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!sent)
        setError(error, QStringLiteral("%1: %2").arg(socketPath, errnoText(errno)));
    qsizetype done = 0;
    while (sent && done < request.size()) {
        const ssize_t n =
            ::send(fd, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            setError(error, QStringLiteral("%1: %2").arg(socketPath, errnoText(errno)));
        sent = n > 0;
        done += n > 0 ? n : 0;
    }
    ::close(fd);
    return sent;
}

bool launchDetached(const QString& absoluteProgram, const QStringList& arguments, QString* error)
{
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("Unable to start %1: %2").arg(absoluteProgram, reason));
        return false;
    };
    // Only a full path: a bare name would be looked up in PATH, which may hold anything.
    if (!QDir::isAbsolutePath(absoluteProgram))
        return fail(QStringLiteral("not an absolute path"));
    const QFileInfo info(absoluteProgram);
    if (!info.exists())
        return fail(QStringLiteral("no such file"));
    if (!info.isFile() || !info.isExecutable())
        return fail(QStringLiteral("not an executable file"));

    QProcess process;
    process.setProgram(absoluteProgram);
    process.setArguments(arguments);
    if (!process.startDetached())
        return fail(process.errorString());
    return true;
}

QString programDirectory()
{
    const QString overridden = qEnvironmentVariable("TINTORA_PROGRAM_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QDir(overridden).absolutePath());
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationDirPath();
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return exe.isEmpty() ? QDir::currentPath() : QFileInfo(exe).absolutePath();
}

namespace {

// A program folder (build/bin or a copy of it) holds everything; an installed program's folder
// holds no data and finds the rest through the relative path from bin to the installed place.
QString installedPlaceOr(const QString& relativeToProgram)
{
    const QString program = programDirectory();
    if (QFileInfo::exists(program + QStringLiteral("/Language.ini")))
        return program;
    const QString installed = QDir::cleanPath(program + QLatin1Char('/') + relativeToProgram);
    if (QFileInfo(installed).isDir())
        return installed;
    return program;
}

} // namespace

QString dataDirectory()
{
    return installedPlaceOr(QStringLiteral("../share/tintora"));
}

QString helperProgramDirectory()
{
    return installedPlaceOr(QStringLiteral(TINTORA_LIBEXEC_FROM_BIN));
}

QString ddcLogPath()
{
    const QString program = programDirectory();
    if (QFileInfo::exists(program + QStringLiteral("/Language.ini")) &&
        QFileInfo(program).isWritable())
        return QDir(program).filePath(QStringLiteral("IIC_Log.txt"));
    const QString dir = stateHomeDirectory() + QStringLiteral("/tintora");
    makePrivatePath(dir);
    return QDir(dir).filePath(QStringLiteral("IIC_Log.txt"));
}

} // namespace tintora::platform
