// The monitor keeper over a fake helper library: when a display counts as silent, and what
// the system's events (given by the test) bring.
#include <QPointer>
#include <QtTest>

#include "FakeDdc.h"
#include "MonitorLink.h"
#include "SystemEvents.h"
#include "TMonitorKeeper.h"
#include "TestClock.h"
#include "TestEnv.h"

using namespace tintora;
using namespace tintora::test;
using tintora::core::DisplayRecords;
using tintora::core::KeeperInputs;
using tintora::core::KeeperTiming;
using tintora::core::TMonitorKeeper;
using tintora::platform::SystemEvents;
using Kind = FakeDdc::Kind;

class TestKeeper : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestClock> m_clock;
    std::unique_ptr<FakeDdc> m_fake;

    // Searches on every bus: each begins with EnumGetFirst.
    std::size_t looks() const { return m_fake->callsOf(Kind::EnumGetFirst).size(); }

private slots:
    void init()
    {
        m_clock = std::make_unique<TestClock>();
        m_fake = std::make_unique<FakeDdc>();
        m_fake->install();
        OpenMonitorLink();
        m_fake->setDisplays({"Varnell TLX27", "Varnell TLX27"});
        DisplayCount = EnumerateDisplays();
        SelectedDisplay = FindSupportedDisplay(DisplayCount);
        FindCorrectedDisplays(DisplayCount);
        m_fake->clearCalls();
    }
    void cleanup()
    {
        TMonitorKeeper::defaultTiming() = KeeperTiming{};
        CloseMonitorLink();
        m_fake.reset();
        m_clock.reset();
    }

    // One poll that got nothing (a transient on a flaky bus) keeps the pace, the retries and
    // the handles: a display is silent only after three in a row, for each display on its own.
    void aLoneMissIsNotSilence_data()
    {
        QTest::addColumn<int>("n");
        QTest::addRow("first display") << 0;
        QTest::addRow("second display") << 1;
    }
    void aLoneMissIsNotSilence()
    {
        QFETCH(int, n);
        TMonitorKeeper keeper;
        keeper.start();
        const auto silent = [&] { return !keeper.answeringOf(n) || !CorrectedAnswering(n); };
        for (int round = 0; round < 2; ++round) {
            keeper.transferResultOf(n, false);
            keeper.transferResultOf(n, false);
            QVERIFY(!silent());
            QCOMPARE(keeper.pollPauseMs(500), 500);
            QCOMPARE(looks(), std::size_t(0));
            keeper.transferResultOf(n, true); // the count starts again after an answer
        }
        keeper.transferResultOf(n, false);
        keeper.transferResultOf(n, false);
        keeper.transferResultOf(n, false);
        QVERIFY(silent());
        QCOMPARE(looks(), std::size_t(1));
        QCOMPARE(keeper.answeringOf(n == 0 ? 1 : 0), true);
        keeper.stop();
    }

    // A poll that met another program's lock on the bus says nothing about the monitor.
    void aBusHeldByAnotherProgramIsNotSilence()
    {
        TMonitorKeeper keeper;
        keeper.start();
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_BUS_BUSY,
                           "/dev/i2c-5 (process 42, powerdevil)");
        for (int i = 0; i < 10; ++i)
            keeper.transferResult(false);
        QVERIFY(keeper.answering());
        QVERIFY(MonitorAnswering);
        QCOMPARE(keeper.pollPauseMs(500), 500);
        QCOMPARE(looks(), std::size_t(0));
        // The lock given up, a monitor that stays silent is silent.
        m_fake->clearProblems();
        for (int i = 0; i < 3; ++i)
            keeper.transferResult(false);
        QVERIFY(!keeper.answering());
        QVERIFY(!MonitorAnswering);
        QCOMPARE(looks(), std::size_t(1));
        keeper.stop();
    }

    // A silent display that turns up on another port answers there at once, for the link's
    // retries as for the keeper, and starts there with a clean count of misses: the first
    // found by its identity, the others by their EDIDs.
    void foundOnAnotherPortAnswers_data() { aLoneMissIsNotSilence_data(); }
    void foundOnAnotherPortAnswers()
    {
        QFETCH(int, n);
        TMonitorKeeper keeper;
        keeper.start();
        const DDCHandle moved = FakeDdc::FirstHandle + 0x10;
        m_fake->displays()[static_cast<std::size_t>(n)].handle = moved;
        for (int i = 0; i < 3; ++i)
            keeper.transferResultOf(n, false);
        QCOMPARE(looks(), std::size_t(1));
        DDCHandle handle = 0;
        QVERIFY(CorrectedHandle(n, handle));
        QCOMPARE(handle, moved);
        QVERIFY(keeper.answeringOf(n));
        QVERIFY(CorrectedAnswering(n));
        QCOMPARE(keeper.pollPauseMs(500), 500);
        // There, too, one poll that gets nothing is no silence.
        keeper.transferResultOf(n, false);
        QVERIFY(keeper.answeringOf(n));
        QCOMPARE(looks(), std::size_t(1));
        keeper.stop();
    }

    // A display that kept refusing its matrix while it answered is written again later and
    // later, also once it has been found on another port.
    void refusedWritesStillSlowTheRestoreAfterAMove_data() { aLoneMissIsNotSilence_data(); }
    void refusedWritesStillSlowTheRestoreAfterAMove()
    {
        QFETCH(int, n);
        KeeperTiming& timing = TMonitorKeeper::defaultTiming();
        timing.settleMs = 200;
        TMonitorKeeper keeper;
        keeper.start();
        const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        m_fake->failNextWrites(2);
        QVERIFY(!keeper.writeMatrixTo(n, identity));
        QVERIFY(!keeper.writeMatrixTo(n, identity));
        QVERIFY(keeper.answeringOf(n));
        const DDCHandle moved = FakeDdc::FirstHandle + 0x10;
        m_fake->displays()[static_cast<std::size_t>(n)].handle = moved;
        QElapsedTimer found;
        found.start();
        // The two refused writes were two misses: this third makes it silent, and the search
        // finds it on its new port at once.
        keeper.transferResultOf(n, false);
        QCOMPARE(looks(), std::size_t(1));
        QVERIFY(keeper.answeringOf(n));
        QTRY_VERIFY(!m_fake->display(moved)->matrix.empty());
        // Twice the settle time for a streak of two (a coarse timer may come a little early).
        QVERIFY2(found.elapsed() >= timing.settleMs * 3 / 2,
                 qPrintable(QString::number(found.elapsed())));
    }

    // A display that stays silent is searched for again once per back-off ceiling (less one
    // first step, for timers that fire a little early), the first and the others alike.
    void silentSearchedOncePerCeiling_data() { aLoneMissIsNotSilence_data(); }
    void silentSearchedOncePerCeiling()
    {
        QFETCH(int, n);
        KeeperTiming& timing = TMonitorKeeper::defaultTiming();
        timing.backoffMs = 1000;
        timing.backoffMaxMs = 1500;
        TMonitorKeeper keeper;
        keeper.start();
        for (int i = 0; i < 3; ++i)
            keeper.transferResultOf(n, false);
        QCOMPARE(looks(), std::size_t(1));
        keeper.transferResultOf(n, false);
        QCOMPARE(looks(), std::size_t(1));
        QTest::qWait(timing.backoffMaxMs - timing.backoffMs + 200);
        keeper.transferResultOf(n, false);
        QCOMPARE(looks(), std::size_t(2));
        keeper.stop();
    }

    // Given the program's records, the keeper keeps each display's state in them, beside the
    // engine's part, which it leaves alone. A record the engine made before the keeper ever
    // touched it reads as a display the keeper does not know yet, and its silence and return
    // run as any other's, up to the restore.
    void keepsItsStateInTheRecordsGiven()
    {
        TMonitorKeeper::defaultTiming().settleMs = 50;
        DisplayRecords records;
        records.reach(2); // both listed by the engine first
        records[1].sensing.debounce = 7;
        TMonitorKeeper keeper({{}, {}, {}, &records});
        keeper.start();
        QVERIFY(keeper.answeringOf(1));
        QVERIFY(!keeper.lastWriteOf(1));
        QVERIFY(!keeper.matrixOf(1));
        const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        QVERIFY(keeper.writeMatrixTo(1, identity));
        QVERIFY(records[1].keeping.wire.has_value());
        QCOMPARE(*records[1].keeping.wire, *keeper.matrixOf(1));
        QVERIFY(!records[0].keeping.wire.has_value());
        for (int i = 0; i < 3; ++i)
            keeper.transferResultOf(1, false);
        QVERIFY(!keeper.answeringOf(1));
        QCOMPARE(records[1].keeping.failures, 1);
        QVERIFY(keeper.answeringOf(0));
        m_fake->displays()[1].matrix.clear();
        keeper.transferResultOf(1, true);
        QCOMPARE(records[1].keeping.failures, 0);
        QTRY_VERIFY(!m_fake->displays()[1].matrix.empty());
        QCOMPARE(keeper.writesTodayOf(1), 2u);
        QCOMPARE(records[1].sensing.debounce, 7);
        QCOMPARE(records.size(), std::size_t(2));
        keeper.stop();
    }

    // A resume or a display change, from the event source the keeper was given, sends it
    // looking for every display (a dock brings them back on new buses) and writes each
    // display's matrix once more, where it is now: once for a burst of the event.
    void eventsWriteEveryDisplayAgain_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("reason");
        QTest::addRow("resume") << true << QStringLiteral("resume");
        QTest::addRow("display change") << false << QStringLiteral("hot-plug");
    }
    void eventsWriteEveryDisplayAgain()
    {
        QFETCH(bool, resume);
        QFETCH(QString, reason);
        TMonitorKeeper::defaultTiming().settleMs = 50;
        QPointer<SystemEvents> events;
        KeeperInputs inputs;
        inputs.makeEvents = [&events](QObject* parent) {
            events = new SystemEvents(parent, SystemEvents::Sources::None);
            return events;
        };
        TMonitorKeeper keeper(std::move(inputs));
        keeper.start();
        QVERIFY(events);
        const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        QVERIFY(keeper.writeMatrix(identity));
        const DDCHandle moved = FakeDdc::FirstHandle + 0x10;
        m_fake->displays()[1].handle = moved;
        for (auto& display : m_fake->displays())
            display.matrix.clear();
        m_fake->clearCalls();

        for (int i = 0; i < 3; ++i) {
            if (resume)
                emit events->resumed();
            else
                emit events->displaysChanged();
        }
        QCOMPARE(looks(), std::size_t(0)); // nothing before the settle time
        const auto restoresPending = [&keeper] {
            const auto timers = keeper.findChildren<QTimer*>();
            return std::any_of(timers.begin(), timers.end(), [](const QTimer* timer) {
                return timer->isActive() && timer->objectName() != QLatin1String("probeTimer");
            });
        };
        QTRY_VERIFY(!m_fake->displays()[0].matrix.empty() &&
                    !m_fake->display(moved)->matrix.empty() && !restoresPending());
        QCOMPARE(looks(), std::size_t(1));
        for (int n = 0; n < 2; ++n) {
            QCOMPARE(keeper.writesTodayOf(n), 2u);
            QVERIFY(keeper.lastWriteOf(n));
            QCOMPARE(keeper.lastWriteOf(n)->reason.word(), reason);
        }
        DDCHandle handle = 0;
        QVERIFY(CorrectedHandle(1, handle));
        QCOMPARE(handle, moved);
        keeper.stop();
        QVERIFY(!events); // the keeper's own to end
    }
};

TINTORA_TEST_MAIN(TestKeeper, QCoreApplication)
#include "tst_keeper.moc"
