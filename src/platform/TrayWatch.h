// Which system tray the desktop offers right now, and when that changes.
#pragma once

#include <QObject>

#include <optional>

class QTimer;

/**
 * Watches for the two kinds of system tray: a StatusNotifierItem host on the session bus (KDE
 * Plasma, GNOME with its AppIndicator extension, most Wayland desktops) and an XEmbed tray on
 * the X server. Qt settles on a kind for good when the first tray icon is made, so the main
 * window makes its icon only once a tray is there.
 */
class TrayWatch : public QObject
{
    Q_OBJECT

public:
    enum class Kind
    {
        None,
        StatusNotifier,
        XEmbed
    };

    explicit TrayWatch(QObject* parent = nullptr);

    /// The kind a tray icon made now would use: the D-Bus tray when a host is registered, else
    /// the XEmbed tray under X11, else none.
    Kind preferred() const;
    /// Whether a tray of that kind is up.
    bool has(Kind kind) const;

    /// Tests: answer with kind instead of looking at the desktop (nullopt: look again). Every
    /// watch made afterwards, and this one, reports the change.
    void setKindForTests(std::optional<Kind> kind);
    static void setDefaultKindForTests(std::optional<Kind> kind);

signals:
    void changed();

private slots:
    void lookAgainAtBus() { lookAtBus(false); }

private:
    void lookAtBus(bool wait);
    void lookAtX();
    void update(bool statusNotifierHost, bool xembedTray);

    bool m_statusNotifierHost = false;
    bool m_xembedTray = false;
    bool m_asking = false;
    bool m_askAgain = false;
    std::optional<Kind> m_fixed;
    QTimer* m_xPoll = nullptr;
};
