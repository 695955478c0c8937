// The queue of outside calls: one at a time, never inside a monitor command's pause, the last of
// each kind winning, and an error in one call stopping none of the others.
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "CallQueue.h"
#include "DelayMs.h"
#include "MonitorLink.h"

using tintora::core::CallQueue;

class TestCallQueue : public QObject
{
    Q_OBJECT

private slots:
    void runsAtOnceWhenIdle()
    {
        CallQueue queue;
        QStringList ran;
        queue.post(CallQueue::Choice, [&] { ran << "preset"; }, [&] { ran << "answer"; });
        QCOMPARE(ran, (QStringList{"preset", "answer"}));
        QCOMPARE(queue.waiting(), 0);
    }

    // While a monitor command is in progress nothing runs; the last choice overtakes the
    // earlier ones, which are answered at once; other kinds keep their place in the order.
    void waitsForTheCommandAndKeepsTheLast()
    {
        bool busy = true;
        CallQueue queue(nullptr, [&] { return busy; });
        QStringList ran;
        QStringList answered;
        for (int code : {5, 12, 0})
            queue.post(
                CallQueue::Choice, [&ran, code] { ran << QString::number(code); },
                [&answered, code] { answered << QString::number(code); });
        queue.post(CallQueue::Linked, [&] { ran << "linked"; });
        queue.post(CallQueue::Choice, [&] { ran << "7"; }, [&] { answered << "7"; });
        QCOMPARE(ran, QStringList());
        QCOMPARE(answered, (QStringList{"5", "12", "0"}));
        QCOMPARE(queue.waiting(), 2);

        // Still busy: the retry looks and goes away again.
        QTest::qWait(30);
        QVERIFY(ran.isEmpty());
        busy = false;
        QTRY_COMPARE(ran, (QStringList{"linked", "7"}));
        QCOMPARE(answered, (QStringList{"5", "12", "0", "7"}));
        QCOMPARE(queue.taken(), 2);
        QCOMPARE(queue.overtaken(), 3);
    }

    // A call that arrives inside the pause of a running call (its own write) waits for that
    // call to return, and so does one that arrives inside a monitor command's pause: neither
    // runs nested, however many come.
    void neverNested()
    {
        CallQueue queue;
        int depthSeen = -1;
        int order = 0;
        int firstDone = 0;
        int secondRan = 0;
        const auto second = [&] {
            secondRan = ++order;
            depthSeen = tintora::DelayDepth;
        };
        queue.post(CallQueue::Choice, [&] {
            // Arrives while this call waits in the pause after its write.
            QTimer::singleShot(0, [&] { queue.post(CallQueue::Choice, second); });
            tintora::CommandDepth = 1;
            tintora::DelayMs(40);
            tintora::CommandDepth = 0;
            tintora::DelayMs(20);
            firstDone = ++order;
        });
        QTRY_VERIFY(secondRan > 0);
        QCOMPARE(firstDone, 1);
        QCOMPARE(secondRan, 2);
        QCOMPARE(depthSeen, 0);

        // Inside a monitor command that is none of the queue's (a sensor read, a restore).
        secondRan = 0;
        tintora::CommandDepth = 1;
        QTimer::singleShot(0, [&] { queue.post(CallQueue::Show, second); });
        tintora::DelayMs(40);
        QCOMPARE(secondRan, 0);
        tintora::CommandDepth = 0;
        QTRY_VERIFY(secondRan > 0);
        QCOMPARE(depthSeen, 0);
    }

    void errorStopsNoLaterCall()
    {
        bool busy = true;
        CallQueue queue(nullptr, [&] { return busy; });
        bool quitRan = false;
        queue.post(CallQueue::Choice, [] { throw std::runtime_error("bad preset"); });
        queue.post(CallQueue::Quit, [&] { quitRan = true; });
        busy = false;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, queue.post(CallQueue::Show, [] {}));
        queue.post(CallQueue::Linked, [] {});
        QVERIFY(quitRan);
        QCOMPARE(queue.waiting(), 0);
    }

    // Callers still waiting when the program ends get their answer.
    void answersWaitingCallersAtTheEnd()
    {
        bool answered = false;
        {
            CallQueue queue(nullptr, [] { return true; });
            queue.post(CallQueue::Choice, [] {}, [&] { answered = true; });
            QVERIFY(!answered);
        }
        QVERIFY(answered);
    }
};

QTEST_GUILESS_MAIN(TestCallQueue)
#include "tst_callQueue.moc"
