// Tests of DelayMs: length of the wait, events during it, nesting, 0 and a quitting application.
#include "DelayMs.h"
#include "TestClock.h"
#include "TestEnv.h"

#include <QtTest>

#include <chrono>

using namespace tintora;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class CountingObject : public QObject
{
public:
    int events = 0;
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            ++events;
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

class TestDelayMs : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QCOMPARE(DelayDepth, 0); }

    void zeroReturnsAtOnce()
    {
        CountingObject target;
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        const test::TestClock clock;
        QCOMPARE(DelayMs(0), 0u);
        QCOMPARE(clock.waits(), 0);
        QCOMPARE(target.events, 0); // nothing was processed
        QCOMPARE(DelayDepth, 0);
        QCoreApplication::sendPostedEvents(&target);
        QCOMPARE(target.events, 1);
    }

    void waitsTheFullTime_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addRow("1") << 1;
        QTest::addRow("80") << 80;
        QTest::addRow("333") << 333;
    }
    void waitsTheFullTime()
    {
        QFETCH(int, ms);
        const auto t = Clock::now();
        const std::uint32_t reported = DelayMs(static_cast<std::uint32_t>(ms));
        const double measured = msSince(t);
        QVERIFY2(measured >= ms, qPrintable(QString::number(measured)));
        QVERIFY(reported >= static_cast<std::uint32_t>(ms));
        QVERIFY(reported <= measured + 1);
    }

    // Timers, posted events and nested waits all run inside a wait, with the depth counted.
    void eventsAndNesting()
    {
        CountingObject target;
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        int depthInTimer = -1, depthInInner = -1;
        double innerElapsed = -1;
        bool timerDone = false;
        QTimer::singleShot(30, [&] {
            depthInTimer = DelayDepth;
            const auto t = Clock::now();
            QTimer::singleShot(10, [&] { depthInInner = DelayDepth; });
            DelayMs(60);
            innerElapsed = msSince(t);
            timerDone = true;
        });
        const auto t = Clock::now();
        const std::uint32_t reported = DelayMs(200);
        const double measured = msSince(t);
        QCOMPARE(target.events, 1);
        QVERIFY(timerDone);
        QCOMPARE(depthInTimer, 1);
        QCOMPARE(depthInInner, 2);
        QVERIFY(innerElapsed >= 60);
        QVERIFY(measured >= 200 && reported >= 200);
    }

    // A nested wait that outlasts the outer one delays the outer return; it cannot be cut.
    void nestedWaitOutlastsOuter()
    {
        double innerElapsed = -1;
        QTimer::singleShot(10, [&] {
            const auto t = Clock::now();
            DelayMs(150);
            innerElapsed = msSince(t);
        });
        const auto t = Clock::now();
        DelayMs(50);
        const double outer = msSince(t);
        QVERIFY(innerElapsed >= 150);
        QVERIFY(outer >= 150);
    }

    // On a test's clock a wait takes no real time, and still processes what is ready, nests,
    // counts its depth and reports the time its clock moved.
    void testClockWaits()
    {
        test::TestClock clock;
        CountingObject target;
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        int depthInner = -1;
        std::uint32_t innerReported = 0;
        QTimer::singleShot(0, [&] {
            QTimer::singleShot(0, [&] { depthInner = DelayDepth; });
            innerReported = DelayMs(150);
        });
        const auto start = clock.now();
        QCOMPARE(DelayMs(50), 150u); // the nested wait outlasted this one
        QCOMPARE(target.events, 1);
        QCOMPARE(depthInner, 2);
        QCOMPARE(innerReported, 150u);
        SleepMs(40);
        const std::chrono::duration<double, std::milli> passed = clock.now() - start;
        QCOMPARE(passed.count(), 190.0);
        QCOMPARE(clock.waits(), 3);
    }

    // On a fast clock a wait takes its length divided by the factor in real time (at least),
    // its clock moves the whole length (at least), and events run during it.
    void fastClockWaits()
    {
        test::FastClock clock(10);
        CountingObject target;
        QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
        bool timerRan = false;
        QTimer::singleShot(5, [&] { timerRan = true; });
        const auto start = clock.now();
        const auto realStart = Clock::now();
        const std::uint32_t reported = DelayMs(500);
        const double real = msSince(realStart);
        const std::chrono::duration<double, std::milli> passed = clock.now() - start;
        QVERIFY2(real >= 50, qPrintable(QString::number(real)));
        QVERIFY2(passed.count() >= 500, qPrintable(QString::number(passed.count())));
        QVERIFY(reported >= 500);
        QCOMPARE(target.events, 1);
        QVERIFY(timerRan);
        const auto sleepStart = clock.now();
        SleepMs(200);
        QVERIFY((clock.now() - sleepStart) >= std::chrono::milliseconds(200));
    }

    // Once the application is quitting, nested event loops refuse to run: the wait is slept.
    // Runs last: the quitting state stays for the rest of this program.
    void quittingApplicationStillWaits()
    {
        QCoreApplication::exit(0);
        QEventLoop probe;
        QCOMPARE(probe.exec(), -1); // the situation this covers
        const auto t = Clock::now();
        const std::uint32_t reported = DelayMs(120);
        const double measured = msSince(t);
        QVERIFY(measured >= 120 && reported >= 120);
    }
};

TINTORA_TEST_MAIN(TestDelayMs, QCoreApplication)
#include "tst_delayMs.moc"
