// A desktop notification with actions, through the freedesktop notification server.
#include "DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tintora::core {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");

} // namespace

DesktopNotice::DesktopNotice(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(bus)
{
}

void DesktopNotice::show(const QString& summary, const QString& body, const QStringList& actions)
{
    if (!m_bus.isConnected())
        return;
    if (!m_listening) {
        // Before the notification goes out, so that a quick answer is not missed.
        m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this,
                      SLOT(serverActionInvoked(uint, QString)));
        m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                      SLOT(serverClosed(uint, uint)));
        m_listening = true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface,
                                                       QStringLiteral("Notify"));
    // The desktop entry lets the server show the program's name and icon and group its notices.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("com.varnell.Tintora")}};
    call << QStringLiteral("Tintora") << uint(m_id) << QStringLiteral("tintora") << summary << body
         << actions << hints << int(-1);
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        // No server: the program's own window says it all.
        const QDBusPendingReply<uint> reply = *pending;
        if (!reply.isError())
            m_id = reply.value();
    });
}

void DesktopNotice::serverActionInvoked(uint id, const QString& key)
{
    if (id != 0 && id == m_id)
        emit actionInvoked(key);
}

void DesktopNotice::serverClosed(uint id, uint)
{
    if (id == m_id)
        m_id = 0;
}

} // namespace tintora::core
