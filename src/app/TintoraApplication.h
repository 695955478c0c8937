// The application object: reports an error that escapes an event handler, and runs the program
// as the running copy (the window, the tray, the bus service and the single-instance socket).
#pragma once

#include <QApplication>
#include <QString>

namespace tintora::bus {
struct Command;
}

namespace tintora::app {

/// Shows message in a message box captioned with the program's title.
void showException(const QString& message);

/// An error that escapes an event handler is reported and the program goes on, as it does for
/// any failed user action; Qt itself would end the process.
class TintoraApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override;
};

/// Runs this start as the running copy, its single-instance socket at socketPath, with the
/// command it was given (a mode or preset to start with, or --show). Returns the exit status.
int runAsRunningCopy(TintoraApplication& app, const tintora::bus::Command& command,
                     const QString& socketPath);

} // namespace tintora::app
