// The two process helpers of the shell: the calibration program check and the program launcher.
#include "ProcessHelpers.h"

#include "Platform.h"

#include <QProcess>
#include <QStringList>

int IsCalibrationProgramRunning()
{
    return tintora::platform::topLevelWindowExists(QString::fromLatin1(CalibrationProgramTitle))
               ? 1
               : 0;
}

int LaunchExternalProgram(const QString& commandLine, QString* error)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        if (error)
            *error = QStringLiteral("No program to start.");
        return -1;
    }
    const QString program = words.takeFirst();
    // The platform layer refuses relative names, so nothing is ever found through PATH.
    return tintora::platform::launchDetached(program, words, error) ? 0 : -1;
}
