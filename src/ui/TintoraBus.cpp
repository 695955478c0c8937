// The program's D-Bus interface: what it reports, and the changes it makes through the main
// window's own handlers.
#include "TintoraBus.h"

#include "CallQueue.h"
#include "DesktopNightLight.h"
#include "LightEstimate.h"
#include "ModeWord.h"
#include "Presets.h"
#include "TTintoraForm.h"
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>

#include <chrono>

namespace tintora::bus {

namespace {

// A mode's number is its index here, so the order is part of the interface. The bound 3 in
// modeName and modeFromName, and the list spelled out in acceptedModes, must change along with
// this table.
constexpr const char* ModeNames[3] = {"auto", "manual", "disable"};

// One slot for the whole process, created on first use, through which setStartChoice hands its
// value to takeStartChoice.
std::optional<StartChoice>& pendingChoice()
{
    static std::optional<StartChoice> choice;
    return choice;
}

// Taken from a clock that never goes backwards, so setting the system time cannot stretch or cut
// the wait in displaysChanged. Only differences between two results mean anything.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

QString modeName(int mode)
{
    return mode >= 0 && mode < 3 ? QString::fromLatin1(ModeNames[mode]) : QString();
}

std::optional<int> modeFromName(const QString& text)
{
    // The whole text must match apart from case: "AUTO" gives 0, while " auto" with a leading
    // space gives nothing.
    for (int mode = 0; mode < 3; ++mode)
        if (text.compare(QLatin1String(ModeNames[mode]), Qt::CaseInsensitive) == 0)
            return mode;
    return std::nullopt;
}

QString presetName(int code)
{
    // A code that is no preset must stop here, before the table lookups below. Its name is empty,
    // and the Preset property then reports that empty text.
    if (!isPresetCode(code))
        return {};
    const PresetValues preset = presetValues(code);
    return QStringLiteral("%1-%2")
        .arg(QString::fromLatin1(IlluminantNames[preset.illuminant]))
        .arg(PresetLux[preset.level]);
}

std::optional<int> presetFromName(const QString& text)
{
    for (int code = 0; code <= 12; ++code) {
        // Without this check a code that is no preset would match its own number, and its empty
        // name would match an empty argument.
        if (!isPresetCode(code))
            continue;
        // The number is compared as text: "7" can match code 7, but "07" and "+7" cannot.
        if (text == QString::number(code) ||
            text.compare(presetName(code), Qt::CaseInsensitive) == 0)
            return code;
    }
    return std::nullopt;
}

QString acceptedModes()
{
    return QStringLiteral("auto, manual, disable");
}

QString acceptedPresets()
{
    // Walks the same codes with the same check as presetFromName, so the message lists what that
    // function accepts. Keep the two loops in step.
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
    // A later call replaces the earlier choice as a whole; a mode and a preset from two calls are
    // not merged.
    pendingChoice() = choice;
}

std::optional<std::int32_t> takeStartChoice(std::int32_t saved)
{
    // Reading empties the slot, so a start choice takes effect once and a second call returns
    // nothing.
    std::optional<StartChoice> choice = std::exchange(pendingChoice(), std::nullopt);
    if (!choice)
        return std::nullopt;
    // A preset wins over a mode given with it, and the result is built without the saved word. A
    // mode alone is instead worked into the saved word.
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
    // Every key is present in the result whatever the display has delivered: without a sensor
    // reading the list stays empty and lux and cct stay 0.
    QList<uint> counts;
    double lux = 0.0;
    double cct = 0.0;
    if (sensor) {
        // A negative count becomes 0, because the cast alone would turn -1 into 4294967295. The
        // estimate below still gets the unclamped values.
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

Service::Service(TTintoraForm* form) : QObject(form), m_form(form)
{
    m_calls = new ui::CallQueue(this);
    m_displaysTimer = new QTimer(this);
    m_displaysTimer->setSingleShot(true);
    // Qt's default coarse timer may fire a few percent early, and announceDisplays does not check
    // the time again, so that would shorten the interval.
    m_displaysTimer->setTimerType(Qt::PreciseTimer);
    connect(m_displaysTimer, &QTimer::timeout, this, &Service::announceDisplays);

    TTintoraFrame* frame = form->TintoraFrame1;
    // The state at construction is the baseline for the comparisons in the change handlers. It is
    // read before the connections are made, and is itself not announced.
    m_lastMode = mode();
    m_lastPreset = preset();
    m_lastLinked = linked();
    m_lastDisplays = displays();
    m_lastNightLight = desktopNightLight();
    connect(frame, &TTintoraFrame::colorModeChanged, this, &Service::modeMayHaveChanged);
    // Connected after the panel's own handler: the state has followed the box by then.
    connect(frame->LinkDisplaysCheckBox, &QCheckBox::toggled, this, &Service::linkedMayHaveChanged);
    connect(frame, &TTintoraFrame::displayStatusChanged, this, &Service::displaysChanged);
    connect(frame->NightLight, &ui::DesktopNightLight::changed, this,
            &Service::nightLightMayHaveChanged);
}

Service::~Service()
{
    // Set only while start's registration stands, so a service that failed to start does not
    // unregister a path held by something else.
    if (m_exported)
        QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(ObjectPath));
}

// Returns false with the reason in why, which must not be null and is written only on failure. The
// object is registered before the name, so a client that sees the name appear finds the object in
// place.
bool Service::start(QString* why)
{
    // Qt must know how to marshal this list type before the Displays property can be read or sent.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        *why = bus.lastError().message();
        if (why->isEmpty())
            *why = QStringLiteral("no session bus");
        return false;
    }
    // Signals are not exported here; property changes go out through the message that announce
    // builds.
    if (!bus.registerObject(QString::fromLatin1(ObjectPath), this,
                            QDBusConnection::ExportAllSlots |
                                QDBusConnection::ExportAllProperties)) {
        *why = QStringLiteral("the object path %1 is taken").arg(QString::fromLatin1(ObjectPath));
        return false;
    }
    m_exported = true;
    if (!bus.registerService(QString::fromLatin1(ServiceName))) {
        // A name that is already taken need not leave an error on the connection, hence the second
        // text.
        const QDBusError error = bus.lastError();
        *why = error.isValid() ? error.message()
                               : QStringLiteral("the name %1 is owned by another program")
                                     .arg(QString::fromLatin1(ServiceName));
        // Takes back the first step, so that a failed start leaves no object on the bus and
        // announce stays silent.
        bus.unregisterObject(QString::fromLatin1(ObjectPath));
        m_exported = false;
        return false;
    }
    return true;
}

QString Service::mode() const
{
    // Mode and preset are both decoded from the panel's one colour mode word at each read; the
    // stored m_last values serve only to detect changes.
    return m_form ? modeName(modeword::mode(m_form->TintoraFrame1->CurrentColorMode)) : QString();
}

QString Service::preset() const
{
    return m_form ? presetName(modeword::presetCode(m_form->TintoraFrame1->CurrentColorMode))
                  : QString();
}

bool Service::linked() const
{
    return m_form && m_form->TintoraFrame1->LinkDisplays;
}

QList<QVariantMap> Service::displays() const
{
    QList<QVariantMap> list;
    if (!m_form)
        return list;
    for (const ui::DisplayStatus& status : m_form->TintoraFrame1->displayStatuses())
        list << displayEntry(status.index, status.name, status.serial, status.connector,
                             status.answering, status.sensor, status.matrix, status.matrixWritten);
    return list;
}

QVariantMap Service::desktopNightLight() const
{
    return m_form ? m_form->TintoraFrame1->NightLight->state().toMap()
                  : ui::NightLightState().toMap();
}

bool Service::refuse(const QString& message)
{
    // The error reply belongs to the D-Bus call being handled, so this must run inside the slot.
    // It does not end the slot: the caller has to return by itself.
    sendErrorReply(QString::fromLatin1(InvalidArgumentError), message);
    return false;
}

// Returns true when it has refused, the reverse of refuse. It runs before the text is parsed, and
// the message gives the length instead of the text, as in "Unknown mode (a text of 5000
// characters)".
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
    const auto queueKind = static_cast<ui::CallQueue::Kind>(kind);
    // Calls from inside the program and messages sent without wanting a reply are queued with no
    // answer attached.
    if (!calledFromDBus() || !message().isReplyRequired()) {
        m_calls->post(queueKind, std::move(run));
        return;
    }
    // The answer says the change was made: a script that waits for it (the commands do) goes
    // on once the monitors have it.
    setDelayedReply(true);
    // The call's connection and message are available only during the slot, so copies travel with
    // the queued answer.
    m_calls->post(queueKind, std::move(run),
                  [bus = connection(), call = message()] { bus.send(call.createReply()); });
}

void Service::SetMode(const QString& text)
{
    if (refuseLong(text, "mode", acceptedModes()))
        return;
    const std::optional<int> chosen = modeFromName(text);
    if (!chosen) {
        refuse(QStringLiteral("Unknown mode \"%1\"; the modes are %2.")
                   .arg(text.left(64), acceptedModes()));
        return;
    }
    // The argument checks come first, so a wrong name is refused even while the window is ending;
    // a valid one is then dropped without an error.
    if (!m_form || m_form->isEnding())
        return;
    // The queue may run this later, so the window's state is tested again at that moment.
    post(ui::CallQueue::Choice, [form = m_form, mode = *chosen] {
        if (form && !form->isEnding())
            form->chooseMode(mode);
    });
}

void Service::SetPreset(const QString& text)
{
    if (refuseLong(text, "preset", acceptedPresets()))
        return;
    const std::optional<int> chosen = presetFromName(text);
    if (!chosen) {
        refuse(QStringLiteral("Unknown preset \"%1\"; the presets are %2.")
                   .arg(text.left(64), acceptedPresets()));
        return;
    }
    if (!m_form || m_form->isEnding())
        return;
    // Queued under the same kind as SetMode, since both replace the same colour mode word.
    post(ui::CallQueue::Choice, [form = m_form, code = *chosen] {
        if (form && !form->isEnding())
            form->choosePreset(code);
    });
}

void Service::SetLinked(bool linked)
{
    if (!m_form || m_form->isEnding())
        return;
    // The check box's handler runs and saves, also while the box is hidden (one display).
    post(ui::CallQueue::Linked, [form = m_form, linked] {
        // Setting the box to the state it already has emits no toggled signal, so a repeated
        // request changes and announces nothing.
        if (form && !form->isEnding())
            form->TintoraFrame1->LinkDisplaysCheckBox->setChecked(linked);
    });
}

void Service::SetPauseDesktopNightLight(bool pause)
{
    if (!m_form || m_form->isEnding())
        return;
    // As the System page's check box: applied and saved.
    post(ui::CallQueue::NightLight, [form = m_form, pause] {
        if (form && !form->isEnding())
            form->TintoraFrame1->PauseDesktopNightLightCheckBox->setChecked(pause);
    });
}

void Service::ShowWindow()
{
    if (!m_form)
        return;
    post(ui::CallQueue::Show, [form = m_form] {
        if (form)
            form->showOnRequest();
    });
}

void Service::Quit()
{
    // Answered at once, and carried out after the answer has gone out: Exit may end the
    // program at once. A choice sent before it is carried out first.
    if (m_form)
        QTimer::singleShot(0, this, [this] {
            // Queued directly, not through post, which would look for a D-Bus call that is over by
            // the time the timer fires.
            m_calls->post(ui::CallQueue::Quit, [form = m_form] {
                if (form && !form->isEnding())
                    form->CloseMenuItemClick(form);
            });
        });
}

void Service::announce(const QVariantMap& changed)
{
    if (!m_exported || changed.isEmpty())
        return;
    // Qt does not send this standard signal for exported properties by itself. Its arguments are
    // the interface, the changed values and the names of invalidated properties, here an empty
    // list.
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(InterfaceName) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void Service::modeMayHaveChanged()
{
    QVariantMap changed;
    // Both properties come from one word, so a step that changes both goes out as one signal. The
    // assignment inside insert also moves the baseline, and an empty map makes announce do
    // nothing.
    const QString nowMode = mode();
    if (nowMode != m_lastMode)
        changed.insert(QStringLiteral("Mode"), m_lastMode = nowMode);
    const QString nowPreset = preset();
    if (nowPreset != m_lastPreset)
        changed.insert(QStringLiteral("Preset"), m_lastPreset = nowPreset);
    announce(changed);
}

void Service::linkedMayHaveChanged()
{
    const bool now = linked();
    if (now == m_lastLinked)
        return;
    m_lastLinked = now;
    announce({{QStringLiteral("Linked"), now}});
}

void Service::nightLightMayHaveChanged()
{
    const QVariantMap now = desktopNightLight();
    if (now == m_lastNightLight)
        return;
    m_lastNightLight = now;
    announce({{QStringLiteral("DesktopNightLight"), now}});
}

void Service::displaysChanged()
{
    // Readings come every few seconds per display and writes in bursts: one announcement a
    // second at most, carrying the latest state. The timer runs only while one is due.
    if (m_displaysTimer->isActive())
        return;
    // Zero means nothing has been announced yet, so the first change goes out at once. With an
    // interval of 1000, a last announcement at 50000 and a clock at 50300, the timer waits 700 ms.
    const qint64 due =
        m_displaysAnnouncedAt == 0 ? 0 : m_displaysAnnouncedAt + DisplaysAnnounceMs - steadyMs();
    if (due <= 0)
        announceDisplays();
    else
        m_displaysTimer->start(static_cast<int>(due));
}

void Service::announceDisplays()
{
    // Read afresh when the wait ends, so changes made meanwhile go out together, and one that was
    // undone sends nothing. In that case the time stamp stays as it was and the next real change
    // is not held back.
    QList<QVariantMap> now = displays();
    if (now == m_lastDisplays)
        return;
    m_lastDisplays = now;
    m_displaysAnnouncedAt = steadyMs();
    announce({{QStringLiteral("Displays"), QVariant::fromValue(now)}});
}

} // namespace tintora::bus
