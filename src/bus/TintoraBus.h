// The program's D-Bus interface on the session bus, the names it goes by, and how the command
// line's words for modes and presets are read.
#pragma once

#include "ProgramNames.h"
#include "TintoraInterfaceXml.h"

#include <QDBusContext>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include "WriteReason.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

class QTimer;

namespace tintora::core {
class CallQueue;
class Control;
} // namespace tintora::core

namespace tintora::bus {

inline constexpr const char* ServiceName = names::BusServiceName;
inline constexpr const char* ObjectPath = names::BusObjectPath;
inline constexpr const char* InterfaceName = names::BusInterfaceName;
inline constexpr const char* InvalidArgumentError = names::BusInvalidArgumentError;
static_assert(std::string_view(names::BusInterfaceName) == TINTORA_BUS_INTERFACE,
              "the interface's name in com.varnell.Tintora1.xml and the program's names differ");

/// "auto", "manual" or "disable" for the colour mode of a mode word; empty for any other value.
QString modeName(int mode);
/// The colour mode a word names (auto, manual, disable; case ignored), or nothing.
std::optional<int> modeFromName(const QString& text);
/// "D65-350" for preset code 12 and so on; empty for a code that names no preset.
QString presetName(int code);
/// The preset code a name ("D65-350", case ignored) or a code ("12") names, or nothing.
std::optional<int> presetFromName(const QString& text);
/// The accepted values, for error messages and the usage text.
QString acceptedModes();
QString acceptedPresets();

/// What is chosen by name, over the bus and on the command line: a mode or a preset.
struct NamedChoice
{
    const char* what; ///< "mode", "preset", as the messages name it
    std::optional<int> (*fromName)(const QString& text);
    QString (*accepted)();
};
inline constexpr NamedChoice ModeChoice{"mode", modeFromName, acceptedModes};
inline constexpr NamedChoice PresetChoice{"preset", presetFromName, acceptedPresets};

/// A choice the command line made while no copy was running: taken by the panel as if it had
/// been saved before the last Exit (see TTintoraFrame::UpdateUserSettingsByPreviousSettings).
struct StartChoice
{
    std::optional<int> mode;   ///< a colour mode, the kept preset unchanged
    std::optional<int> preset; ///< manual mode with this preset code
};
void setStartChoice(const StartChoice& choice);
/// The mode word to start with in place of saved, or nothing when no choice is pending; a
/// choice is taken once.
std::optional<std::int32_t> takeStartChoice(std::int32_t saved);

/// One display's dictionary as the Displays property carries it.
QVariantMap displayEntry(unsigned index, const QString& name, const QString& serial,
                         const QString& connector, bool answering,
                         const std::optional<std::array<std::int32_t, 4>>& sensor,
                         const std::optional<std::array<std::uint16_t, 9>>& matrix,
                         const QDateTime& matrixWritten);

/// Adds the keys of the write reasons to a display's dictionary: lastWrite (a{sv}: time,
/// reason, detail; empty texts before the first write) and writesToday (u).
void addLastWrite(QVariantMap& entry, const QDateTime& written,
                  const std::optional<core::WriteReason>& reason, unsigned writesToday);

/// The object the running program exports at ObjectPath, over the program's control interface:
/// every change it makes goes through the handlers the window's own controls run.
class Service : public QObject, protected QDBusContext
{
    Q_OBJECT
    // The interface as com.varnell.Tintora1.xml defines it (the client is made from the same file).
    Q_CLASSINFO("D-Bus Interface", TINTORA_BUS_INTERFACE)
    Q_CLASSINFO("D-Bus Introspection", TINTORA_BUS_INTROSPECTION)
    Q_PROPERTY(QString Mode READ mode)
    Q_PROPERTY(QString Preset READ preset)
    Q_PROPERTY(bool Linked READ linked)
    Q_PROPERTY(QList<QVariantMap> Displays READ displays)
    Q_PROPERTY(QVariantMap DesktopNightLight READ desktopNightLight)

public:
    /// Displays changes are announced at most this often.
    static constexpr int DisplaysAnnounceMs = 1000;

    /// A child of control unless parent says otherwise.
    explicit Service(core::Control* control, QObject* parent = nullptr);
    ~Service() override;

    /// The longest text a method takes; anything longer is refused before it is looked at.
    static constexpr int MaxArgumentLength = 64;

    /// Exports the object and takes the bus name; false with the reason when either fails.
    bool start(QString* why);

    /// The queue every call from outside goes through, a second start's requests too.
    core::CallQueue* calls() const { return m_calls; }

    QString mode() const;
    QString preset() const;
    bool linked() const;
    QList<QVariantMap> displays() const;
    QVariantMap desktopNightLight() const;

public slots:
    void SetMode(const QString& mode);
    void SetPreset(const QString& name);
    void SetLinked(bool linked);
    void SetPauseDesktopNightLight(bool pause);
    void ShowWindow();
    void Quit();

private:
    void announce(const QVariantMap& changed);
    void modeMayHaveChanged();
    void linkedMayHaveChanged();
    void nightLightMayHaveChanged();
    void displaysChanged();
    void announceDisplays();
    bool refuse(const QString& message);
    /// Refuses text too long to be any value; true when it did.
    bool refuseLong(const QString& text, const char* what, const QString& accepted);
    /// SetMode and SetPreset: the value text names, passed to apply, or refused.
    void choose(const QString& text, const NamedChoice& choice,
                void (core::Control::*apply)(int value));
    /// Queues a call; a D-Bus caller gets its answer once it ran (or a newer one overtook it).
    void post(int kind, std::function<void()> run);
    /// Queues a change of the control; none once Exit has begun, when asked or when it runs.
    void postChange(int kind, std::function<void(core::Control&)> change);

    QPointer<core::Control> m_control;
    core::CallQueue* m_calls = nullptr;
    bool m_exported = false;
    QString m_lastMode;
    QString m_lastPreset;
    bool m_lastLinked = false;
    QList<QVariantMap> m_lastDisplays;
    QVariantMap m_lastNightLight;
    QTimer* m_displaysTimer = nullptr;
    qint64 m_displaysAnnouncedAt = 0; // steady milliseconds, 0 before the first
};

} // namespace tintora::bus
