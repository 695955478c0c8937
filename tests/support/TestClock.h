// Clocks for DelayMs and SleepMs that a test owns: TestClock, whose waits take no real time, and
// FastClock, whose waits take a fraction of it.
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


/**
 * A clock that runs factor times as fast as real time, for a test that must sit through the
 * program's pauses as they are, in their order and beside the timers of the event loop, only
 * shorter: a wait of 500 ms takes 50 real ms at factor 10 while the events are processed. The
 * program's own timers (QTimer) still run on real time.
 */
class FastClock final : public WaitClock
{
public:
    explicit FastClock(int factor) : m_factor(factor), m_previous(SetWaitClock(this)) {}
    ~FastClock() override { SetWaitClock(m_previous); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    TimePoint now() const override
    {
        return m_start + (std::chrono::steady_clock::now() - m_start) * m_factor;
    }

    void waitUntil(TimePoint deadline, bool processEvents) override
    {
        // The real moment at which now() reaches deadline, rounded up.
        const auto span = deadline - m_start;
        const TimePoint real = m_start + (span + decltype(span)(m_factor - 1)) / m_factor;
        SteadyWaitClockInstance().waitUntil(real, processEvents);
    }

private:
    int m_factor;
    WaitClock* m_previous;
    TimePoint m_start = std::chrono::steady_clock::now();
};

} // namespace tintora::test
