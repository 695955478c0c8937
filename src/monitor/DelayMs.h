// The one waiting routine: waits in the event loop so the interface stays alive.
#pragma once

#include <cstdint>

namespace tintora {

/// Number of DelayMs calls in progress (they nest when a handler run inside a wait waits too).
extern int DelayDepth;

/// Waits ms milliseconds while the application keeps processing events, and returns the
/// milliseconds that passed. 0 returns at once without processing anything.
std::uint32_t DelayMs(std::uint32_t ms);

/// A plain sleep that processes nothing (the short waits inside a DDC/CI query).
void SleepMs(std::uint32_t ms);

} // namespace tintora
