// The thread the library's calls run on: a call that takes long is waited for in the event
// loop, and calls made meanwhile run after it, in order.
#include <QtTest>

#include <future>
#include <vector>

#include "DdcApi.h"
#include "TestEnv.h"

using namespace tintora;

class TestLibraryThread : public QObject
{
    Q_OBJECT

private slots:
    // The call ends only once the interface thread has run an event: were the interface thread
    // held for the call's length, the call would never end.
    void aLongCallLeavesTheEventLoopRunning()
    {
        std::promise<void> eventRan;
        std::future<void> ran = eventRan.get_future();
        QTimer::singleShot(0, [&] { eventRan.set_value(); });
        const int result = RunOnLibraryThread([&] {
            ran.wait();
            return 42;
        });
        QCOMPARE(result, 42);
    }

    // A call made from inside the wait for another queues behind it; each caller gets its own
    // result.
    void callsMadeDuringAWaitRunInOrder()
    {
        std::vector<int> order;
        std::promise<void> release;
        std::future<void> released = release.get_future();
        int inner = 0;
        QTimer::singleShot(0, [&] {
            inner = RunOnLibraryThread([&] {
                order.push_back(2);
                return 7;
            });
        });
        QTimer::singleShot(0, [&] { release.set_value(); });
        const int outer = RunOnLibraryThread([&] {
            released.wait();
            order.push_back(1);
            return 5;
        });
        QCOMPARE(outer, 5);
        QTRY_COMPARE(inner, 7);
        QCOMPARE(order, (std::vector<int>{1, 2}));
        QCOMPARE(RunOnLibraryThread([] { return 9; }), 9);
    }
};

TINTORA_TEST_MAIN(TestLibraryThread, QCoreApplication)
#include "tst_libraryThread.moc"
