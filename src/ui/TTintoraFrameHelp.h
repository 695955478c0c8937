// Where the help and update commands of the main panel reach outside the program.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;
class TMemo;

namespace tintora::ui {

/**
 * The outside world of HelpButtonClick and CheckForUpdateButtonClick. The defaults open the
 * desktop's viewer, start a program detached and end the program as the tray's Exit does; tests
 * replace them to see what would have been opened or started.
 */
struct HelpAndUpdateHooks
{
    std::function<bool(const QUrl& url)> openUrl;
    std::function<bool(const QString& absoluteProgram, const QStringList& arguments,
                       QString* error)>
        launch;
    /// Ends the program the panel lives in.
    std::function<void(QWidget* panel)> quitApplication;
    /// The whole update request, connection and redirects included, must end within this.
    int requestTimeoutMs = 10000;
};

/// The hooks in use; change them in place.
HelpAndUpdateHooks& helpAndUpdateHooks();
/// Puts the default hooks and time-out back.
void resetHelpAndUpdateHooks();

/// The program's own version, which the server's version is compared with.
inline constexpr int OwnVersionNumber = 20140915;
/// What a version field that is not a number counts as.
inline constexpr int UnreadableVersionNumber = 20120101;
/// The largest version file body that is read; a larger one counts as a failed connection.
inline constexpr qint64 MaxVersionFileBytes = 64 * 1024;
/// Redirects followed before the request gives up.
inline constexpr int MaxUpdateRedirects = 5;

/// The version file on the update server (tintora::updateBaseUrl).
QUrl versionFileUrl();
/// The version field of a version line (characters 35 to 42, counted from 1) as a number;
/// UnreadableVersionNumber when the field is empty or not a decimal number.
int versionOfLine(const QString& line);
/// Appends the body of the version file to the memo, one line a line (LF, CRLF or CR), below
/// what it holds.
void appendToLineBuffer(TMemo& memo, const QByteArray& body);
/// The version the memo's line buffer announces: the field of line 2, or of line 1 when line 2
/// is empty; nothing when both are empty.
std::optional<int> versionInLineBuffer(const TMemo& memo);

/// Ends a running update check at once, as if it had never been asked for: no answer is read
/// and no message shown. For Exit.
void cancelUpdateCheck();

/// The help document fileName inside the program's data folder. Empty, with *error set, when
/// fileName is not a plain file name (empty, ".", "..", or holding a separator).
QString helpDocumentPath(const QString& fileName, QString* error);
/// The updater: in the program folder, or in the installed private folder for helper programs.
QString updaterPath();

} // namespace tintora::ui
