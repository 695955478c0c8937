// What a second start asks of the running copy.
#include "RunningCopy.h"

#include "Platform.h"
#include "ProgramNames.h"
#include "TintoraCommands.h"

#include <cstdio>

namespace tintora::app {

// A second start asks the running copy to show its window. Where this start has no screen of
// its own (a terminal over SSH, a systemd unit) it says where the window went.
int askRunningCopyToShow(const QString& socketPath)
{
    QString why;
    if (!tintora::platform::sendToRunningInstance(socketPath, "show\n", &why)) {
        std::fprintf(stderr,
                     "tintora: Tintora is already running for this user, but it cannot be "
                     "reached: %s\n",
                     qPrintable(why));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        std::printf("tintora: Tintora is already running for this user; its window is shown "
                    "on the desktop it runs on.\n");
    return 0;
}

namespace {

// A copy found starting (its lock taken, its window being built behind the greeting) is given
// this long to take its bus name.
constexpr int StartingCopyWaitMs = 20000;

} // namespace

// --status and --quit: exit 0 when done, 1 when no copy runs or it cannot be reached.
int runQuery(const tintora::bus::Command& command)
{
    using tintora::bus::Delivery;
    QString why;
    tintora::bus::Status status;
    const auto deliver = [&] {
        return command.kind == tintora::bus::Command::Status
                   ? tintora::bus::readStatus(&status, &why)
                   : tintora::bus::send(command, &why);
    };
    Delivery delivery = deliver();
    // No name on the bus, but a copy listens on its socket: it is starting (its window is being
    // built behind the greeting) and takes its name shortly. Nothing is sent on the socket.
    if (delivery == Delivery::NotRunning &&
        tintora::platform::sendToRunningInstance(
            tintora::platform::instanceSocketPath(QString::fromLatin1(names::InstanceLockName)), {}) &&
        tintora::bus::waitForRunningCopy(StartingCopyWaitMs))
        delivery = deliver();
    switch (delivery) {
    case Delivery::Done:
        break;
    case Delivery::NotRunning:
        std::fprintf(stderr, "Tintora is not running\n");
        return 1;
    case Delivery::NoBus:
        std::fprintf(stderr, "tintora: no session bus, a running copy cannot be reached (%s)\n",
                     qPrintable(why));
        return 1;
    case Delivery::Failed:
        std::fprintf(stderr, "tintora: %s\n", qPrintable(why));
        return 1;
    }
    if (command.kind == tintora::bus::Command::Status) {
        const QByteArray out = command.json ? tintora::bus::statusJson(status)
                                            : tintora::bus::statusText(status).toUtf8();
        std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
    }
    return 0;
}

// --mode, --preset and --show while another copy holds the lock: sent over the bus, once the copy
// has taken its name (it may be starting just now). --show falls back to the single-instance
// socket, which needs no bus.
int sendToRunningCopy(const tintora::bus::Command& command, const QString& socketPath)
{
    using tintora::bus::Delivery;
    QString why;
    Delivery delivery = tintora::bus::send(command, &why);
    if (delivery == Delivery::NotRunning) {
        delivery = tintora::bus::waitForRunningCopy(StartingCopyWaitMs)
                       ? tintora::bus::send(command, &why)
                       : Delivery::Failed;
        if (delivery != Delivery::Done && why.isEmpty())
            why = QStringLiteral("it offers no D-Bus interface");
    }
    if (delivery == Delivery::Done)
        return 0;
    if (command.kind == tintora::bus::Command::Show)
        return askRunningCopyToShow(socketPath);
    if (delivery == Delivery::NoBus)
        why = QStringLiteral("no session bus (%1)").arg(why);
    std::fprintf(stderr, "tintora: the running copy cannot be reached: %s\n", qPrintable(why));
    return 1;
}

} // namespace tintora::app
