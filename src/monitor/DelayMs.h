// The one waiting routine: waits in the event loop so the interface stays alive.
#pragma once

#include <chrono>
#include <cstdint>

namespace tintora {

/// Number of DelayMs calls in progress (they nest when a handler run inside a wait waits too).
extern int DelayDepth;
/// The deepest DelayDepth reached since the program started.
extern int DeepestDelayDepth;

/// Waits ms milliseconds while the application keeps processing events, and returns the
/// milliseconds that passed. 0 returns at once without processing anything.
std::uint32_t DelayMs(std::uint32_t ms);

/// A plain sleep that processes nothing (the short waits inside a DDC/CI query).
void SleepMs(std::uint32_t ms);

/**
 * The time that DelayMs and SleepMs wait on. The program always waits on the steady clock; a
 * test may install a clock that moves only when something waits, so that a test which counts
 * the turns of a loop need not sit through the loop's pauses.
 */
class WaitClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;
    virtual TimePoint now() const = 0;
    /// Returns once now() has reached deadline. With processEvents, the application's events
    /// are processed during the wait (handlers then run nested inside it).
    virtual void waitUntil(TimePoint deadline, bool processEvents) = 0;
};

/// The steady clock, which the waits use unless another is set.
WaitClock& SteadyWaitClockInstance();

/// Makes every later wait use clock (nullptr: the steady clock); returns the clock it replaces.
WaitClock* SetWaitClock(WaitClock* clock);

/// The current time of the clock the waits use.
WaitClock::TimePoint WaitClockNow();

} // namespace tintora
