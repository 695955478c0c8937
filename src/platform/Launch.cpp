// Starting another program detached, only ever by its absolute path.
#include "Launch.h"

#include "SystemError.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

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

} // namespace tintora::platform
