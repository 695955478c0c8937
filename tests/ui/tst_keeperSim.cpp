// The monitor keeper against the simulated monitor, checked through the DDC/CI log and the
// simulator's state: the matrix comes back after the monitor was off, after a failed write,
// after a resume, and on the port the monitor was moved to.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

#include "DdcLogReader.h"
#include "IniFile.h"
#include "ModelWire.h"
#include "MonitorLink.h"
#include "PresetWire.h"
#include "PrivateBus.h"
#include "SimSteps.h"
#include "TMonitorKeeper.h"
#include "TTintoraFrame.h"
#include "TestClock.h"
#include "TestEnv.h"

namespace {

constexpr DDCHandle FirstPort = 0x53494D01;
constexpr DDCHandle SecondPort = 0x53494D11;
const QList<int> Identity{1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
const QList<int> Preset7 = tintora::test::presetWire(7); // 64 lux, D65

using tintora::test::heldMatrix;
using tintora::test::readLog;
using tintora::test::Step;
using tintora::test::touch;
using tintora::test::Transfer;

// A bus of our own with the name logind has, for its PrepareForSleep signal.
class FakeLogind
{
public:
    bool start(const QString& folder)
    {
        if (!m_bus.start(folder, tintora::test::PrivateBus::Kind::System, true))
            return false;
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), "fake-logind");
        return bus.isConnected() && bus.registerService("org.freedesktop.login1");
    }
    ~FakeLogind()
    {
        QDBusConnection::disconnectFromBus("fake-logind");
        m_bus.stop();
    }
    QString address() const { return m_bus.address(); }
    bool prepareForSleep(bool goingToSleep)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << goingToSleep;
        return QDBusConnection(QStringLiteral("fake-logind")).send(signal);
    }

private:
    tintora::test::PrivateBus m_bus;
};

} // namespace

class TestKeeperSim : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The panel's pauses (its polls, the monitor's reply times) pass ten times as fast.
    std::unique_ptr<tintora::test::FastClock> m_clock;
    QString m_log, m_offline, m_moved;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<TTintoraFrame> m_frame;

    tintora::core::TMonitorKeeper& keeper() { return *m_frame->MonitorKeeper; }
    // Why the first display was last written.
    QString lastReason()
    {
        const auto last = keeper().lastWriteOf(0);
        return last ? last->reason.word() : QStringLiteral("none");
    }

    QList<Transfer> matrixWrites(qsizetype from = 0) const
    {
        QList<Transfer> out;
        const QList<Transfer> log = readLog(m_log);
        for (qsizetype i = from; i < log.size(); ++i)
            if (log[i].isMatrixWrite())
                out << log[i];
        return out;
    }
    int goodReads(qsizetype from = 0) const
    {
        const QList<Transfer> log = readLog(m_log);
        int n = 0;
        for (qsizetype i = from; i < log.size(); ++i)
            n += log[i].isGoodRead() ? 1 : 0;
        return n;
    }
    qsizetype logSize() const { return readLog(m_log).size(); }

    // Calls start (which returns only when an auto loop it starts has ended) and walks the steps
    // from inside it; the name of the step whose state never came, or nothing.
    QString run(const std::function<void()>& start, const QList<Step>& steps)
    {
        return tintora::test::runPanelSteps(this, *m_frame, start, steps);
    }
    void startMode(const QString& mode) { tintora::test::startPanelMode(*m_frame, mode); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_log = m_dir.filePath("IIC_Log.txt");
        m_offline = m_dir.filePath("offline");
        m_moved = m_dir.filePath("moved");
        const QString ambient = m_dir.filePath("ambient.txt");
        QVERIFY(touch(ambient, "1200 1100 900 2000\n"));
        qputenv("TINTORA_DDC_BACKEND", "sim");
        qputenv("TINTORA_SIM_AMBIENT", QFile::encodeName(ambient));
        qputenv("TINTORA_SIM_FAULTS",
                "offline=" + QFile::encodeName(m_offline) + ",moved=" + QFile::encodeName(m_moved));
        qunsetenv("TINTORA_SIM_DISPLAYS");

        m_logind = std::make_unique<FakeLogind>();
        QVERIFY2(m_logind->start(m_dir.path()), "a private bus for logind (dbus-daemon)");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_logind->address().toUtf8());

        auto& timing = tintora::core::TMonitorKeeper::defaultTiming();
        timing.settleMs = 150;
        timing.probeMs = 100;
        timing.backoffMs = 100;
        timing.backoffMaxMs = 400;
        m_clock = std::make_unique<tintora::test::FastClock>(10);
    }

    void init()
    {
        QFile::remove(m_offline);
        QFile::remove(m_moved);
        m_frame = std::make_unique<TTintoraFrame>();
        QCOMPARE(tintora::SelectedDisplay, 0);
        m_frame->AutoChangeColorStartTimer->stop();
        tintora::EnableMonitorLog(QFile::encodeName(m_log).constData());
        keeper().start();
    }

    void cleanup()
    {
        QFile::remove(m_frame->SettingsFile->fileName());
        m_frame.reset();
    }

    void cleanupTestCase()
    {
        m_clock.reset();
        m_logind.reset();
    }

    void offlineAndBack_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("matrix");
        QTest::addRow("auto") << "auto" << modelWire(1200, 1100, 900, 2000);
        QTest::addRow("manual") << "manual" << Preset7;
    }

    // The monitor is switched off (and forgets its matrix) and on again: the mode's last matrix
    // is written again, once.
    void offlineAndBack()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, matrix);
        qsizetype back = 0;
        const QString failed =
            run([&] { startMode(mode); },
                {{"the mode's matrix", [&] { return heldMatrix(FirstPort) == matrix; },
                  [&] { QVERIFY(touch(m_offline)); }},
                 {"the monitor found silent and its matrix lost",
                  [&] { return !keeper().answering() && heldMatrix(FirstPort).isEmpty(); },
                  [&] {
                      QVERIFY(QFile::remove(m_offline));
                      back = logSize();
                  }},
                 {"the matrix written again", [&] { return heldMatrix(FirstPort) == matrix; },
                  [&] { back = logSize(); }},
                 {"three good reads after it", [&] { return goodReads(back) >= 3; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));

        const QList<Transfer> writes = matrixWrites();
        QVERIFY(writes.size() >= 2);
        QCOMPARE(writes.last().wireValues(), matrix);
        QCOMPARE(writes.last().rc, 0);
        // Once for the monitor's return, not again at the reads that followed it.
        QCOMPARE(matrixWrites(back).size(), 0);
        QVERIFY(keeper().answering());
        QCOMPARE(lastReason(), "power-cycle");
    }

    // Disable mode leaves the monitor alone: the keeper's probe timer runs on, but nothing is
    // asked of the monitor, even while it is away (it falls back to the identity by itself).
    void disableProbesNothing()
    {
        QTimer* probeTimer = keeper().findChild<QTimer*>(QStringLiteral("probeTimer"));
        QVERIFY(probeTimer != nullptr);
        int probeTurns = 0;
        connect(probeTimer, &QTimer::timeout, this, [&] { ++probeTurns; });
        qsizetype mark = 0;
        int turnsAtMark = 0;
        const QString failed =
            run([&] { startMode("disable"); },
                {{"the identity", [&] { return heldMatrix(FirstPort) == Identity; },
                  [&] {
                      QVERIFY(touch(m_offline));
                      mark = logSize();
                      turnsAtMark = probeTurns;
                  }},
                 {"five turns of the probe timer", [&] { return probeTurns >= turnsAtMark + 5; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(logSize(), mark);
        QVERIFY(keeper().answering());
    }

    // While the monitor is silent, the displays are enumerated again when it goes silent and
    // then at most once per back-off ceiling, not at every failed probe.
    void silentMonitorLooksOncePerCeiling()
    {
        const auto& timing = keeper().timing();
        qsizetype mark = 0;
        const auto failedProbes = [&] {
            const QList<Transfer> log = readLog(m_log);
            int n = 0;
            for (qsizetype i = mark; i < log.size(); ++i)
                n += log[i].kind == "WRITE" && log[i].rc != 0 ? 1 : 0;
            return n;
        };
        const QString failed =
            run([&] { startMode("manual"); },
                {{"the preset", [&] { return heldMatrix(FirstPort) == Preset7; },
                  [&] {
                      mark = logSize();
                      QVERIFY(touch(m_offline));
                  }},
                 {"eight failed probes", [&] { return failedProbes() >= 8; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(QFile::remove(m_offline));

        // One look is a run of ENUM lines (and the EDID reads between them).
        QList<double> looks;
        const QList<Transfer> log = readLog(m_log);
        for (qsizetype i = mark; i < log.size(); ++i)
            if (log[i].kind == "ENUM" && (i == 0 || (log[i - 1].kind != "ENUM" &&
                                                     log[i - 1].kind != "EDID")))
                looks << log[i].ms;
        QVERIFY2(looks.size() >= 2, qPrintable(QString::number(looks.size())));
        QVERIFY(looks.size() < failedProbes());
        for (qsizetype i = 1; i < looks.size(); ++i)
            QVERIFY2(looks[i] - looks[i - 1] >= timing.backoffMaxMs - timing.backoffMs,
                     qPrintable(QStringLiteral("looks at %1 and %2 ms")
                                    .arg(looks[i - 1])
                                    .arg(looks[i])));
    }

    // A matrix write the monitor does not take is made again once it answers.
    void failedWriteIsRepeated()
    {
        const QString failed = run(
            [&] {
                QVERIFY(touch(m_offline));
                startMode("manual");
                QVERIFY(QFile::remove(m_offline));
            },
            {{"the write made again", [&] { return heldMatrix(FirstPort) == Preset7; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QList<Transfer> writes = matrixWrites();
        QCOMPARE(writes.size(), 2);
        QVERIFY(writes[0].rc != 0);
        QCOMPARE(writes[1].rc, 0);
        QCOMPARE(writes[1].wireValues(), Preset7);
        QCOMPARE(keeper().failedWrites(), 1);
        // Refused while the monitor answered: sent again as a retry, and one write today.
        QCOMPARE(lastReason(), "retry");
        QCOMPARE(keeper().writesTodayOf(0), 1u);
    }

    // Presets chosen while the monitor is off all fail; once it answers again the matrix goes
    // out after the settle time, whatever the number of writes that failed before.
    void backAfterManyFailedWritesWithinSettle()
    {
        static QList<int> delays;
        static QtMessageHandler previous = nullptr;
        delays.clear();
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                static const QRegularExpression again(
                    QStringLiteral("answers again; its matrix is written again in (\\d+) ms"));
                if (const auto match = again.match(text); match.hasMatch())
                    delays << match.captured(1).toInt();
                previous(type, context, text);
            });
        const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previous); });
        const QString failed = run(
            [&] { startMode("manual"); },
            {{"the preset", [&] { return heldMatrix(FirstPort) == Preset7; },
              [&] { QVERIFY(touch(m_offline)); }},
             {"the monitor found silent", [&] { return !keeper().answering(); },
              [&] {
                  for (int i = 0; i < 8; ++i)
                      startMode("manual");
                  QCOMPARE(keeper().failedWrites(), 8);
                  QVERIFY(QFile::remove(m_offline));
              }},
             {"the preset back", [&] { return heldMatrix(FirstPort) == Preset7; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(delays, QList<int>{keeper().timing().settleMs});
        // Lost while the monitor was off: its return, not a retry.
        QCOMPARE(lastReason(), "power-cycle");
    }

    // logind says the computer has woken (twice, then a flood): one write of the last matrix,
    // and one line about it.
    void resumeWritesAgain()
    {
        static std::atomic<int> resumeLines{0};
        static QtMessageHandler previous = nullptr;
        resumeLines = 0;
        previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                if (text.startsWith(QLatin1String("resumed from suspend")))
                    ++resumeLines;
                previous(type, context, text);
            });
        const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(previous); });
        qsizetype mark = 0;
        const QString failed =
            run([&] { startMode("manual"); },
                {{"the preset", [&] { return heldMatrix(FirstPort) == Preset7; },
                  [&] {
                      mark = logSize();
                      QVERIFY(m_logind->prepareForSleep(true));
                      for (int i = 0; i < 50; ++i)
                          QVERIFY(m_logind->prepareForSleep(false));
                  }},
                 {"a write after the resume", [&] { return !matrixWrites(mark).isEmpty(); },
                  [&] { mark = logSize(); }},
                 {"three good reads after it", [&] { return goodReads(mark) >= 3; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        const QList<Transfer> writes = matrixWrites();
        QCOMPARE(writes.size(), 2);
        QCOMPARE(writes[1].wireValues(), Preset7);
        QCOMPARE(writes[1].rc, 0);
        QCOMPARE(int(resumeLines), 1);
        QCOMPARE(lastReason(), "resume");
        QCOMPARE(keeper().writesTodayOf(0), 2u);
    }

    void foundAgainAtOnce_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<int>>("matrix");
        QTest::addRow("auto") << "auto" << modelWire(1200, 1100, 900, 2000);
        QTest::addRow("manual") << "manual" << Preset7;
    }

    // The monitor goes silent long enough for the polls to reach their slowest pace and comes
    // back on another port: once it is found there, the pace is the normal one at once and the
    // matrix goes out after the settle time, not after another full back-off.
    void foundAgainAtOnce()
    {
        QFETCH(QString, mode);
        QFETCH(QList<int>, matrix);
        const int slowest = keeper().timing().backoffMaxMs;
        const QString failed =
            run([&] { startMode(mode); },
                {{"the mode's matrix", [&] { return heldMatrix(FirstPort) == matrix; },
                  [&] {
                      QVERIFY(touch(m_offline));
                      QVERIFY(touch(m_moved));
                  }},
                 {"silent at the slowest pace",
                  [&] { return !keeper().answering() && keeper().pollPauseMs(1) == slowest; },
                  [&] { QVERIFY(QFile::remove(m_offline)); }},
                 {"found on the new port",
                  [&] { return tintora::DisplayHandles[tintora::SelectedDisplay] == SecondPort; },
                  [&] {
                      QVERIFY(keeper().answering());
                      QCOMPARE(keeper().pollPauseMs(1), 1);
                  }},
                 {"the matrix on the new port", [&] { return heldMatrix(SecondPort) == matrix; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(matrixWrites().last().handle, SecondPort);
        QVERIFY(keeper().answering());
        QCOMPARE(lastReason(), "found-again");
    }

    void replugFollowed_data()
    {
        QTest::addColumn<bool>("hotPlugEvent");
        QTest::addRow("found by its silence") << false;
        QTest::addRow("found at a hot-plug event") << true;
    }

    // The monitor is plugged into another port: the program follows it there and writes there.
    void replugFollowed()
    {
        QFETCH(bool, hotPlugEvent);
        const QString failed = run([&] { startMode("manual"); },
                                   {{"the preset", [&] { return heldMatrix(FirstPort) == Preset7; },
                                     [&] {
                                         QVERIFY(touch(m_moved));
                                         if (hotPlugEvent)
                                             keeper().displaysChanged();
                                     }},
                                    {"the preset written on the new port", [&] {
                                         const QList<Transfer> writes = matrixWrites();
                                         return !writes.isEmpty() &&
                                                writes.last().handle == SecondPort &&
                                                writes.last().rc == 0;
                                     }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(tintora::DisplayHandles[tintora::SelectedDisplay], SecondPort);
        const QList<Transfer> writes = matrixWrites();
        QCOMPARE(writes.last().handle, SecondPort);
        QCOMPARE(writes.last().wireValues(), Preset7);
        QCOMPARE(heldMatrix(SecondPort), Preset7);
        // A probe may find it silent before the event's write: found again, either way never
        // a retry or a return.
        if (hotPlugEvent)
            QVERIFY2(lastReason() == "hot-plug" || lastReason() == "found-again",
                     qPrintable(lastReason()));
        else
            QCOMPARE(lastReason(), "found-again");
    }
};

TINTORA_TEST_MAIN(TestKeeperSim, QApplication)
#include "tst_keeperSim.moc"
