// The application object and the running copy's composition.
#include "TintoraApplication.h"

#include "CallQueue.h"
#include "ExitSignals.h"
#include "FormControl.h"
#include "InstanceServer.h"
#include "ProgramNames.h"
#include "TTintoraForm.h"
#include "TintoraBus.h"
#include "TintoraCommands.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>

#include <cstdio>
#include <exception>

namespace tintora::app {

void showException(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(names::ApplicationTitle), message,
                    QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

bool TintoraApplication::notify(QObject* receiver, QEvent* event)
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

int runAsRunningCopy(TintoraApplication& app, const tintora::bus::Command& command,
                     const QString& socketPath)
{
    using tintora::bus::Command;
    QApplication::setApplicationName(QString::fromLatin1(names::ApplicationTitle));
    QApplication::setApplicationDisplayName(QString::fromLatin1(names::ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(TINTORA_VERSION));
    QApplication::setOrganizationName(QString::fromLatin1(names::OrganizationName));
    QApplication::setDesktopFileName(QString::fromLatin1(names::DesktopFileName));
    QApplication::setQuitOnLastWindowClosed(false);

    // Requests that come while the window is being made are answered once it is there.
    QPointer<TTintoraForm> shown;
    QPointer<tintora::core::CallQueue> calls;
    bool showPending = false;
    tintora::platform::InstanceServer requests;
    QObject::connect(&requests, &tintora::platform::InstanceServer::request,
                     [&](const QByteArray& line) {
                         if (line != "show")
                             return;
                         if (!shown || !calls) {
                             showPending = true;
                             return;
                         }
                         // One at a time with the calls over the bus, never inside a
                         // monitor command's pause.
                         calls->post(tintora::core::CallQueue::Show, [form = shown] {
                             if (form)
                                 form->showOnRequest();
                         });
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
        tintora::platform::ExitSignals sessionEnd; // logout, Ctrl+C, a closed terminal
        // A message box shown while the window is being made waits for nobody then.
        QObject::connect(&sessionEnd, &tintora::platform::ExitSignals::exitRequested, &app,
                         &TTintoraForm::closeModalDialogs);
        TTintoraForm form;
        form.endOn(sessionEnd);
        QObject::connect(&form, &TTintoraForm::finished, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        shown = &form;
        // In addition to the single-instance path: scripts, desktop actions and other programs
        // reach the running copy here.
        auto* service = new tintora::bus::Service(new tintora::ui::FormControl(&form));
        calls = service->calls();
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

} // namespace tintora::app
