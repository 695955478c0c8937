// The main panel's help command and its update check against the update server.
#include "TTintoraFrameHelp.h"

#include "IniFile.h"
#include "MessageBoxes.h"
#include "ModeWord.h"
#include "Platform.h"
#include "ProcessHelpers.h"
#include "SettingsKeys.h"
#include "TMemo.h"
#include "TTintoraForm.h"
#include "TTintoraFrame.h"
#include "UpdateServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace tintora::ui {
namespace {

const char* const VersionFilePath = "/images/download_area/VarnellTLX/UserSettings.ini";
const char* const AcceptHeader = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const UserAgentHeader = "Mozilla/3.0 (compatible; Indy Library)";

// One check at a time: the request waits in a nested event loop, where the tray menu and the
// panel's buttons stay usable.
bool g_updateCheckRunning = false;
// The running check's wait, and whether Exit has ended it.
QPointer<QEventLoop> g_updateWait;
bool g_updateCancelled = false;

// One command line for the launcher: every word quoted, a quote inside a word tripled.
QString commandLineOf(const QString& program, const QStringList& arguments)
{
    QStringList words;
    for (QString word : QStringList{program} + arguments)
        words << QLatin1Char('"') + word.replace(QLatin1String("\""), QLatin1String("\"\"\"")) +
                     QLatin1Char('"');
    return words.join(QLatin1Char(' '));
}

HelpAndUpdateHooks defaultHooks()
{
    HelpAndUpdateHooks hooks;
    hooks.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    hooks.launch = [](const QString& program, const QStringList& arguments, QString* error) {
        return LaunchExternalProgram(commandLineOf(program, arguments), error) == 0;
    };
    hooks.quitApplication = [](QWidget* panel) {
        // Posted, so that the click handler returns first. The main window's Exit lets a
        // running auto loop unwind before the application finishes.
        auto* form = panel ? qobject_cast<TTintoraForm*>(panel->window()) : nullptr;
        if (form) {
            QMetaObject::invokeMethod(
                form, [form] { form->CloseMenuItemClick(form); }, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        }
    };
    return hooks;
}

struct FetchResult
{
    bool completed = false;   // the server answered and the whole body was read
    bool interrupted = false; // the application is quitting; nobody waits for an answer
    int status = 0;
    QByteArray body;
};

QNetworkRequest versionFileRequest()
{
    QNetworkRequest request(versionFileUrl());
    request.setRawHeader("Accept", AcceptHeader);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(UserAgentHeader));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxUpdateRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return request;
}

// GETs the version file, waiting in a nested event loop for at most timeoutMs.
FetchResult fetchVersionFile(QNetworkAccessManager& http, int timeoutMs)
{
    FetchResult result;
    QNetworkReply* reply = http.get(versionFileRequest());
    bool tooLarge = false;
    bool timedOut = false;

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);

    auto take = [&] {
        // Never hold more than one byte past the limit, whatever the server sends.
        result.body += reply->read(MaxVersionFileBytes + 1 - result.body.size());
        if (result.body.size() > MaxVersionFileBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });

    timer.start(timeoutMs);
    g_updateCancelled = false;
    g_updateWait = &loop;
    if (!reply->isFinished())
        loop.exec();
    g_updateWait = nullptr;
    timer.stop();

    if (g_updateCancelled || !reply->isFinished()) {
        // The loop was left without an answer: the application is ending.
        result.interrupted = true;
        reply->disconnect();
        reply->abort();
    } else {
        if (!tooLarge && reply->error() == QNetworkReply::NoError)
            take();
        result.completed = !tooLarge && !timedOut && reply->error() == QNetworkReply::NoError;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    reply->disconnect();
    reply->deleteLater();
    if (!result.completed)
        result.body.clear();
    return result;
}

} // namespace

void cancelUpdateCheck()
{
    if (!g_updateWait)
        return;
    g_updateCancelled = true;
    g_updateWait->quit();
}

HelpAndUpdateHooks& helpAndUpdateHooks()
{
    static HelpAndUpdateHooks hooks = defaultHooks();
    return hooks;
}

void resetHelpAndUpdateHooks()
{
    helpAndUpdateHooks() = defaultHooks();
}

QUrl versionFileUrl()
{
    return QUrl(tintora::updateBaseUrl() + QLatin1String(VersionFilePath));
}

QString helpDocumentPath(const QString& fileName, QString* error)
{
    const bool plain = !fileName.isEmpty() && fileName != QLatin1String(".") &&
                       fileName != QLatin1String("..") && !fileName.contains(QLatin1Char('/')) &&
                       !fileName.contains(QLatin1Char('\\')) && !fileName.contains(QChar(u'\0'));
    if (!plain) {
        if (error)
            *error =
                QStringLiteral("The help file name \"%1\" is not a plain file name.").arg(fileName);
        return {};
    }
    return QDir(tintora::platform::dataDirectory()).filePath(QStringLiteral("Help/") + fileName);
}

QString updaterPath()
{
    return QDir(tintora::platform::helperProgramDirectory()).filePath(QStringLiteral("Updater"));
}

} // namespace tintora::ui

using namespace tintora::ui;

void TTintoraFrame::HelpButtonClick(QObject* /*sender*/)
{
    const QString name = TintoraTexts::HelpFileName();
    QString error;
    const QString path = helpDocumentPath(name, &error);
    if (path.isEmpty()) {
        showError(this, error);
        return;
    }
    if (!QFileInfo(path).isFile()) {
        showError(this, QStringLiteral("The help document %1 is missing.").arg(name));
        return;
    }
    if (!helpAndUpdateHooks().openUrl(QUrl::fromLocalFile(path)))
        showError(this, QStringLiteral("No program could open the help document %1.").arg(path));
}

void TTintoraFrame::CheckForUpdateButtonClick(QObject* /*sender*/)
{
    using namespace tintora::ui;
    if (g_updateCheckRunning)
        return;
    g_updateCheckRunning = true;
    QPointer<TTintoraFrame> self(this);

    if (!AutoUpdateIdHTTP)
        AutoUpdateIdHTTP = new QNetworkAccessManager(this);
    AutoUpdateIdHTTP->setProxy(QNetworkProxy::NoProxy);
    // The manager's own cookie jar keeps what the server sets, for its later requests.
    const FetchResult fetched =
        fetchVersionFile(*AutoUpdateIdHTTP, helpAndUpdateHooks().requestTimeoutMs);
    g_updateCheckRunning = false;
    if (fetched.interrupted || !self)
        return;

    if (fetched.completed)
        appendToLineBuffer(*InformationMemo, fetched.body);
    if (!fetched.completed || fetched.status != 200) {
        showInformation(this, TintoraTexts::MessageText(2));
        return;
    }

    const std::optional<int> announced = versionInLineBuffer(*InformationMemo);
    if (!announced) {
        showInformation(this, TintoraTexts::MessageText(2));
        return;
    }
    const int version = *announced;

    // A failed write is reported like every other settings write; the answer still follows.
    if (SettingsFile)
        saveSetting(tintora::settings::LastUpdateCheckTime, QDateTime::currentDateTime());
    if (!self)
        return;

    if (version <= OwnVersionNumber) {
        showInformation(this, TintoraTexts::MessageText(3));
        return;
    }
    if (askYesCancel(this, TintoraTexts::MessageText(5)) != QMessageBox::Yes || !self)
        return;

    const QString updater = updaterPath();
    QString error;
    if (!helpAndUpdateHooks().launch(updater, {QString::number(version)}, &error)) {
        // Keep running: ending here would leave the user with neither program.
        showError(this, QStringLiteral("The updater %1 could not be started: %2")
                            .arg(QDir::toNativeSeparators(updater), error));
        return;
    }
    // Like the tray's exit item: a running auto loop ends at its next turn.
    CurrentColorMode = tintora::modeword::Ending;
    helpAndUpdateHooks().quitApplication(this);
}
