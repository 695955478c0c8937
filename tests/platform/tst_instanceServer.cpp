// The running copy's local socket: one line a connection, and limits on what a local process can
// make it hold (connections, time, bytes), kept even when the process runs out of descriptors.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "InstanceServer.h"
#include "Platform.h"
#include "TestEnv.h"

using tintora::platform::InstanceServer;

namespace {

// How long any one state may take to come: a safety net, never the thing waited for.
constexpr int StateTimeoutMs = 20000;

// A client socket, not yet connected.
int newSocket()
{
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool connectTo(int fd, const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

int connected(const QString& path)
{
    const int fd = newSocket();
    if (fd >= 0 && !connectTo(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes)
{
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// True once the server has closed its end: a read gives the end of the stream (or a reset).
bool closedByServer(int fd)
{
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

} // namespace

class TestInstanceServer : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString socketPath(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

private slots:
    void aLineIsARequest()
    {
        InstanceServer server;
        QSignalSpy requests(&server, &InstanceServer::request);
        QVERIFY(server.listen(socketPath("line.socket")));
        QVERIFY(tintora::platform::sendToRunningInstance(socketPath("line.socket"), "show\n"));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, StateTimeoutMs);
        QCOMPARE(requests[0][0].toByteArray(), QByteArray("show"));
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, StateTimeoutMs);
    }

    // A connection that says nothing is closed after the idle time, and one that sends a line
    // longer than a request can be is closed unread, whatever it sends after.
    void idleAndLongConnectionsAreClosed()
    {
        InstanceServer server;
        server.setLimits({.idleMs = 200, .maxClients = 4, .maxLineBytes = 256, .retryMs = 100});
        QSignalSpy requests(&server, &InstanceServer::request);
        QVERIFY(server.listen(socketPath("limits.socket")));

        const int idle = connected(socketPath("limits.socket"));
        QVERIFY(idle >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(idle), StateTimeoutMs);
        ::close(idle);

        const int flood = connected(socketPath("limits.socket"));
        QVERIFY(flood >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 1, StateTimeoutMs);
        // 1 MiB without a line end, written until the server has closed the connection.
        const QByteArray chunk(64 * 1024, 'x');
        ::fcntl(flood, F_SETFL, O_NONBLOCK);
        qint64 written = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const ssize_t n = ::send(flood, chunk.constData(), size_t(chunk.size()),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                written += n > 0 ? n : 0;
                return (n < 0 && errno != EAGAIN) || written >= 1024 * 1024;
            }(),
            StateTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, StateTimeoutMs);
        QVERIFY(written < 1024 * 1024); // closed long before the megabyte was through
        ::close(flood);

        // A line of exactly the limit is still a line; one byte more is not.
        QVERIFY(tintora::platform::sendToRunningInstance(socketPath("limits.socket"),
                                                         QByteArray(256, 'a') + '\n'));
        QVERIFY(tintora::platform::sendToRunningInstance(socketPath("limits.socket"),
                                                         QByteArray(257, 'b') + '\n'));
        QVERIFY(tintora::platform::sendToRunningInstance(socketPath("limits.socket"), "show\n"));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, StateTimeoutMs);
        QList<QByteArray> lines{requests[0][0].toByteArray(), requests[1][0].toByteArray()};
        std::sort(lines.begin(), lines.end());
        QCOMPARE(lines, (QList<QByteArray>{QByteArray(256, 'a'), "show"}));
        QVERIFY(server.isListening());
    }

    // Only a handful of connections are held at once: past it the one that has waited longest
    // without a line goes, and a start that sends its line is served whatever else is there.
    void aHandfulAtOnce()
    {
        InstanceServer server;
        server.setLimits({.idleMs = 600000, .maxClients = 2, .maxLineBytes = 256, .retryMs = 100});
        QSignalSpy requests(&server, &InstanceServer::request);
        QVERIFY(server.listen(socketPath("handful.socket")));
        std::vector<int> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(connected(socketPath("handful.socket")));
            QVERIFY(held.back() >= 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(closedByServer(held[0]), StateTimeoutMs);
        QCOMPARE(server.clientCount(), 2);
        QVERIFY(!closedByServer(held[1]) && !closedByServer(held[2]));

        QVERIFY(tintora::platform::sendToRunningInstance(socketPath("handful.socket"), "show\n"));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, StateTimeoutMs);
        QCOMPARE(requests[0][0].toByteArray(), QByteArray("show"));
        QVERIFY(server.clientCount() <= 2);
        for (int fd : held)
            ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(server.clientCount(), 0, StateTimeoutMs);
    }

    // With every descriptor in use an accept fails; the server keeps its socket and takes the
    // waiting caller once descriptors are free again.
    void outOfDescriptorsKeepsListening()
    {
        InstanceServer server;
        server.setLimits({.idleMs = 5000, .maxClients = 4, .maxLineBytes = 256, .retryMs = 50});
        QSignalSpy requests(&server, &InstanceServer::request);
        const QString path = socketPath("fds.socket");
        QVERIFY(server.listen(path));
        const int client = newSocket();
        QVERIFY(client >= 0);

        // A small bound, then every descriptor under it taken; given back however the test ends.
        struct Exhausted
        {
            rlimit saved{};
            std::vector<int> filler;
            Exhausted()
            {
                ::getrlimit(RLIMIT_NOFILE, &saved);
                rlimit low = saved;
                low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
                ::setrlimit(RLIMIT_NOFILE, &low);
                for (int fd; (fd = ::dup(0)) >= 0;)
                    filler.push_back(fd);
            }
            void end()
            {
                for (int fd : filler)
                    ::close(fd);
                filler.clear();
                ::setrlimit(RLIMIT_NOFILE, &saved);
            }
            ~Exhausted() { end(); }
        } exhausted;
        QVERIFY(!exhausted.filler.empty());
        QVERIFY(connectTo(client, path));
        QVERIFY(sendAll(client, "show\n"));
        // The accept fails for want of a descriptor, and so does the retry after it.
        QTRY_VERIFY_WITH_TIMEOUT(server.acceptFailures() >= 2, StateTimeoutMs);
        QVERIFY(server.isListening());
        QCOMPARE(requests.size(), 0);
        exhausted.end();
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, StateTimeoutMs);
        ::close(client);
        // The socket is still there for the next start.
        struct stat st
        {
        };
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QVERIFY(tintora::platform::sendToRunningInstance(path, "show\n"));
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 2, StateTimeoutMs);
    }

    // The socket's place: a dead copy's socket is replaced; a folder there, or a path longer
    // than a local socket takes, is said, and the second start says it cannot reach the copy.
    void placeOfTheSocket()
    {
        const QString stale = socketPath("stale.socket");
        {
            InstanceServer dead;
            QVERIFY(dead.listen(stale));
            // A copy that was killed leaves its socket behind.
            QVERIFY(::link(QFile::encodeName(stale).constData(),
                           QFile::encodeName(stale + ".kept").constData()) == 0);
        }
        QVERIFY(::rename(QFile::encodeName(stale + ".kept").constData(),
                         QFile::encodeName(stale).constData()) == 0);
        InstanceServer server;
        QString error;
        QVERIFY2(server.listen(stale, &error), qPrintable(error));
        QVERIFY(tintora::platform::sendToRunningInstance(stale, "show\n"));

        const QString folder = socketPath("folder.socket");
        QVERIFY(QDir().mkpath(folder + "/inside"));
        InstanceServer blocked;
        QVERIFY(!blocked.listen(folder, &error));
        QVERIFY2(error.contains("is in the way"), qPrintable(error));
        QVERIFY(QFileInfo(folder + "/inside").isDir()); // left as it was
        QVERIFY(!tintora::platform::sendToRunningInstance(folder, "show\n", &error));
        QVERIFY2(error.contains(folder), qPrintable(error));

        const QString longPath = m_dir.filePath(QString(120, 'l') + ".socket");
        InstanceServer tooLong;
        QVERIFY(!tooLong.listen(longPath, &error));
        QVERIFY2(error.contains("too long"), qPrintable(error));
        QVERIFY(!tintora::platform::sendToRunningInstance(longPath, "show\n", &error));
        QVERIFY2(error.contains("too long"), qPrintable(error));
    }
};

TINTORA_TEST_MAIN(TestInstanceServer, QCoreApplication)
#include "tst_instanceServer.moc"
