// The program's message boxes: modal, captioned with the application title.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace tintora::ui {

/// A plain box with one OK button.
void showInformation(QWidget* parent, const QString& text);
/// An error box with one OK button.
void showError(QWidget* parent, const QString& text);
/// A question box without icon, Yes and Cancel; returns the button chosen.
QMessageBox::StandardButton askYesCancel(QWidget* parent, const QString& text);

} // namespace tintora::ui
