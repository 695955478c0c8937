// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "CommandLine.h"
#include "Platform.h"
#include "ProcessHelpers.h"
#include "ProgramNames.h"
#include "RunningCopy.h"
#include "TintoraApplication.h"
#include "TintoraCommands.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>

using namespace tintora::app;

int main(int argc, char* argv[])
{
    tintora::bus::Command command;
    if (const std::optional<int> status = readCommandLine(argc, argv, &command))
        return *status;
    using tintora::bus::Command;
    // Asking needs no display: these run from a bare console as well.
    if (command.kind == Command::Status || command.kind == Command::Quit) {
        QCoreApplication app(argc, argv);
        return runQuery(command);
    }
    // The lock comes first: a second start from a terminal without a display reaches the
    // running copy before Qt would give up for want of a screen.
    const QString lockName = QString::fromLatin1(tintora::names::InstanceLockName);
    const QString socketPath = tintora::platform::instanceSocketPath(lockName);
    QString lockError;
    const auto lock = tintora::platform::acquireSingleInstanceLock(lockName, &lockError);
    if (lock == tintora::platform::InstanceLock::HeldByAnother) {
        if (command.kind == Command::None)
            return askRunningCopyToShow(socketPath);
        QCoreApplication app(argc, argv);
        return sendToRunningCopy(command, socketPath);
    }
    if (lock == tintora::platform::InstanceLock::Failed)
        std::fprintf(stderr, "tintora: %s\n", qPrintable(lockError));

    // Qt takes its own options (-platform, -style, -session, ...) out of the list.
    TintoraApplication app(argc, argv);

    // Running anyway could put two copies on one monitor.
    if (lock == tintora::platform::InstanceLock::Failed) {
        showException(lockError);
        return 1;
    }
    // A copy of another user on this display, or the calibration program, ends this start.
    const QString caption = QString::fromLatin1(tintora::names::WindowCaption);
    if (tintora::platform::topLevelWindowExists(caption) || IsCalibrationProgramRunning() > 0)
        return 0;

    return runAsRunningCopy(app, command, socketPath);
}
