// The autostart entry that starts the program with the desktop.
#include "Autostart.h"

#include "AtomicFile.h"
#include "Places.h"
#include "PrivateFolders.h"
#include "RegularFile.h"
#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

// Reading, writing and removing the entry all take the path from here, so they act on the same
// file.
QString autostartEntryPath()
{
    return configHomeDirectory() + QStringLiteral("/autostart/varnell-tintora.desktop");
}

// Scans the entry line by line and returns at the first key that switches it off. A file that
// exists without such a key counts as Enabled, even when it is empty or its Exec line names
// another program.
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
            // Each group header sets the flag anew, so a Hidden=true under another group, such as
            // an action's, does not count.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        // Splits at the first '=', so a value may hold more of them. A commented line
        // "#Hidden=true" gives the key "#Hidden", which matches nothing below.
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

// Works in two passes, first quoting the argument, then escaping the whole value. The path /opt/a
// b$ becomes "/opt/a b\$" with its quotes, then "/opt/a b\\$".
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
    // Has to run after the quoting, since the backslashes added there need doubling too: one
    // backslash in the path ends up as four.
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
    // Both places are filled by one arg() call, so a "%2" within the path stays as it is.
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("Unable to write %1: %2").arg(path, reason));
        return false;
    };
    // This turns away an empty path as well, so an empty exec below can only mean a line break.
    if (!QDir::isAbsolutePath(executablePath))
        return fail(QStringLiteral("the program path \"%1\" is not absolute").arg(executablePath));
    const QString exec = desktopExecQuote(executablePath);
    if (exec.isEmpty())
        return fail(QStringLiteral("the program path holds a line break"));

    // The folder must be there first, because the new entry is written to a temporary file beside
    // the old one.
    const QString folder = QFileInfo(path).absolutePath();
    QString why;
    if (!makePrivatePath(folder, &why))
        return fail(why);

    // The text replaces the whole file, so an earlier Hidden=true is gone and
    // autostartEntryState() reports Enabled again.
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
    // unlink() removes a symbolic link itself and leaves its target, whereas writing the entry
    // goes through the link.
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    setError(error, QStringLiteral("Unable to remove %1: %2").arg(path, errnoText(errno)));
    return false;
}

} // namespace tintora::platform
