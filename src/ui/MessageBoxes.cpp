// The program's message boxes: modal, captioned with the application title.
#include "MessageBoxes.h"

#include <QApplication>

namespace tintora::ui {
namespace {

QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, QApplication::applicationDisplayName(), text, buttons, parent);
    // Texts may come from the language file or from a server: never interpret them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void showInformation(QWidget* parent, const QString& text)
{
    run(parent, QMessageBox::NoIcon, text, QMessageBox::Ok);
}

void showError(QWidget* parent, const QString& text)
{
    run(parent, QMessageBox::Critical, text, QMessageBox::Ok);
}

QMessageBox::StandardButton askYesCancel(QWidget* parent, const QString& text)
{
    return run(parent, QMessageBox::NoIcon, text, QMessageBox::Yes | QMessageBox::Cancel);
}

} // namespace tintora::ui
