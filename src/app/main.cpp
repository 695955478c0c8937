// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "InstanceServer.h"
#include "Platform.h"
#include "ProcessHelpers.h"
#include "TTintoraForm.h"
#include "TintoraBus.h"
#include "TintoraCommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* ApplicationTitle = "Tintora";

void printUsage(std::FILE* to)
{
    std::fprintf(
        to, "Usage: tintora [--help | --version | Qt options]\n"
            "       tintora --mode auto|manual|disable | --preset NAME|CODE | --show | --quit\n"
            "       tintora --status [--json]\n"
            "\n"
            "Keeps the colour appearance of a Varnell monitor constant while the room light\n"
            "changes. Started without arguments it runs in the system tray (without a tray\n"
            "its window stays on the task bar). A second start while it runs brings the\n"
            "running copy's window to the front and ends; a start beside the calibration\n"
            "program ends at once.\n"
            "\n"
            "  -h, --help       show this help and exit\n"
            "  -V, --version    show the version and exit\n"
            "\n"
            "Commands to the running copy (over the session bus, name com.varnell.Tintora):\n"
            "  --mode MODE      follow the room light (auto), keep the chosen preset (manual)\n"
            "                   or switch the correction off (disable); saved\n"
            "  --preset NAME    manual mode with a preset: A-1, D50-1, D65-1, A-64, D50-64,\n"
            "                   D65-64, A-350, D50-350, D65-350 (illuminant and lux), or its\n"
            "                   code 0-2, 5-7, 10-12; saved\n"
            "  --show           show the main window\n"
            "  --quit           end the running copy, as Exit in the tray menu does\n"
            "  --status         one line per corrected display: name, serial, mode, preset,\n"
            "                   lux, colour temperature, whether it answers, when its matrix\n"
            "                   was last written, and a line on the desktop's night light\n"
            "                   (GNOME, KDE) where there is one; with --json one JSON object\n"
            "                   for scripts\n"
            "With no running copy, --mode and --preset save the choice and start the program\n"
            "with it, --show starts it, and --quit and --status end with 1 and \"Tintora is not\n"
            "running\". Bad arguments end with 2.\n"
            "\n"
            "Qt's own options are accepted, for example -platform wayland, -style NAME or\n"
            "-session ID.\n"
            "\n"
            "Files:\n"
            "  $XDG_CONFIG_HOME/tintora/UserSettings.ini   settings (default ~/.config)\n"
            "  $XDG_CONFIG_HOME/autostart/varnell-tintora.desktop   start at login\n"
            "\n"
            "Environment:\n"
            "  TINTORA_DDC_BACKEND=sim   talk to simulated monitors instead of i2c-dev\n"
            "  TINTORA_SIM_DISPLAYS      names of the simulated monitors, ';'-separated\n"
            "  DBUS_SESSION_BUS_ADDRESS  the session bus of the interface and the commands\n"
            "\n"
            "Every Varnell monitor is corrected; with two or more, the Color Mode page's\n"
            "\"Same colour on every monitor\" (LinkDisplays in the settings) chooses one\n"
            "matrix for all (the default) or each monitor its own sensor.\n"            "The System page's \"Pause the desktop's night light while Tintora corrects the\n"
            "colours\" (PauseDesktopNightLight) holds GNOME's or KDE's night light off in\n"
            "auto and manual mode.\n"
            "\n"
            "Exit status: 0 success; 1 Tintora is not running (--quit, --status), it cannot be\n"
            "reached, or no lock against a second copy could be made; 2 bad arguments.\n");
}

// One copy per user: the monitor is one per machine, so the lock's name never depends on the
// display or the session a copy was started from.
constexpr char LockName[] = "tintora";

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

// A copy found starting (its lock taken, its window being built behind the greeting) is given
// this long to take its bus name.
constexpr int StartingCopyWaitMs = 20000;

// --status and --quit: exit 0 when done, 1 when no copy runs or it cannot be reached.
int runQuery(const tintora::bus::Command& command)
{
    using tintora::bus::Delivery;
    QString why;
    tintora::bus::Status status;
    const Delivery delivery = command.kind == tintora::bus::Command::Status
                                  ? tintora::bus::readStatus(&status, &why)
                                  : tintora::bus::send(command, &why);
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

void showException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), message,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The command-line options of Qt itself and of its X11 and Wayland platforms, which every Qt
// program accepts: those that take a value, and those that stand alone.
constexpr const char* QtValueOptions[] = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "geometry",
                                          "qwindowicon",
                                          "icon",
                                          "qwindowtitle",
                                          "title",
                                          "session",
                                          "style",
                                          "stylesheet",
                                          "display",
                                          "name",
                                          "dialogs",
                                          "visual",
                                          "ncols",
                                          "cmap",
                                          "im",
                                          "qmljsdebugger"};
constexpr const char* QtFlagOptions[] = {"reverse", "widgetcount", "nograb",     "dograb",
                                         "sync",    "noxim",       "testability"};

// The first argument that is not one of Qt's options, or null.
const char* firstUnknownArgument(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0')
            return arg;
        const char* name = arg + (arg[1] == '-' ? 2 : 1);
        const char* equals = std::strchr(name, '=');
        const std::size_t length = equals ? std::size_t(equals - name) : std::strlen(name);
        const auto is = [&](const char* option) {
            return std::strlen(option) == length && std::strncmp(option, name, length) == 0;
        };
        if (std::any_of(std::begin(QtFlagOptions), std::end(QtFlagOptions), is) && !equals)
            continue;
        if (!std::any_of(std::begin(QtValueOptions), std::end(QtValueOptions), is))
            return arg;
        if (!equals && ++i >= argc)
            return arg; // the value is missing
    }
    return nullptr;
}

// An error that escapes an event handler is reported and the program goes on, as it does for
// any failed user action; Qt itself would end the process.
class TintoraApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& error) {
            showException(QString::fromLocal8Bit(error.what()));
        } catch (...) {
            showException(QString());
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("tintora %s\n", TINTORA_VERSION);
            return 0;
        }
    }

    // Checked before Qt starts, which without a display would end the process first.
    tintora::bus::Command command;
    QString commandError;
    if (!tintora::bus::takeCommand(argc, argv, &command, &commandError)) {
        std::fprintf(stderr, "tintora: %s\n\n", qPrintable(commandError));
        printUsage(stderr);
        return 2;
    }
    if (const char* unknown = firstUnknownArgument(argc, argv)) {
        std::fprintf(stderr,
                     "tintora: unknown argument '%s'\n"
                     "The program takes no arguments besides --help, --version, the commands "
                     "below and Qt's own options.\n\n",
                     unknown);
        printUsage(stderr);
        return 2;
    }
    using tintora::bus::Command;
    // Asking needs no display: these run from a bare console as well.
    if (command.kind == Command::Status || command.kind == Command::Quit) {
        QCoreApplication app(argc, argv);
        return runQuery(command);
    }
    // The lock comes first: a second start from a terminal without a display reaches the
    // running copy before Qt would give up for want of a screen.
    const QString socketPath = tintora::platform::instanceSocketPath(QString::fromLatin1(LockName));
    QString lockError;
    const auto lock =
        tintora::platform::acquireSingleInstanceLock(QString::fromLatin1(LockName), &lockError);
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
    if (tintora::platform::topLevelWindowExists(QString::fromLatin1(TTintoraForm::Caption)) ||
        IsCalibrationProgramRunning() > 0)
        return 0;

    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(TINTORA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Varnell"));
    QApplication::setDesktopFileName(QStringLiteral("com.varnell.Tintora"));
    QApplication::setQuitOnLastWindowClosed(false);

    // Requests that come while the window is being made are answered once it is there.
    QPointer<TTintoraForm> shown;
    bool showPending = false;
    tintora::platform::InstanceServer requests;
    QObject::connect(&requests, &tintora::platform::InstanceServer::request,
                     [&](const QByteArray& line) {
                         if (line != "show")
                             return;
                         if (shown)
                             shown->showOnRequest();
                         else
                             showPending = true;
                     });
    QString listenError;
    if (socketPath.isEmpty() || !requests.listen(socketPath, &listenError))
        std::fprintf(stderr, "tintora: a second start cannot reach this copy: %s\n",
                     qPrintable(listenError));
    // This start is the running copy: a mode or preset it was given is taken by the panel as it
    // reads the settings, as if chosen before the last Exit.
    if (command.kind == Command::Mode)
        tintora::bus::setStartChoice({command.value, std::nullopt});
    else if (command.kind == Command::Preset)
        tintora::bus::setStartChoice({std::nullopt, command.value});
    try {
        TTintoraForm form;
        QObject::connect(&form, &TTintoraForm::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        shown = &form;
        // In addition to the single-instance path: scripts, desktop actions and other programs
        // reach the running copy here.
        auto* service = new tintora::bus::Service(&form);
        QString why;
        if (!service->start(&why))
            std::fprintf(stderr, "tintora: no D-Bus interface offered: %s\n", qPrintable(why));
        if (showPending || command.kind == Command::Show)
            form.showOnRequest();
        QApplication::exec();
    } catch (const std::exception& error) {
        showException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
