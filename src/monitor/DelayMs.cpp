// Waits that keep the interface alive without burning CPU: a nested event loop ended by a timer.
#include "DelayMs.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace tintora {

int DelayDepth = 0;
int DeepestDelayDepth = 0;

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up so that a timer never ends a wait early and we never re-arm for 0 ms.
int remainingMs(Clock::time_point now, Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left < 1 ? 1 : static_cast<int>(left);
}

bool canRunEventLoop()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && !QCoreApplication::closingDown() && QThread::currentThread() == app->thread();
}

class SteadyWaitClock final : public WaitClock
{
public:
    TimePoint now() const override { return Clock::now(); }

    void waitUntil(TimePoint deadline, bool processEvents) override
    {
        if (processEvents) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            for (TimePoint now = Clock::now(); now < deadline; now = Clock::now()) {
                timer.start(remainingMs(now, deadline));
                // exec() refuses to run (returns -1 at once) once the application is quitting;
                // the rest of the wait is then slept below, never spun.
                if (loop.exec() != 0)
                    break;
            }
            timer.stop();
        }
        if (Clock::now() < deadline)
            std::this_thread::sleep_until(deadline);
    }
};

SteadyWaitClock steadyClock;
WaitClock* waitClock = &steadyClock;

} // namespace

WaitClock& SteadyWaitClockInstance()
{
    return steadyClock;
}

WaitClock* SetWaitClock(WaitClock* clock)
{
    WaitClock* previous = waitClock;
    waitClock = clock ? clock : &steadyClock;
    return previous == &steadyClock ? nullptr : previous;
}

WaitClock::TimePoint WaitClockNow()
{
    return waitClock->now();
}

std::uint32_t DelayMs(std::uint32_t ms)
{
    if (ms == 0)
        return 0;
    ++DelayDepth;
    DeepestDelayDepth = std::max(DeepestDelayDepth, DelayDepth);
    const WaitClock::TimePoint start = waitClock->now();
    waitClock->waitUntil(start + std::chrono::milliseconds(ms), canRunEventLoop());
    --DelayDepth;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(waitClock->now() - start).count();
    return elapsed > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(elapsed);
}

void SleepMs(std::uint32_t ms)
{
    waitClock->waitUntil(waitClock->now() + std::chrono::milliseconds(ms), false);
}

} // namespace tintora
