// The updater's one question: a newer version exists, open the download page?
#include "TUpdaterPrompt.h"

#include <QMessageBox>
#include <QRegularExpression>

#include "UpdateServer.h"

namespace tintora::updater {

QUrl downloadPageUrl()
{
    return QUrl(updateBaseUrl() + QStringLiteral(TINTORA_DOWNLOAD_PAGE_PATH));
}

QString promptText(const QString& foundVersion)
{
    // The version comes over the network by way of the panel: show it only when it is the
    // plain date number it should be.
    static const QRegularExpression date(QStringLiteral("^[0-9]{8}$"));
    const QString version = date.match(foundVersion).hasMatch()
                                ? QStringLiteral(" (version %1)").arg(foundVersion)
                                : QString();
    return QStringLiteral("A newer version of Tintora%1 is available.\n\n"
                          "Open the download page in the web browser?\n%2")
        .arg(version, downloadPageUrl().toDisplayString());
}

int runUpdaterPrompt(QWidget* parent, const QString& foundVersion,
                     const std::function<bool(const QUrl&)>& openUrl)
{
    QMessageBox ask(QMessageBox::Question, QStringLiteral("Tintora Updater"),
                    promptText(foundVersion), QMessageBox::Yes | QMessageBox::Cancel, parent);
    ask.setTextFormat(Qt::PlainText);
    ask.setDefaultButton(QMessageBox::Yes);
    if (ask.exec() != QMessageBox::Yes)
        return 0;
    const QUrl page = downloadPageUrl();
    if (openUrl(page))
        return 0;
    QMessageBox failed(QMessageBox::Warning, QStringLiteral("Tintora Updater"),
                       QStringLiteral("No web browser could be started. Please open %1 by hand.")
                           .arg(page.toDisplayString()),
                       QMessageBox::Ok, parent);
    failed.setTextFormat(Qt::PlainText);
    failed.setTextInteractionFlags(Qt::TextSelectableByMouse);
    failed.exec();
    return 1;
}

} // namespace tintora::updater
