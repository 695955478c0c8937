// The running copy's ear for later starts: a local socket in the user's private folder that
// takes one short line per connection ("show"), with limits on whatever connects to it.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

class QSocketNotifier;
class QTimer;

namespace tintora::platform {

class InstanceServer : public QObject
{
    Q_OBJECT

public:
    /// What one local process may take from the running copy; tests shorten the times.
    struct Limits
    {
        int idleMs = 5000;      ///< a connection that brings no whole line in this time is closed
        int maxClients = 4;     ///< connections held at once; past it the oldest goes
        int maxLineBytes = 256; ///< a longer line closes its connection unread
        int retryMs = 500;      ///< pause after an accept that failed for want of descriptors
    };

    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    void setLimits(const Limits& limits) { m_limits = limits; }
    const Limits& limits() const { return m_limits; }

    /// Listens at path. A socket left there by a copy that ended is replaced; anything else at
    /// the place is left alone. False, with the reason in error, when it cannot listen.
    bool listen(const QString& path, QString* error = nullptr);
    bool isListening() const { return m_fd >= 0; }
    /// Connections open now.
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    /// Accepts that failed for want of descriptors so far.
    int acceptFailures() const { return m_acceptFailures; }

signals:
    /// One line a client sent, without its line end; the connection is closed after it.
    void request(const QByteArray& line);

private:
    struct Client;
    void acceptPending();
    void readFrom(int fd);
    void drop(int fd);

    Limits m_limits;
    QString m_path;
    int m_fd = -1;
    int m_acceptFailures = 0;
    unsigned long long m_accepted = 0;
    unsigned long m_inode = 0;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry = nullptr;
    std::map<int, std::unique_ptr<Client>> m_clients;
};

} // namespace tintora::platform
