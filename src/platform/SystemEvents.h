// The desktop's signs that a monitor may have lost its settings: the computer resuming from
// suspend (logind on the system bus) and displays plugged in or out (udev, subsystem drm).
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tintora::platform {

class SystemEvents : public QObject
{
    Q_OBJECT

public:
    /// Where the events come from: the desktop (logind, udev and the simulated monitors'
    /// switch files), or nowhere, for a caller that emits the signals itself.
    enum class Sources
    {
        Desktop,
        None
    };
    explicit SystemEvents(QObject* parent = nullptr, Sources sources = Sources::Desktop);
    ~SystemEvents() override;

    /// Whether each source could be watched (no system bus, or no udev, is no error: the
    /// program then learns of a returning monitor from its transfers alone).
    bool watchingResume() const { return m_watchingResume; }
    bool watchingDisplays() const { return m_monitor != nullptr; }

signals:
    /// The computer has woken from suspend or hibernation.
    void resumed();
    /// A display connector changed: a monitor was plugged in or out, or switched on or off.
    /// With the simulated monitors (TINTORA_DDC_BACKEND=sim), the file of a display's own
    /// offline.N or moved.N fault appearing or going stands for that.
    void displaysChanged();

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    void readUdev();
    void watchSimulatedDisplays();
    void simulatedFolderChanged();

    bool m_watchingResume = false;
    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    // The simulated monitors' switch files and whether each existed when last looked at.
    QFileSystemWatcher* m_simWatcher = nullptr;
    QHash<QString, bool> m_simSwitches;
};

} // namespace tintora::platform
