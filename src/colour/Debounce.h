// Whether the room light has changed for good: a reading more than 5 % off its reference on any
// channel, then three stable polls.
#pragma once

#include <cstdint>

namespace tintora {

/// The count of stable polls: below DebounceIdle idle; DebounceIdle .. DebounceDue - 1 counting
/// stable polls since the last change; DebounceDue (a fresh start) a recompute due.
inline constexpr int DebounceIdle = 256;
inline constexpr int DebounceDue = 259;

/// One debounce step of a reading against its reference and count: a reading more than 5 % off
/// the reference on any channel becomes the reference and starts a new count; three stable polls
/// later a recompute is due (1, and the count goes idle). A channel at 0 or 1 (a dark or unread
/// sensor) changes nothing.
int DebounceStep(const std::int32_t (&current)[4], std::int32_t (&reference)[4], int& counter);

} // namespace tintora
