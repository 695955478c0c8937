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
#include <sys/file.h>
#include <sys/stat.h>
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

QString publicShareDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PublicShareLocation);
    if (!dir.isEmpty())
        return dir;
    return QDir::homePath() + QStringLiteral("/Public");
}

QString autostartEntryPath()
{
    QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/autostart/varnell-tintora.desktop");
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
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create the folder %1").arg(folder));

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

bool acquireSingleInstanceLock(const QString& name)
{
    // Kept open for the life of the process: closing the descriptor would drop the lock.
    static QHash<QString, int> held;
    if (held.contains(name))
        return true;

    QString safeName = name;
    safeName.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString path;
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        path = runtime + QLatin1Char('/') + safeName + QStringLiteral(".lock");
    else
        path = QStringLiteral("/tmp/%1-%2.lock").arg(safeName).arg(::getuid());

    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true; // a lock that cannot be made is no sign of another copy
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || !S_ISREG(st.st_mode)) {
        // Someone else's file in a shared folder must not decide whether we may run.
        ::close(fd);
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        return code != EWOULDBLOCK;
    }
    held.insert(name, fd);
    return true;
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

} // namespace tintora::platform
