// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "Platform.h"
#include "ProcessHelpers.h"
#include "TTintoraForm.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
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
                "  TINTORA_SIM_DISPLAYS      names of the simulated monitors, ';'-separated\n");
}

// Only where windows cannot be looked up by title does the lock alone decide; under X11 it also
// closes the gap between two starts at the same moment, per display.
QString lockName()
{
    if (!tintora::platform::xServerAvailable())
        return QStringLiteral("tintora");
    QString display = qEnvironmentVariable("DISPLAY");
    display.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("tintora-x11-") + display;
}

void showException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(ApplicationTitle), message,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

constexpr char ShowRequest[] = "show\n";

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

// A second start asks the running copy to show its window, over a socket beside the lock in a
// folder only this user can write.
class InstanceServer
{
public:
    explicit InstanceServer(const QString& path)
    {
        if (path.isEmpty())
            return;
        // This copy holds the lock, so a socket file left at the place is a dead copy's.
        QLocalServer::removeServer(path);
        m_server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server.listen(path))
            std::fprintf(stderr, "tintora: a second start cannot reach this copy: %s\n",
                         qPrintable(m_server.errorString()));
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] { takeRequests(); });
    }

    /// From now on requests reach the window; those that came meanwhile too.
    void serve(TTintoraForm* form)
    {
        m_form = form;
        takeRequests();
    }

private:
    void takeRequests()
    {
        if (!m_form)
            return; // left in the backlog until the window is there
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto read = [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == ShowRequest && m_form)
                    m_form->showOnRequest();
                socket->disconnectFromServer();
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            read();
        }
    }

    QLocalServer m_server;
    QPointer<TTintoraForm> m_form;
};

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
    // Qt takes its own options (-platform, -style, -session, ...) out of the list.
    TintoraApplication app(argc, argv);

    // A running copy (its window exists from construction on, shown or hidden) or the
    // calibration program ends this start; a running copy is asked to show its window first.
    const QString lock = lockName();
    const QString socketPath = tintora::platform::instanceSocketPath(lock);
    if (tintora::platform::topLevelWindowExists(QString::fromLatin1(TTintoraForm::Caption))) {
        tintora::platform::sendToRunningInstance(socketPath, ShowRequest);
        return 0;
    }
    if (IsCalibrationProgramRunning() > 0)
        return 0;
    QString lockError;
    switch (tintora::platform::acquireSingleInstanceLock(lock, &lockError)) {
    case tintora::platform::InstanceLock::Acquired:
        break;
    case tintora::platform::InstanceLock::HeldByAnother:
        tintora::platform::sendToRunningInstance(socketPath, ShowRequest);
        return 0;
    case tintora::platform::InstanceLock::Failed:
        // Running anyway could put two copies on one monitor.
        std::fprintf(stderr, "tintora: %s\n", qPrintable(lockError));
        showException(lockError);
        return 1;
    }

    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(TINTORA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Varnell"));
    QApplication::setDesktopFileName(QStringLiteral("tintora"));
    QApplication::setQuitOnLastWindowClosed(false);

    InstanceServer requests(socketPath);
    try {
        TTintoraForm form;
        QObject::connect(&form, &TTintoraForm::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        requests.serve(&form);
        QApplication::exec();
    } catch (const std::exception& error) {
        showException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
