// The program's D-Bus interface: what it reports, and the changes it makes through the main
// window's own handlers.
#include "TintoraBus.h"

#include "CallQueue.h"
#include "Control.h"
#include "DesktopNightLight.h"
#include "LightEstimate.h"
#include "ModeWord.h"
#include "Presets.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QTimer>

#include <chrono>
#include <limits>

#include <dlfcn.h>

namespace tintora::bus {

namespace {

std::optional<StartChoice>& pendingChoice()
{
    static std::optional<StartChoice> choice;
    return choice;
}

// libdbus stops reading a connection while the messages it has handed over hold more than a
// bound (63 MiB), and reads on once they are freed. Qt frees them on the GUI thread, whose
// attempt to switch its bus thread's socket notifier back on fails ("Socket notifiers cannot
// be enabled or disabled from another thread"): one call with a large enough argument would
// leave the interface deaf until a restart. The bound goes beyond anything a session bus
// delivers (its own limit on one message is below 1 GB), so that reading never stops.
void keepReadingWhateverArrives(const QDBusConnection& bus)
{
    using SetMaxReceived = void (*)(void*, long);
    static const auto setMaxReceived = reinterpret_cast<SetMaxReceived>(
        dlsym(RTLD_DEFAULT, "dbus_connection_set_max_received_size"));
    constexpr long Unbounded = std::numeric_limits<long>::max();
    if (setMaxReceived != nullptr && bus.internalPointer() != nullptr)
        setMaxReceived(bus.internalPointer(), Unbounded);
}

qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A property whose value differs from the one announced last goes into changed, and its value
// is the one announced last from now on.
template <typename Value>
void takeChange(QVariantMap& changed, const char* name, const Value& now, Value& last)
{
    if (now == last)
        return;
    last = now;
    changed.insert(QString::fromLatin1(name), QVariant::fromValue(now));
}

} // namespace

QString modeName(int mode)
{
    const std::string_view name = modeword::modeName(mode);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

std::optional<int> modeFromName(const QString& text)
{
    // Folded as Qt folds case, so that every text Qt's own comparison took is taken.
    return modeword::modeFromName(text.toCaseFolded().toStdString());
}

QString presetName(int code)
{
    return QString::fromStdString(tintora::presetName(code));
}

std::optional<int> presetFromName(const QString& text)
{
    return tintora::presetFromName(text.toCaseFolded().toStdString());
}

QString acceptedModes()
{
    return QStringLiteral("auto, manual, disable");
}

QString acceptedPresets()
{
    QStringList names, codes;
    for (int code = 0; code <= 12; ++code) {
        if (isPresetCode(code)) {
            names << presetName(code);
            codes << QString::number(code);
        }
    }
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or the codes ") +
           codes.join(QStringLiteral(", "));
}

void setStartChoice(const StartChoice& choice)
{
    pendingChoice() = choice;
}

std::optional<std::int32_t> takeStartChoice(std::int32_t saved)
{
    std::optional<StartChoice> choice = std::exchange(pendingChoice(), std::nullopt);
    if (!choice)
        return std::nullopt;
    if (choice->preset)
        return modeword::manual(*choice->preset);
    if (choice->mode)
        return modeword::withMode(saved, *choice->mode);
    return std::nullopt;
}

QVariantMap displayEntry(unsigned index, const QString& name, const QString& serial,
                         const QString& connector, bool answering,
                         const std::optional<std::array<std::int32_t, 4>>& sensor,
                         const std::optional<std::array<std::uint16_t, 9>>& matrix,
                         const QDateTime& matrixWritten)
{
    QList<uint> counts;
    double lux = 0.0;
    double cct = 0.0;
    if (sensor) {
        for (std::int32_t count : *sensor)
            counts << static_cast<uint>(std::max<std::int32_t>(count, 0));
        const LightEstimate light = EstimateLight(sensor->data());
        lux = light.lux;
        cct = light.cct;
    }
    QList<ushort> values;
    if (matrix)
        for (std::uint16_t value : *matrix)
            values << value;
    return {
        {QStringLiteral("index"), QVariant::fromValue(uint(index))},
        {QStringLiteral("name"), name},
        {QStringLiteral("serial"), serial},
        {QStringLiteral("connector"), connector},
        {QStringLiteral("answering"), answering},
        {QStringLiteral("sensor"), QVariant::fromValue(counts)},
        {QStringLiteral("lux"), lux},
        {QStringLiteral("cct"), cct},
        {QStringLiteral("matrix"), QVariant::fromValue(values)},
        // Not one of the documented keys' meanings but the status command's: when that
        // matrix went out (ISO 8601 with the offset; empty before the first write).
        {QStringLiteral("matrixWritten"),
         matrixWritten.isValid()
             ? matrixWritten.toOffsetFromUtc(matrixWritten.offsetFromUtc()).toString(Qt::ISODate)
             : QString()}};
}

void addLastWrite(QVariantMap& entry, const QDateTime& written,
                  const std::optional<core::WriteReason>& reason, unsigned writesToday)
{
    const bool known = reason && written.isValid();
    entry.insert(QStringLiteral("lastWrite"),
                 QVariantMap{{QStringLiteral("time"),
                              known ? written.toOffsetFromUtc(written.offsetFromUtc())
                                          .toString(Qt::ISODate)
                                    : QString()},
                             {QStringLiteral("reason"), known ? reason->word() : QString()},
                             {QStringLiteral("detail"), known ? reason->detail() : QString()}});
    entry.insert(QStringLiteral("writesToday"), QVariant::fromValue(uint(writesToday)));
}

Service::Service(core::Control* control, QObject* parent)
    : QObject(parent ? parent : control), m_control(control)
{
    m_calls = new core::CallQueue(this);
    m_displaysTimer = new QTimer(this);
    m_displaysTimer->setSingleShot(true);
    m_displaysTimer->setTimerType(Qt::PreciseTimer);
    connect(m_displaysTimer, &QTimer::timeout, this, &Service::announceDisplays);

    m_lastMode = mode();
    m_lastPreset = preset();
    m_lastLinked = linked();
    m_lastDisplays = displays();
    m_lastNightLight = desktopNightLight();
    connect(control, &core::Control::modeChanged, this, &Service::modeMayHaveChanged);
    connect(control, &core::Control::linkedChanged, this, &Service::linkedMayHaveChanged);
    connect(control, &core::Control::displaysChanged, this, &Service::displaysChanged);
    connect(control, &core::Control::desktopNightLightChanged, this,
            &Service::nightLightMayHaveChanged);
}

Service::~Service()
{
    if (m_exported)
        QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(ObjectPath));
}

bool Service::start(QString* why)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = bus.lastError().message();
        if (why->isEmpty())
            *why = QStringLiteral("no session bus");
        return false;
    }
    keepReadingWhateverArrives(bus);
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), this,
                            QDBusConnection::ExportAllSlots |
                                QDBusConnection::ExportAllProperties)) {
        *why = QStringLiteral("the object path %1 is taken").arg(QString::fromLatin1(ObjectPath));
        return false;
    }
    m_exported = true;
    // In the queue for the name while another program holds it: the bus hands it over once
    // that program lets it go, and the object is there to answer from then on.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken =
        bus.interface()->registerService(QString::fromLatin1(ServiceName),
                                         QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceRegistered)
        return true;
    if (taken.isValid() && taken.value() == QDBusConnectionInterface::ServiceQueued) {
        *why = QStringLiteral("the name %1 is owned by another program; it is taken once that "
                              "program lets it go")
                   .arg(QString::fromLatin1(ServiceName));
        return false;
    }
    *why = taken.error().isValid() ? taken.error().message()
                                   : QStringLiteral("the name %1 is owned by another program")
                                         .arg(QString::fromLatin1(ServiceName));
    bus.unregisterObject(QString::fromLatin1(ObjectPath));
    m_exported = false;
    return false;
}

QString Service::mode() const
{
    return m_control ? modeName(modeword::mode(m_control->modeWord())) : QString();
}

QString Service::preset() const
{
    return m_control ? presetName(modeword::presetCode(m_control->modeWord())) : QString();
}

bool Service::linked() const
{
    return m_control && m_control->linked();
}

QList<QVariantMap> Service::displays() const
{
    QList<QVariantMap> list;
    if (!m_control)
        return list;
    for (const core::DisplayStatus& status : m_control->displays()) {
        QVariantMap entry =
            displayEntry(status.index, status.name, status.serial, status.connector,
                         status.answering, status.sensor, status.matrix, status.matrixWritten);
        addLastWrite(entry, status.matrixWritten, status.lastReason, status.writesToday);
        list << entry;
    }
    return list;
}

QVariantMap Service::desktopNightLight() const
{
    return m_control ? m_control->desktopNightLight() : core::NightLightState().toMap();
}

bool Service::refuse(const QString& message)
{
    sendErrorReply(QString::fromLatin1(InvalidArgumentError), message);
    return false;
}

bool Service::refuseLong(const QString& text, const char* what, const QString& accepted)
{
    if (text.size() <= MaxArgumentLength)
        return false;
    refuse(QStringLiteral("Unknown %1 (a text of %2 characters); the %1s are %3.")
               .arg(QString::fromLatin1(what))
               .arg(text.size())
               .arg(accepted));
    return true;
}

void Service::post(int kind, std::function<void()> run)
{
    const auto queueKind = static_cast<core::CallQueue::Kind>(kind);
    if (!calledFromDBus() || !message().isReplyRequired()) {
        m_calls->post(queueKind, std::move(run));
        return;
    }
    // The answer says the change was made: a script that waits for it (the commands do) goes
    // on once the monitors have it.
    setDelayedReply(true);
    m_calls->post(queueKind, std::move(run),
                  [bus = connection(), call = message()] { bus.send(call.createReply()); });
}

void Service::SetMode(const QString& text)
{
    choose(text, ModeChoice, &core::Control::chooseMode);
}

void Service::SetPreset(const QString& text)
{
    choose(text, PresetChoice, &core::Control::choosePreset);
}

void Service::choose(const QString& text, const NamedChoice& choice,
                     void (core::Control::*apply)(int value))
{
    if (refuseLong(text, choice.what, choice.accepted()))
        return;
    const std::optional<int> chosen = choice.fromName(text);
    if (!chosen) {
        refuse(QStringLiteral("Unknown %1 \"%2\"; the %1s are %3.")
                   .arg(QString::fromLatin1(choice.what), text.left(64), choice.accepted()));
        return;
    }
    postChange(core::CallQueue::Choice,
               [apply, value = *chosen](core::Control& control) { (control.*apply)(value); });
}

void Service::SetLinked(bool linked)
{
    postChange(core::CallQueue::Linked,
               [linked](core::Control& control) { control.setLinked(linked); });
}

void Service::SetPauseDesktopNightLight(bool pause)
{
    postChange(core::CallQueue::NightLight,
               [pause](core::Control& control) { control.setPauseDesktopNightLight(pause); });
}

void Service::postChange(int kind, std::function<void(core::Control&)> change)
{
    if (!m_control || m_control->ending())
        return;
    post(kind, [control = m_control, change = std::move(change)] {
        if (control && !control->ending())
            change(*control);
    });
}

void Service::ShowWindow()
{
    if (!m_control)
        return;
    post(core::CallQueue::Show, [control = m_control] {
        if (control)
            control->showWindow();
    });
}

void Service::Quit()
{
    // Answered at once, and carried out after the answer has gone out: Exit may end the
    // program at once. A choice sent before it is carried out first.
    if (m_control)
        QTimer::singleShot(0, this, [this] {
            m_calls->post(core::CallQueue::Quit, [control = m_control] {
                if (control && !control->ending())
                    control->quit();
            });
        });
}

void Service::announce(const QVariantMap& changed)
{
    if (!m_exported || changed.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(InterfaceName) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void Service::modeMayHaveChanged()
{
    QVariantMap changed;
    takeChange(changed, "Mode", mode(), m_lastMode);
    takeChange(changed, "Preset", preset(), m_lastPreset);
    announce(changed);
}

void Service::linkedMayHaveChanged()
{
    QVariantMap changed;
    takeChange(changed, "Linked", linked(), m_lastLinked);
    announce(changed);
}

void Service::nightLightMayHaveChanged()
{
    QVariantMap changed;
    takeChange(changed, "DesktopNightLight", desktopNightLight(), m_lastNightLight);
    announce(changed);
}

void Service::displaysChanged()
{
    // Readings come every few seconds per display and writes in bursts: one announcement a
    // second at most, carrying the latest state. The timer runs only while one is due.
    if (m_displaysTimer->isActive())
        return;
    const qint64 due =
        m_displaysAnnouncedAt == 0 ? 0 : m_displaysAnnouncedAt + DisplaysAnnounceMs - steadyMs();
    if (due <= 0)
        announceDisplays();
    else
        m_displaysTimer->start(static_cast<int>(due));
}

void Service::announceDisplays()
{
    QList<QVariantMap> now = displays();
    if (now == m_lastDisplays)
        return;
    m_lastDisplays = now;
    m_displaysAnnouncedAt = steadyMs();
    announce({{QStringLiteral("Displays"), QVariant::fromValue(now)}});
}

} // namespace tintora::bus
