// DelayMs without any application object (command-line use before Qt is set up).
#include "DelayMs.h"

#include <QtTest>

#include <chrono>

using namespace tintora;

// Both cases call the waits directly from the test, with no event loop behind them.
class TestDelayMsNoApp : public QObject
{
    Q_OBJECT

private slots:
    void sleepsWithoutApplication()
    {
        // This must hold before the wait is measured; with an application object the case would
        // not cover a wait without one.
        QVERIFY(!QCoreApplication::instance());
        const auto t = std::chrono::steady_clock::now();
        const std::uint32_t reported = DelayMs(70);
        const double measured =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        // Only lower bounds are checked, since a busy machine may sleep longer than asked.
        QVERIFY(measured >= 70 && reported >= 70);
        QCOMPARE(DelayDepth, 0);
        QCOMPARE(DelayMs(0), 0u);
    }

    void sleepMs()
    {
        const auto t = std::chrono::steady_clock::now();
        SleepMs(40);
        QVERIFY(std::chrono::steady_clock::now() - t >= std::chrono::milliseconds(40));
    }
};

// An appless main creates no application object; QTEST_MAIN would, and the check on instance()
// would fail.
QTEST_APPLESS_MAIN(TestDelayMsNoApp)
#include "tst_delayMsNoApp.moc"
