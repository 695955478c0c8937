// The tray watch on a session bus of its own: it takes the StatusNotifierWatcher's signals from
// the watcher alone, and a burst of them costs one question at a time, not one each.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include "PrivateBus.h"
#include "TestEnv.h"
#include "TrayWatch.h"

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString WatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr int StateTimeoutMs = 20000;

// The watcher, answering in a thread of its own (the tray watch's first question blocks the
// main thread). Its answers to the host question can be held back.
class FakeWatcher : public QDBusVirtualObject
{
public:
    std::atomic<int> hostQuestions{0};

    void holdAnswers(bool hold)
    {
        QList<QDBusMessage> release;
        {
            QMutexLocker lock(&m_mutex);
            m_hold = hold;
            if (!hold)
                release.swap(m_held);
        }
        for (const QDBusMessage& question : release)
            answer(question);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        // "Ping" on the test's own interface: answered in order after every earlier question.
        if (message.member() == QLatin1String("Ping")) {
            QDBusConnection(QStringLiteral("fake-watcher")).send(message.createReply());
            return true;
        }
        if (message.member() != QLatin1String("Get") || message.arguments().size() != 2)
            return false;
        ++hostQuestions;
        {
            QMutexLocker lock(&m_mutex);
            if (m_hold) {
                m_held << message;
                return true;
            }
        }
        answer(message);
        return true;
    }

private:
    static void answer(const QDBusMessage& question)
    {
        QDBusConnection(QStringLiteral("fake-watcher"))
            .send(question.createReply(QVariant::fromValue(QDBusVariant(false))));
    }

    QMutex m_mutex;
    bool m_hold = false;
    QList<QDBusMessage> m_held;
};

QDBusMessage hostRegistered()
{
    return QDBusMessage::createSignal(WatcherPath, WatcherInterface,
                                      QStringLiteral("StatusNotifierHostRegistered"));
}

} // namespace

class TestTrayWatch : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    tintora::test::PrivateBus m_bus;
    QString m_address;
    QThread m_thread;
    std::unique_ptr<FakeWatcher> m_watcher;
    int m_markers = 0;

    // Sends a marker signal from a connection after whatever it sent before and waits until the
    // main thread has taken it: by then every earlier signal from there has been dispatched.
    bool markerAfter(const QString& connection)
    {
        const int before = m_markers;
        QDBusConnection(connection)
            .send(QDBusMessage::createSignal("/test", "test.Marker", "Done"));
        QElapsedTimer waited;
        waited.start();
        while (m_markers == before && waited.elapsed() < StateTimeoutMs)
            QTest::qWait(10);
        return m_markers > before;
    }

    // A round trip to the watcher on the tray watch's own connection: every question the tray
    // watch sent before it has reached the watcher once this returns.
    bool pingWatcher()
    {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(WatcherService, WatcherPath, "test.Ping", "Ping"),
            QDBus::Block, StateTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

private slots:
    void markerSeen() { ++m_markers; }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_bus.start(m_dir.path()), "dbus-daemon");
        m_address = m_bus.address();
        // Before anything asks for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        m_thread.start();
        m_watcher = std::make_unique<FakeWatcher>();
        m_watcher->moveToThread(&m_thread);
        QDBusConnection watcher = QDBusConnection::connectToBus(m_address, "fake-watcher");
        QVERIFY(watcher.isConnected());
        QVERIFY(watcher.registerVirtualObject(WatcherPath, m_watcher.get()));
        QVERIFY(watcher.registerService(WatcherService));
        QVERIFY(QDBusConnection::connectToBus(m_address, "stranger").isConnected());
        QVERIFY(QDBusConnection::sessionBus().connect(QString(), "/test", "test.Marker", "Done",
                                                      this, SLOT(markerSeen())));
    }

    void cleanupTestCase()
    {
        // The bus thread must not find this object connected while it is destroyed (a crash
        // at exit, seen on a loaded machine).
        QDBusConnection::sessionBus().disconnect(QString(), "/test", "test.Marker", "Done", this,
                                                 SLOT(markerSeen()));
        QDBusConnection::disconnectFromBus("fake-watcher");
        QDBusConnection::disconnectFromBus("stranger");
        m_thread.quit();
        m_thread.wait();
        m_watcher.reset();
        m_bus.stop();
    }

    void onlyTheWatcherIsHeard()
    {
        TrayWatch watch;
        QTRY_VERIFY_WITH_TIMEOUT(m_watcher->hostQuestions >= 1, StateTimeoutMs);
        QVERIFY(pingWatcher());
        const int first = m_watcher->hostQuestions;

        // Another client sends the watcher's signal under its path: not a word to the watcher.
        for (int i = 0; i < 200; ++i)
            QDBusConnection("stranger").send(hostRegistered());
        QVERIFY(markerAfter("stranger"));
        QVERIFY(pingWatcher());
        QCOMPARE(int(m_watcher->hostQuestions), first);

        // The watcher's own burst: one question out at a time, and one more after it for the
        // signals that came meanwhile.
        m_watcher->holdAnswers(true);
        for (int i = 0; i < 50; ++i)
            QDBusConnection("fake-watcher").send(hostRegistered());
        QVERIFY(markerAfter("fake-watcher"));
        QVERIFY(pingWatcher());
        QCOMPARE(int(m_watcher->hostQuestions), first + 1);
        m_watcher->holdAnswers(false);
        QTRY_COMPARE_WITH_TIMEOUT(int(m_watcher->hostQuestions), first + 2, StateTimeoutMs);
        QVERIFY(pingWatcher());
        QCOMPARE(int(m_watcher->hostQuestions), first + 2);
    }
};

TINTORA_TEST_MAIN(TestTrayWatch, QApplication)
#include "tst_trayWatch.moc"
