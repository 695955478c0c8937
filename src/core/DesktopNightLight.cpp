// The desktop's own night light: followed on the session bus, and held off on request.
#include "DesktopNightLight.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <cstdio>

namespace tintora::core {

namespace {

const QString Properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString PropertiesChangedSignal = QStringLiteral("PropertiesChanged");

const QString GnomeService = QStringLiteral("org.gnome.SettingsDaemon.Color");
const QString GnomePath = QStringLiteral("/org/gnome/SettingsDaemon/Color");
const QString GnomeInterface = QStringLiteral("org.gnome.SettingsDaemon.Color");

const QString KdeService = QStringLiteral("org.kde.KWin");
// Plasma 6, then Plasma 5: the same members under another path and interface.
const QString Kde6Path = QStringLiteral("/org/kde/KWin/NightLight");
const QString Kde6Interface = QStringLiteral("org.kde.KWin.NightLight");
const QString Kde5Path = QStringLiteral("/ColorCorrect");
const QString Kde5Interface = QStringLiteral("org.kde.kwin.ColorCorrect");

// At exit the answers are waited for, but a desktop service that hangs must not hold the exit.
constexpr int ReleaseTimeoutMs = 1000;

// On with 4000 K counts as warming; on with 6500 K, the neutral value itself, does not, and off
// does not at any temperature.
bool warms(bool on, unsigned kelvin)
{
    // 0: the service does not say; on is all there is to go by.
    return on && (kelvin == 0 || kelvin < NeutralKelvin);
}

// A map nested in a D-Bus reply arrives as a QDBusArgument still to be demarshalled, and toMap()
// alone would give an empty map for it. A value that already holds a plain map takes the second
// way.
QVariantMap mapOf(const QVariant& value)
{
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

void say(const char* what, const QString& why)
{
    std::fprintf(stderr, "tintora: %s: %s\n", what, qPrintable(why));
}

} // namespace

QString NightLightState::desktopName() const
{
    switch (desktop) {
    case Desktop::Gnome:
        return QStringLiteral("gnome");
    case Desktop::Kde:
        return QStringLiteral("kde");
    case Desktop::None:
        break;
    }
    return {};
}

QVariantMap NightLightState::toMap() const
{
    // The keys and value types here are what fromMap reads back, so the two must change together.
    // The temperature goes as a uint, which D-Bus carries as type u.
    return {{QStringLiteral("desktop"), desktopName()},
            {QStringLiteral("active"), active},
            {QStringLiteral("temperature"), QVariant::fromValue(uint(temperature))},
            {QStringLiteral("paused"), paused}};
}

// A missing key reads as an invalid QVariant, so it gives 0 or false, and an unknown or empty
// desktop name gives None. An empty map therefore yields the default state.
NightLightState NightLightState::fromMap(const QVariantMap& map)
{
    NightLightState state;
    const QString desktop = map.value(QStringLiteral("desktop")).toString();
    state.desktop = desktop == QLatin1String("gnome") ? Desktop::Gnome
                    : desktop == QLatin1String("kde") ? Desktop::Kde
                                                      : Desktop::None;
    state.active = map.value(QStringLiteral("active")).toBool();
    state.temperature = map.value(QStringLiteral("temperature")).toUInt();
    state.paused = map.value(QStringLiteral("paused")).toBool();
    return state;
}

namespace {

// The names a desktop gives the night light's properties.
struct NightLightProperties
{
    NightLightState::Desktop desktop;
    const char* temperature;
    const char* paused;
    const char* on;
};

// Shared by both desktops, which differ only in the property names. A property that is absent from
// the map reads as 0 or false and is not an error.
NightLightState nightLightFrom(const QVariantMap& properties, const NightLightProperties& names)
{
    const auto value = [&properties](const char* name) {
        return properties.value(QLatin1String(name));
    };
    NightLightState state;
    state.desktop = names.desktop;
    state.temperature = value(names.temperature).toUInt();
    state.paused = value(names.paused).toBool();
    // Needs paused and temperature filled in first. Running at 4000 K gives active; the same with
    // paused set, or at 6500 K, gives inactive.
    state.active = !state.paused && warms(value(names.on).toBool(), state.temperature);
    return state;
}

} // namespace

NightLightState gnomeNightLight(const QVariantMap& properties)
{
    return nightLightFrom(properties, {NightLightState::Desktop::Gnome, "Temperature",
                                       "DisabledUntilTomorrow", "NightLightActive"});
}

NightLightState kdeNightLight(const QVariantMap& properties)
{
    // KWin's night light runs all day once it is on; by day it applies the neutral temperature.
    return nightLightFrom(properties, {NightLightState::Desktop::Kde, "currentTemperature",
                                       "inhibited", "running"});
}

// The watcher and the signal matches are set up before the first reads, so a change that happens
// while an answer is under way is still heard. The reads are asynchronous: the state stays at its
// default until an answer has come through the event loop.
DesktopNightLight::DesktopNightLight(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(bus)
{
    // Without a bus neither service is ever read, so the state stays None and the setters only
    // store their conditions.
    if (!m_bus.isConnected())
        return;
    m_watch = new QDBusServiceWatcher(this);
    m_watch->setConnection(m_bus);
    // Owner changes cover a service that comes, one that goes and one whose name passes straight
    // from one process to another.
    m_watch->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    m_watch->addWatchedService(GnomeService);
    m_watch->addWatchedService(KdeService);
    connect(m_watch, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString& service, const QString& oldOwner, const QString& newOwner) {
                const bool gnome = service == GnomeService;
                // When a name passes directly to a new owner both strings are set. The old owner's
                // state must be dropped first, since the other order would wipe what the new read
                // had begun.
                if (!oldOwner.isEmpty())
                    gnome ? gnomeGone() : kdeGone();
                if (!newOwner.isEmpty())
                    gnome ? gnomeAppeared() : kdeAppeared();
            });
    // Bound to the services' names: the bus delivers only what their owners send.
    m_bus.connect(GnomeService, GnomePath, Properties, PropertiesChangedSignal, this,
                  SLOT(gnomePropertiesChanged(QString, QVariantMap, QStringList)));
    // Which of KWin's objects exists is not known yet, so both paths are listened to; takeKde
    // later drops signals from the one not in use.
    m_bus.connect(KdeService, Kde6Path, Properties, PropertiesChangedSignal, this,
                  SLOT(kdePropertiesChanged(QString, QVariantMap, QStringList)));
    m_bus.connect(KdeService, Kde5Path, Properties, PropertiesChangedSignal, this,
                  SLOT(kde5PropertiesChanged(QString, QVariantMap, QStringList)));
    // Whatever is there now; a service that is not gives an error and is waited for.
    gnomeAppeared();
    kdeAppeared();
}

DesktopNightLight::~DesktopNightLight()
{
    // This may block for up to the release timeout per call, unless release() already ran, in
    // which case it returns at once.
    release();
}

void DesktopNightLight::gnomeAppeared()
{
    // Each read takes a new number, and an answer is used only if its number is still current. For
    // example, read 1 is sent, the service goes (2) and comes back (3): the late answer to read 1
    // is dropped.
    const int generation = ++m_gnomeGeneration;
    QDBusMessage call = QDBusMessage::createMethodCall(GnomeService, GnomePath, Properties,
                                                       QStringLiteral("GetAll"));
    call << GnomeInterface;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation] {
        pending->deleteLater();
        if (generation != m_gnomeGeneration)
            return;
        const QDBusMessage reply = pending->reply();
        // On an error m_gnome stays empty, which is how the rest of the class knows that GNOME's
        // service is not there.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        m_gnome = mapOf(reply.arguments().constFirst());
        // Forgetting the earlier activity makes reconsider() treat a Night Light that is already
        // on as one that just became active, so it can be held off. Both flags must be reset
        // before update(), which runs that check.
        m_gnomeWasActive = false;
        m_gnomeResumedByUser = false;
        update();
    });
}

void DesktopNightLight::gnomeGone()
{
    // Makes answers still under way from the old daemon, to a read or to a Set, count as stale.
    ++m_gnomeGeneration;
    m_gnome.reset();
    // A restarted daemon starts afresh: what this program set went with the old one.
    m_gnomeSetByUs = false;
    m_gnomeSetPending = false;
    update();
}

void DesktopNightLight::gnomePropertiesChanged(const QString& interface,
                                               const QVariantMap& changed,
                                               const QStringList& invalidated)
{
    if (interface != GnomeInterface)
        return;
    if (!m_gnome) {
        // Heard before the first answer (or from a daemon that came back): read it all.
        gnomeAppeared();
        return;
    }
    for (auto it = changed.begin(); it != changed.end(); ++it)
        m_gnome->insert(it.key(), it.value());
    // Invalidated names come without a value. Removing them keeps an outdated value from being
    // used; until a new one arrives they read as absent.
    for (const QString& name : invalidated)
        m_gnome->remove(name);
    update();
}

void DesktopNightLight::kdeAppeared()
{
    // Only the service's coming or going changes this number, so the Plasma 5 attempt that may
    // follow in readKde() belongs to the same generation.
    ++m_kdeGeneration;
    readKde(KdeObject::Plasma6);
}

// Tries one object and, when Plasma 6's answers with an error, calls itself once for Plasma 5's. A
// failure there ends the search, with m_kdeObject left at None until a signal or a new owner
// starts another read.
void DesktopNightLight::readKde(KdeObject object)
{
    const int generation = m_kdeGeneration;
    const bool six = object == KdeObject::Plasma6;
    QDBusMessage call = QDBusMessage::createMethodCall(KdeService, six ? Kde6Path : Kde5Path,
                                                       Properties, QStringLiteral("GetAll"));
    call << (six ? Kde6Interface : Kde5Interface);
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, pending, generation, object, six] {
                pending->deleteLater();
                if (generation != m_kdeGeneration)
                    return;
                const QDBusMessage reply = pending->reply();
                if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                    // No such object: Plasma 5's place, unless the service itself is missing.
                    if (six && reply.errorName() !=
                                   QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown"))
                        readKde(KdeObject::Plasma5);
                    return;
                }
                // Set together with the map: m_kdeObject tells which path and interface later
                // calls use and which signals may be merged into m_kde.
                m_kdeObject = object;
                m_kde = mapOf(reply.arguments().constFirst());
                update();
            });
}

void DesktopNightLight::kdeGone()
{
    ++m_kdeGeneration;
    m_kdeObject = KdeObject::None;
    m_kde.clear();
    // KWin drops the cookies of a process that goes; a new KWin knows none of the old ones.
    m_cookie.reset();
    m_inhibitPending = false;
    update();
}

void DesktopNightLight::kdePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                             const QStringList& invalidated)
{
    if (interface == Kde6Interface)
        takeKde(KdeObject::Plasma6, changed, invalidated);
}

void DesktopNightLight::kde5PropertiesChanged(const QString& interface,
                                              const QVariantMap& changed,
                                              const QStringList& invalidated)
{
    if (interface == Kde5Interface)
        takeKde(KdeObject::Plasma5, changed, invalidated);
}

void DesktopNightLight::takeKde(KdeObject object, const QVariantMap& changed,
                                const QStringList& invalidated)
{
    if (m_kdeObject == KdeObject::None) {
        // The object came after the service's name: read it all.
        readKde(object);
        return;
    }
    // Signals from the object that was not chosen are dropped, so the properties of the two are
    // not mixed in one map.
    if (object != m_kdeObject)
        return;
    for (auto it = changed.begin(); it != changed.end(); ++it)
        m_kde.insert(it.key(), it.value());
    for (const QString& name : invalidated)
        m_kde.remove(name);
    update();
}

void DesktopNightLight::update()
{
    // Stays at the default, Desktop::None, when neither service has answered.
    NightLightState now;
    // A desktop with both services is KDE with GNOME's daemon beside it: KWin owns the screen.
    if (m_kdeObject != KdeObject::None)
        now = kdeNightLight(m_kde);
    else if (m_gnome)
        now = gnomeNightLight(*m_gnome);
    const bool differs = !(now == m_state);
    // Stored before changed() is emitted, so a slot that calls state() sees the new value.
    // reconsider() runs even when the state is equal, because it also depends on things the state
    // leaves out, such as KWin's "enabled".
    m_state = now;
    reconsider();
    if (differs)
        emit changed();
}

void DesktopNightLight::setCorrecting(bool correcting)
{
    setCondition(m_correcting, correcting);
}

void DesktopNightLight::setPauseWanted(bool pause)
{
    setCondition(m_pauseWanted, pause);
}

// condition refers to the member itself, and it must be written before reconsider(), which reads
// it through pauseNow(). Setting the same value again does nothing, so it does not undo a resume
// by the user.
void DesktopNightLight::setCondition(bool& condition, bool now)
{
    if (now == condition)
        return;
    condition = now;
    // Chosen afresh: a resume by the user no longer holds the pause back.
    if (now)
        m_gnomeResumedByUser = false;
    reconsider();
}

// Brings what is held in line with what is wanted now. It runs after every change of state or
// condition, so each branch checks what is already held or asked for before it sends a call.
void DesktopNightLight::reconsider()
{
    const bool pause = pauseNow();

    if (m_kdeObject != KdeObject::None) {
        // A night light switched off in the desktop's settings is left alone.
        const bool enabled = m_kde.value(QStringLiteral("enabled"), true).toBool();
        if (pause && enabled && !m_cookie && !m_inhibitPending) {
            const bool six = m_kdeObject == KdeObject::Plasma6;
            const QDBusMessage call = QDBusMessage::createMethodCall(
                KdeService, six ? Kde6Path : Kde5Path, six ? Kde6Interface : Kde5Interface,
                QStringLiteral("inhibit"));
            // Set before the call goes out: updates that arrive before the answer would otherwise
            // each ask for another cookie, and only the last would be kept.
            m_inhibitPending = true;
            const int generation = m_kdeGeneration;
            auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
            connect(pending, &QDBusPendingCallWatcher::finished, this,
                    [this, pending, generation] {
                        pending->deleteLater();
                        // A stale answer must leave m_inhibitPending alone, since the flag may by
                        // now belong to a request to the new KWin.
                        if (generation != m_kdeGeneration)
                            return;
                        m_inhibitPending = false;
                        const QDBusPendingReply<uint> reply = *pending;
                        if (reply.isError()) {
                            // Not asked again until KWin comes back: no loop of refusals.
                            say("KWin refused to pause its night light", reply.error().message());
                            m_inhibitPending = true;
                            return;
                        }
                        // The pause may have been withdrawn while the answer was on its way. There
                        // was no cookie to give back then, so it is given back here.
                        m_cookie = reply.value();
                        if (!pauseNow())
                            uninhibit(m_released);
                    });
        } else if (!pause && m_cookie) {
            uninhibit(false);
        }
    }

    if (m_gnome) {
        const bool on = m_gnome->value(QStringLiteral("NightLightActive")).toBool();
        const bool disabled = m_gnome->value(QStringLiteral("DisabledUntilTomorrow")).toBool();
        // Only the step from off to on clears the user's resume. Further updates in the same
        // active period find m_gnomeWasActive true and leave it standing.
        if (on && !m_gnomeWasActive)
            m_gnomeResumedByUser = false;
        m_gnomeWasActive = on;
        // While this program's own Set is unanswered, the flag in the map may still be the old
        // one, so a false there says nothing about the user.
        if (!disabled && m_gnomeSetByUs && !m_gnomeSetPending) {
            // Cleared by someone else: the user resumed Night Light, or the night is over.
            m_gnomeSetByUs = false;
            // Still active with the flag cleared means that the user resumed it; no longer active
            // means that the night ended, and the next one may be held off again.
            m_gnomeResumedByUser = on;
        }
        if (pause && on && !disabled && !m_gnomeSetByUs && !m_gnomeResumedByUser &&
            !m_gnomeSetPending)
            setGnomeDisabled(true, false);
        else if (!pause && m_gnomeSetByUs && !m_gnomeSetPending)
            setGnomeDisabled(false, m_released);
    }
}

void DesktopNightLight::setGnomeDisabled(bool disabled, bool wait)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(GnomeService, GnomePath, Properties, QStringLiteral("Set"));
    // Properties.Set takes its value as a D-Bus variant, hence the QDBusVariant around the bool.
    call << GnomeInterface << QStringLiteral("DisabledUntilTomorrow")
         << QVariant::fromValue(QDBusVariant(disabled));
    // Given up before the call, so that the cleared flag is not taken for a resume by the user.
    // When setting, ownership is claimed only once the daemon has agreed.
    if (!disabled)
        m_gnomeSetByUs = false;
    // The waiting way does not rely on the event loop, which may no longer run at exit. The map is
    // changed only if the daemon answered in time.
    if (wait) {
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, ReleaseTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && m_gnome)
            m_gnome->insert(QStringLiteral("DisabledUntilTomorrow"), disabled);
        return;
    }
    m_gnomeSetPending = true;
    const int generation = m_gnomeGeneration;
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, pending, generation, disabled] {
                pending->deleteLater();
                if (generation != m_gnomeGeneration || !m_gnome)
                    return;
                m_gnomeSetPending = false;
                if (pending->isError()) {
                    say("GNOME refused to pause Night Light", pending->error().message());
                    // Not asked again before Night Light next becomes active.
                    m_gnomeResumedByUser = true;
                } else {
                    // The daemon's own signal may come after this answer.
                    m_gnome->insert(QStringLiteral("DisabledUntilTomorrow"), disabled);
                    m_gnomeSetByUs = disabled;
                }
                // Conditions may have changed while the Set was pending, and reconsider() held
                // back until now. If the pause was dropped meanwhile, this update sends the Set
                // that clears the flag.
                update();
            });
}

void DesktopNightLight::uninhibit(bool wait)
{
    if (!m_cookie)
        return;
    const bool six = m_kdeObject != KdeObject::Plasma5;
    QDBusMessage call = QDBusMessage::createMethodCall(
        KdeService, six ? Kde6Path : Kde5Path, six ? Kde6Interface : Kde5Interface,
        QStringLiteral("uninhibit"));
    call << QVariant::fromValue(uint(*m_cookie));
    // Dropped before the call and whatever its outcome, so one cookie is not given back twice.
    m_cookie.reset();
    if (wait)
        m_bus.call(call, QDBus::Block, ReleaseTimeoutMs);
    else
        m_bus.send(call);
}

void DesktopNightLight::release()
{
    if (m_released)
        return;
    // Must come first: from here pauseNow() is false, so nothing that runs later takes a new hold.
    m_released = true;
    uninhibit(true);
    // A Set still unanswered counts too, since the daemon may yet accept it. The clearing call
    // goes out after it on the same connection and so takes effect last.
    if (m_gnome && (m_gnomeSetByUs || m_gnomeSetPending))
        setGnomeDisabled(false, true);
    m_gnomeSetByUs = false;
}

} // namespace tintora::core
