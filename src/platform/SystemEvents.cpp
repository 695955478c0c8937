// The desktop's signs that a monitor may have lost its settings: resume and display hot-plug.
#include "SystemEvents.h"

#include "ddchelper_simfaults.h"

#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <libudev.h>

namespace tintora::platform {

namespace {

const char* const LogindService = "org.freedesktop.login1";
const char* const LogindPath = "/org/freedesktop/login1";
const char* const LogindManager = "org.freedesktop.login1.Manager";

} // namespace

SystemEvents::SystemEvents(QObject* parent, Sources sources) : QObject(parent)
{
    if (sources == Sources::None)
        return;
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
    watchSimulatedDisplays();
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

void SystemEvents::watchSimulatedDisplays()
{
    // A real monitor switched on or off, or plugged into another port, raises a uevent on its
    // connector. One simulated monitor is switched by the file of its offline.N fault and
    // re-plugged by that of its moved.N fault, so those files' folders are watched (inotify:
    // nothing is polled) and a file that appears or goes is that event. The faults on every
    // display at once (offline=, moved=) stand for a link that fails without a word, as some
    // docks do, and raise nothing.
    if (qgetenv("TINTORA_DDC_BACKEND") != "sim")
        return;
    QStringList folders;
    for (const ddchelper::SimFaultItem& item :
         ddchelper::simFaultItems(qgetenv("TINTORA_SIM_FAULTS").toStdString())) {
        if (!item.isDisplaySwitch())
            continue;
        const QFileInfo file(QString::fromLocal8Bit(item.value.c_str()));
        m_simSwitches.insert(file.absoluteFilePath(), file.exists());
        folders << file.absolutePath();
    }
    if (m_simSwitches.isEmpty())
        return;
    folders.removeDuplicates();
    m_simWatcher = new QFileSystemWatcher(this);
    m_simWatcher->addPaths(folders);
    connect(m_simWatcher, &QFileSystemWatcher::directoryChanged, this,
            &SystemEvents::simulatedFolderChanged);
}

void SystemEvents::simulatedFolderChanged()
{
    bool changed = false;
    for (auto it = m_simSwitches.begin(); it != m_simSwitches.end(); ++it) {
        const bool exists = QFileInfo::exists(it.key());
        if (exists != it.value()) {
            it.value() = exists;
            changed = true;
        }
    }
    if (changed)
        emit displaysChanged();
}

} // namespace tintora::platform
