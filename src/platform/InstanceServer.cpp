// The running copy's local socket for later starts, bounded in connections, time and bytes, and
// never given up when the process runs short of descriptors.
#include "InstanceServer.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tintora::platform {

struct InstanceServer::Client
{
    unsigned long long order = 0;
    QSocketNotifier* notifier = nullptr;
    QTimer* idle = nullptr;
    QByteArray line;
};

InstanceServer::InstanceServer(QObject* parent) : QObject(parent)
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] {
        if (m_notifier != nullptr)
            m_notifier->setEnabled(true);
        acceptPending();
    });
}

InstanceServer::~InstanceServer()
{
    while (!m_clients.empty())
        drop(m_clients.begin()->first);
    if (m_fd < 0)
        return;
    delete m_notifier;
    ::close(m_fd);
    // Only our own socket goes: a later copy may have put its own at the place meanwhile.
    struct stat st
    {
    };
    const QByteArray path = QFile::encodeName(m_path);
    if (::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == m_inode)
        ::unlink(path.constData());
}

bool InstanceServer::listen(const QString& path, QString* error)
{
    auto fail = [&](const QString& reason) {
        if (error != nullptr)
            *error = reason;
        return false;
    };
    if (m_fd >= 0)
        return fail(QStringLiteral("already listening"));
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.isEmpty() || name.size() >= qsizetype(sizeof(address.sun_path)))
        return fail(QStringLiteral("the path %1 is too long for a local socket (at most %2 "
                                   "bytes)")
                        .arg(path)
                        .arg(sizeof(address.sun_path) - 1));
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    // This copy holds the lock, so a socket at the place is a dead copy's; anything else is
    // the user's and stays.
    struct stat st
    {
    };
    if (::lstat(name.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("%1 is in the way (not a socket)").arg(path));
        ::unlink(name.constData());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        const int code = errno;
        ::close(fd);
        return fail(
            QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(code))));
    }
    ::chmod(name.constData(), 0600);
    if (::lstat(name.constData(), &st) == 0)
        m_inode = static_cast<unsigned long>(st.st_ino);
    m_fd = fd;
    m_path = path;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { acceptPending(); });
    return true;
}

void InstanceServer::acceptPending()
{
    while (m_fd >= 0 && !m_retry->isActive()) {
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int code = errno;
            if (code == EINTR || code == ECONNABORTED)
                continue;
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
                // Out of descriptors: the caller waits in the backlog, and listening goes on.
                ++m_acceptFailures;
                m_retry->start(m_limits.retryMs);
                m_notifier->setEnabled(false);
            }
            return;
        }
        auto client = std::make_unique<Client>();
        client->order = ++m_accepted;
        client->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(client->notifier, &QSocketNotifier::activated, this, [this, fd] { readFrom(fd); });
        client->idle = new QTimer(this);
        client->idle->setSingleShot(true);
        connect(client->idle, &QTimer::timeout, this, [this, fd] { drop(fd); });
        client->idle->start(m_limits.idleMs);
        m_clients.emplace(fd, std::move(client));
        // A second start has sent its line by now: served at once, whatever else is connected.
        readFrom(fd);
        // Past the handful, the connection that has waited longest without a line goes.
        while (clientCount() > m_limits.maxClients) {
            auto oldest = m_clients.begin();
            for (auto it = m_clients.begin(); it != m_clients.end(); ++it)
                if (it->second->order < oldest->second->order)
                    oldest = it;
            drop(oldest->first);
        }
    }
}

void InstanceServer::readFrom(int fd)
{
    const auto found = m_clients.find(fd);
    if (found == m_clients.end())
        return;
    QByteArray& line = found->second->line;
    // Never more than one line's worth: a client that sends without end cannot grow the copy.
    char buffer[512];
    const qsizetype room = qMin<qsizetype>(sizeof buffer, m_limits.maxLineBytes + 1 - line.size());
    const ssize_t n = ::read(fd, buffer, size_t(qMax<qsizetype>(room, 1)));
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        drop(fd);
        return;
    }
    line.append(buffer, n);
    const qsizetype end = line.indexOf('\n');
    if (end >= 0 && end <= m_limits.maxLineBytes) {
        const QByteArray request = line.left(end);
        drop(fd);
        emit this->request(request);
        return;
    }
    if (line.size() > m_limits.maxLineBytes)
        drop(fd);
}

void InstanceServer::drop(int fd)
{
    const auto found = m_clients.find(fd);
    if (found == m_clients.end())
        return;
    // Called from the client's own signals: the objects go once those have returned.
    found->second->notifier->setEnabled(false);
    found->second->notifier->deleteLater();
    found->second->idle->stop();
    found->second->idle->deleteLater();
    m_clients.erase(found);
    ::close(fd);
}

} // namespace tintora::platform
