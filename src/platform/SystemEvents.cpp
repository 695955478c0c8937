// The desktop's signs that a monitor may have lost its settings: resume and display hot-plug.
#include "SystemEvents.h"

#include <QDBusConnection>
#include <QSocketNotifier>

#include <libudev.h>

namespace tintora::platform {

namespace {

const char* const LogindService = "org.freedesktop.login1";
const char* const LogindPath = "/org/freedesktop/login1";
const char* const LogindManager = "org.freedesktop.login1.Manager";

} // namespace

SystemEvents::SystemEvents(QObject* parent) : QObject(parent)
{
    // logind announces PrepareForSleep(true) before the computer sleeps and (false) once it
    // is awake again.
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        m_watchingResume =
            bus.connect(QString::fromLatin1(LogindService), QString::fromLatin1(LogindPath),
                        QString::fromLatin1(LogindManager), QStringLiteral("PrepareForSleep"), this,
                        SLOT(prepareForSleep(bool)));

    m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor &&
        (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "drm", nullptr) < 0 ||
         udev_monitor_enable_receiving(m_monitor) < 0)) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    if (m_monitor) {
        m_notifier =
            new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SystemEvents::readUdev);
    }
}

SystemEvents::~SystemEvents()
{
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void SystemEvents::prepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        emit resumed();
}

void SystemEvents::readUdev()
{
    // One event a read; the notifier fires again while more are queued.
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (!device)
        return;
    emit displaysChanged();
    udev_device_unref(device);
}

} // namespace tintora::platform
