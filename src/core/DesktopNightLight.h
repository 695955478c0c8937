// The desktop's own night light (GNOME's Night Light, KDE's Night Light or Night Color): whether
// it warms the screen now, and holding it off while this program corrects the colours.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

namespace tintora::core {

/// What the desktop's night light does now, as the D-Bus property and the status command give it.
struct NightLightState
{
    enum class Desktop
    {
        None,
        Gnome,
        Kde
    };
    Desktop desktop = Desktop::None;
    bool active = false;  ///< warms the screen now
    unsigned temperature = 0; ///< the kelvin it applies now; 0 when not known
    bool paused = false;  ///< held off (KDE: inhibited; GNOME: disabled until tomorrow)

    bool operator==(const NightLightState&) const = default;

    /// "gnome", "kde" or empty.
    QString desktopName() const;
    /// The a{sv} of the D-Bus property DesktopNightLight.
    QVariantMap toMap() const;
    static NightLightState fromMap(const QVariantMap& map);
};

/// Below this the night light counts as warming the screen: both desktops apply it when the
/// night light is at rest (daytime), and neither touches the colours then.
inline constexpr unsigned NeutralKelvin = 6500;

/// GNOME's properties (NightLightActive, Temperature, DisabledUntilTomorrow) as a state.
NightLightState gnomeNightLight(const QVariantMap& properties);
/// KWin's (running, inhibited, currentTemperature) as a state.
NightLightState kdeNightLight(const QVariantMap& properties);

/**
 * Follows the desktop's night light on the session bus through the services' own
 * PropertiesChanged signals, never by asking again and again; a service that comes later, goes
 * or is restarted is followed. While a pause is wanted and this program corrects the colours, it
 * holds KWin's night light off with an inhibit cookie (KWin gives the cookie back by itself when
 * this program's bus name goes), and sets GNOME's DisabledUntilTomorrow when Night Light becomes
 * active, setting it back only when it was the one that set it.
 */
class DesktopNightLight : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNightLight(QDBusConnection bus, QObject* parent = nullptr);
    ~DesktopNightLight() override;

    NightLightState state() const { return m_state; }

    /// The colours are corrected now (auto or manual mode).
    void setCorrecting(bool correcting);
    /// The user's choice: hold the desktop's night light off while the colours are corrected.
    void setPauseWanted(bool pause);
    bool pauseWanted() const { return m_pauseWanted; }

    /// Gives back what this program holds (the cookie, GNOME's flag), waiting a little for the
    /// answers: at exit. Nothing is held afterwards.
    void release();

signals:
    void changed();

private slots:
    void gnomePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated);
    void kdePropertiesChanged(const QString& interface, const QVariantMap& changed,
                              const QStringList& invalidated);
    void kde5PropertiesChanged(const QString& interface, const QVariantMap& changed,
                               const QStringList& invalidated);

private:
    enum class KdeObject
    {
        None,
        Plasma6,
        Plasma5
    };
    void gnomeAppeared();
    void gnomeGone();
    void kdeAppeared();
    void kdeGone();
    void readKde(KdeObject object);
    void takeKde(KdeObject object, const QVariantMap& changed, const QStringList& invalidated);
    void update();
    void reconsider();
    // One of the conditions of the pause (correcting, pause wanted) changed.
    void setCondition(bool& condition, bool now);
    bool pauseNow() const { return m_pauseWanted && m_correcting && !m_released; }
    void setGnomeDisabled(bool disabled, bool wait);
    void uninhibit(bool wait);

    QDBusConnection m_bus;
    NightLightState m_state;
    bool m_correcting = false;
    bool m_pauseWanted = false;
    bool m_released = false;

    QDBusServiceWatcher* m_watch = nullptr;
    // GNOME: the service's properties while it is there.
    std::optional<QVariantMap> m_gnome;
    int m_gnomeGeneration = 0;
    bool m_gnomeWasActive = false;
    // This program set DisabledUntilTomorrow and has not seen it cleared since.
    bool m_gnomeSetByUs = false;
    bool m_gnomeSetPending = false;
    // The user resumed Night Light that this program had held off: not held off again until
    // Night Light next becomes active or the pause is chosen afresh.
    bool m_gnomeResumedByUser = false;

    // KDE: the object found (Plasma 6 first) and its properties.
    KdeObject m_kdeObject = KdeObject::None;
    QVariantMap m_kde;
    int m_kdeGeneration = 0;
    std::optional<unsigned> m_cookie;
    bool m_inhibitPending = false;
};

} // namespace tintora::core
