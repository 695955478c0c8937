// The updater's one question: a newer version exists, open the download page?
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QWidget;

namespace tintora::updater {

/// The download page: $TINTORA_UPDATE_BASE_URL when set, else the server the build was made
/// with, followed by the download page's path.
QUrl downloadPageUrl();

/// The question shown; foundVersion is the server's version number as the panel passed it,
/// left out of the text when it is not an eight-digit number.
QString promptText(const QString& foundVersion);

/**
 * Asks whether to open the download page and opens it through openUrl on Yes. When openUrl
 * fails the page's address is shown so that the user can open it by hand. Returns the exit
 * code of the program: 0 when the page was opened or the user declined, 1 when it failed.
 */
int runUpdaterPrompt(QWidget* parent, const QString& foundVersion,
                     const std::function<bool(const QUrl&)>& openUrl);

} // namespace tintora::updater
