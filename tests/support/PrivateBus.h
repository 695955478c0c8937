// A dbus-daemon of a test's own, listening in a folder of the test's, its address read back whole.
#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

namespace tintora::test {

class PrivateBus
{
public:
    enum class Kind
    {
        Session,
        System
    };

    PrivateBus() = default;
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus() { stop(); }

    /// Starts the daemon with its configuration in folder; eavesdrop lets a test watch every
    /// message (as a stand-in for a system service needs). False when it did not come up.
    bool start(const QString& folder, Kind kind = Kind::Session, bool eavesdrop = false)
    {
        const QString config = folder + "/bus.conf";
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        const QByteArray policy = eavesdrop ? "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                            : "<allow send_destination=\"*\"/>"
                                              "<allow receive_sender=\"*\"/><allow own=\"*\"/>";
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>" +
                   QByteArray(kind == Kind::Session ? "session" : "system") +
                   "</type><listen>unix:dir=" + QFile::encodeName(folder) +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">" + policy +
                   "</policy></busconfig>\n");
        file.close();
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(10000))
            return false;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !m_address.isEmpty();
    }

    QString address() const { return m_address; }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace tintora::test
