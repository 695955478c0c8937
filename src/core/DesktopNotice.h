// A desktop notification with actions, through the freedesktop notification server.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

namespace tintora::core {

/**
 * Shows one notification at a time on org.freedesktop.Notifications, where a server is present,
 * and reports the action the user picks. Nothing is sent or listened to before the first show.
 */
class DesktopNotice : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotice(QDBusConnection bus, QObject* parent = nullptr);

    /// actions: pairs of a key and its caption, as the server takes them.
    void show(const QString& summary, const QString& body, const QStringList& actions);

signals:
    /// The user picked the action with this key.
    void actionInvoked(const QString& key);

private slots:
    void serverActionInvoked(uint id, const QString& key);
    void serverClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
    uint m_id = 0; ///< the notification out now; 0 when none
};

} // namespace tintora::core
