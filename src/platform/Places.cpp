// Where the program finds its folders: the base directories, the public share, the program
// folder, its data, its helper programs and the DDC/CI log.
#include "Places.h"

#include "PrivateFolders.h"
#include "RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstring>

namespace tintora::platform {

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
