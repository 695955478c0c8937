// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "InstanceServer.h"
#include "Platform.h"
#include "ProcessHelpers.h"
#include "TTintoraForm.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* ApplicationTitle = "Tintora";

void printUsage()
{
    std::printf("Usage: tintora [--help | --version | Qt options]\n"
                "\n"
                "Keeps the colour appearance of a Varnell monitor constant while the room light\n"
                "changes. Started without arguments it runs in the system tray (without a tray\n"
                "its window stays on the task bar). A second start while it runs brings the\n"
                "running copy's window to the front and ends; a start beside the calibration\n"
                "program ends at once.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "  -V, --version  show the version and exit\n"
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
                "\n"
                "Every Varnell monitor is corrected; with two or more, the Color Mode page's\n"
                "\"Same colour on every monitor\" (LinkDisplays in the settings) chooses one\n"
                "matrix for all (the default) or each monitor its own sensor.\n");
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
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
            std::printf("tintora %s\n", TINTORA_VERSION);
            return 0;
        }
    }

    // Checked before Qt starts, which without a display would end the process first.
    if (const char* unknown = firstUnknownArgument(argc, argv)) {
        std::fprintf(stderr,
                     "tintora: unknown argument '%s'\n"
                     "The program takes no arguments besides --help, --version and Qt's own "
                     "options.\n",
                     unknown);
        return 2;
    }
    // The lock comes first: a second start from a terminal without a display reaches the
    // running copy before Qt would give up for want of a screen.
    const QString socketPath = tintora::platform::instanceSocketPath(QString::fromLatin1(LockName));
    QString lockError;
    const auto lock =
        tintora::platform::acquireSingleInstanceLock(QString::fromLatin1(LockName), &lockError);
    if (lock == tintora::platform::InstanceLock::HeldByAnother)
        return askRunningCopyToShow(socketPath);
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
    QApplication::setDesktopFileName(QStringLiteral("tintora"));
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
    try {
        TTintoraForm form;
        QObject::connect(&form, &TTintoraForm::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        shown = &form;
        if (showPending)
            form.showOnRequest();
        QApplication::exec();
    } catch (const std::exception& error) {
        showException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
