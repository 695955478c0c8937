// A clock for DelayMs and SleepMs that a test owns: waits take no real time.
#pragma once

#include <QCoreApplication>

#include <chrono>

#include "DelayMs.h"

namespace tintora::test {

/**
 * Usage: `TestClock clock;` for the length of a test. A wait processes the events that are
 * ready (posted events, zero-length timers, which is how tests reach the program inside a
 * pause) once, and then the clock jumps to the wait's end. A handler that waits longer than the
 * wait it runs in moves the clock past that wait's end, as real time would. Timers with a length
 * still run on real time, outside the waits.
 */
class TestClock final : public WaitClock
{
public:
    TestClock() : m_previous(SetWaitClock(this)) {}
    ~TestClock() override { SetWaitClock(m_previous); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    TimePoint now() const override { return m_now; }

    void waitUntil(TimePoint deadline, bool processEvents) override
    {
        ++m_waits;
        if (processEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (m_now < deadline)
            m_now = deadline;
    }

    /// Moves the clock on without any wait (time spent outside the waits).
    void advance(std::chrono::milliseconds by) { m_now += by; }

    /// The number of waits (DelayMs and SleepMs calls that waited) so far.
    int waits() const { return m_waits; }

private:
    WaitClock* m_previous;
    TimePoint m_now = std::chrono::steady_clock::now();
    int m_waits = 0;
};

} // namespace tintora::test
