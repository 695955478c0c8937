// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "CommandLine.h"
#include "Platform.h"
#include "ProcessHelpers.h"
#include "ProgramNames.h"
#include "RunningCopy.h"
#include "TintoraApplication.h"
#include "TintoraCommands.h"

#include <QCoreApplication>
#include <QGuiApplication>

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
    QString lockError;
    const auto lock = tintora::platform::acquireSingleInstanceLock(lockName, &lockError);
    if (lock == tintora::platform::InstanceLock::HeldByAnother) {
        // Where that copy listens, whatever this start's environment says.
        const QString running = tintora::platform::runningInstanceSocketPath(lockName);
        if (command.kind == Command::None)
            return askRunningCopyToShow(running);
        QCoreApplication app(argc, argv);
        return sendToRunningCopy(command, running);
    }
    // Running anyway could put two copies on one monitor.
    if (lock == tintora::platform::InstanceLock::Failed) {
        std::fprintf(stderr, "tintora: %s\n", qPrintable(lockError));
        // A start with a screen says it in a message box too; one without ends here.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            return 1;
        TintoraApplication app(argc, argv);
        const QString platform = QGuiApplication::platformName();
        if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            showException(lockError);
        return 1;
    }

    // Qt takes its own options (-platform, -style, -session, ...) out of the list.
    TintoraApplication app(argc, argv);
    // A copy of another user on this display, or the calibration program, ends this start.
    if (tintora::platform::topLevelWindowExists(QString::fromLatin1(tintora::names::WindowCaption)) ||
        IsCalibrationProgramRunning() > 0)
        return 0;

    return runAsRunningCopy(app, command, tintora::platform::instanceSocketPath(lockName));
}
