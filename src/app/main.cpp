// Program entry: refuses to run twice or beside the calibration program, then runs the tray.
#include "Platform.h"
#include "ProcessHelpers.h"
#include "TTintoraForm.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr const char* ApplicationTitle = "Tintora";

void printUsage()
{
    std::printf("Usage: tintora [--help | --version]\n"
                "\n"
                "Keeps the colour appearance of a Varnell monitor constant while the room light\n"
                "changes. Started without arguments it runs in the system tray; a second start\n"
                "while it runs, or a start beside the calibration program, ends at once.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "  -V, --version  show the version and exit\n"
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
    if (argc > 1) {
        std::fprintf(stderr,
                     "tintora: unknown argument '%s'\n"
                     "The program takes no arguments besides --help and --version.\n",
                     argv[1]);
        return 2;
    }

    // A running copy (its window exists from construction on, shown or hidden) or the
    // calibration program ends this start silently.
    if (tintora::platform::topLevelWindowExists(QString::fromLatin1(TTintoraForm::Caption)))
        return 0;
    if (IsCalibrationProgramRunning() > 0)
        return 0;
    if (!tintora::platform::acquireSingleInstanceLock(lockName()))
        return 0;

    int qtArgc = 1;
    TintoraApplication app(qtArgc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(TINTORA_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Varnell"));
    QApplication::setDesktopFileName(QStringLiteral("tintora"));
    QApplication::setQuitOnLastWindowClosed(false);

    try {
        TTintoraForm form;
        QObject::connect(&form, &TTintoraForm::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        QApplication::exec();
    } catch (const std::exception& error) {
        showException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        showException(QString());
    }
    return 0;
}
