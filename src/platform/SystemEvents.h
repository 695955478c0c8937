// The desktop's signs that a monitor may have lost its settings: the computer resuming from
// suspend (logind on the system bus) and displays plugged in or out (udev, subsystem drm).
#pragma once

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

namespace tintora::platform {

class SystemEvents : public QObject
{
    Q_OBJECT

public:
    explicit SystemEvents(QObject* parent = nullptr);
    ~SystemEvents() override;

    /// Whether each source could be watched (no system bus, or no udev, is no error: the
    /// program then learns of a returning monitor from its transfers alone).
    bool watchingResume() const { return m_watchingResume; }
    bool watchingDisplays() const { return m_monitor != nullptr; }

signals:
    /// The computer has woken from suspend or hibernation.
    void resumed();
    /// A display connector changed: a monitor was plugged in or out, or switched on or off.
    void displaysChanged();

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    void readUdev();

    bool m_watchingResume = false;
    struct udev* m_udev = nullptr;
    struct udev_monitor* m_monitor = nullptr;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tintora::platform
