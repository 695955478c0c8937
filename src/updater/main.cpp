// The updater's entry point: one question, then it ends; it downloads and runs nothing itself.
#include "TUpdaterPrompt.h"

#include <QApplication>
#include <QDesktopServices>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Updater"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tintora Updater"));
    const QStringList arguments = QApplication::arguments();
    const QString foundVersion = arguments.size() > 1 ? arguments.at(1) : QString();
    return tintora::updater::runUpdaterPrompt(
        nullptr, foundVersion, [](const QUrl& url) { return QDesktopServices::openUrl(url); });
}
