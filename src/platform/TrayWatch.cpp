// Which system tray the desktop offers right now, and when that changes.
#include "TrayWatch.h"

#include "Platform.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QTimer>

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
// How often the X server is asked whether a tray owns the selection: it sends no event to a
// client that has not selected the root window's structure events, and this one is cheap.
constexpr int XEmbedPollMs = 1000;
// The first look blocks start-up, so it must not wait long on a bus that does not answer.
constexpr int FirstLookTimeoutMs = 1000;

// How soon a watcher that gave no answer is asked again.
constexpr int RetryMs = 2000;

std::optional<TrayWatch::Kind> g_defaultKind;

// The watcher is there but did not answer in time.
bool noAnswer(const QDBusMessage& reply)
{
    return reply.type() == QDBusMessage::ErrorMessage &&
           (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout"));
}

QDBusMessage hostRegisteredQuery()
{
    QDBusMessage query = QDBusMessage::createMethodCall(
        WatcherService, WatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    query << WatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    return query;
}

bool hostRegisteredIn(const QDBusMessage& reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

TrayWatch::TrayWatch(QObject* parent) : QObject(parent), m_fixed(g_defaultKind)
{
    if (m_fixed)
        return;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto* serviceWatch = new QDBusServiceWatcher(
            WatcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(serviceWatch, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { lookAtBus(false); });
        // Only the watcher's own signals count: with the service named, the bus delivers
        // none that another client sends under the watcher's path.
        for (const char* signal :
             {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
            bus.connect(WatcherService, WatcherPath, WatcherInterface, QString::fromLatin1(signal),
                        this, SLOT(lookAgainAtBus()));
        lookAtBus(true);
    }

    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        m_xPoll = new QTimer(this);
        m_xPoll->setInterval(XEmbedPollMs);
        connect(m_xPoll, &QTimer::timeout, this, &TrayWatch::lookAtX);
        m_xPoll->start();
        m_xembedTray = tintora::platform::xembedTrayAvailable();
    }
}

void TrayWatch::lookAtBus(bool wait)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (wait) {
        const QDBusMessage reply =
            bus.call(hostRegisteredQuery(), QDBus::Block, FirstLookTimeoutMs);
        m_statusNotifierHost = hostRegisteredIn(reply);
        // A watcher too busy to answer in time is asked again without blocking: it announces
        // nothing more once its host is registered.
        if (noAnswer(reply))
            lookAtBus(false);
        return;
    }
    // One question at a time: a burst of signals while it is out gives one more, not one each.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(hostRegisteredQuery()), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        m_asking = false;
        const QDBusMessage reply = pending->reply();
        update(hostRegisteredIn(reply), m_xembedTray);
        if (m_askAgain) {
            m_askAgain = false;
            lookAtBus(false);
        } else if (noAnswer(reply)) {
            QTimer::singleShot(RetryMs, this, [this] { lookAtBus(false); });
        }
    });
}

void TrayWatch::lookAtX()
{
    update(m_statusNotifierHost, tintora::platform::xembedTrayAvailable());
}

void TrayWatch::update(bool statusNotifierHost, bool xembedTray)
{
    if (statusNotifierHost == m_statusNotifierHost && xembedTray == m_xembedTray)
        return;
    m_statusNotifierHost = statusNotifierHost;
    m_xembedTray = xembedTray;
    emit changed();
}

TrayWatch::Kind TrayWatch::preferred() const
{
    if (m_fixed)
        return *m_fixed;
    if (m_statusNotifierHost)
        return Kind::StatusNotifier;
    if (m_xembedTray)
        return Kind::XEmbed;
    return Kind::None;
}

bool TrayWatch::has(Kind kind) const
{
    if (m_fixed)
        return kind != Kind::None && kind == *m_fixed;
    switch (kind) {
    case Kind::StatusNotifier:
        return m_statusNotifierHost;
    case Kind::XEmbed:
        return m_xembedTray;
    case Kind::None:
        break;
    }
    return false;
}

void TrayWatch::setKindForTests(std::optional<Kind> kind)
{
    m_fixed = kind;
    emit changed();
}

void TrayWatch::setDefaultKindForTests(std::optional<Kind> kind)
{
    g_defaultKind = kind;
}
