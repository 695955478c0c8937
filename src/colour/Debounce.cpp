/*
 * Counts stable polls against a reference; the caller keeps both reference and counter between
 * calls.
 */
#include "Debounce.h"

#include <cstdlib>

namespace tintora {

namespace {
constexpr int ChangeThresholdPercent = 5;
constexpr int StablePolls = 3;
static_assert(DebounceIdle + StablePolls == DebounceDue);
} // namespace

int DebounceStep(const std::int32_t (&current)[4], std::int32_t (&reference)[4], int& counter)
{
    // A channel at 0 or 1 means a dark or unread sensor: keep the last matrix.
    for (int ch = 0; ch < 4; ++ch)
        if (current[ch] <= 1)
            return 0;

    bool changed = false;
    for (int ch = 0; ch < 4 && !changed; ++ch) {
        const std::int64_t ref = reference[ch];
        // No usable reference yet: the reading is adopted, and the division below never sees zero.
        if (ref <= 1) {
            changed = true;
        } else {
            // The division truncates: from 1000, a reading of 1059 gives 5 and is stable, 1060
            // gives 6 and is a change.
            const std::int64_t percent = std::llabs(std::int64_t{current[ch]} - ref) * 100 / ref;
            changed = percent > ChangeThresholdPercent;
        }
    }

    if (changed) {
        counter = DebounceIdle;
        for (int ch = 0; ch < 4; ++ch)
            reference[ch] = current[ch];
    } else if (counter >= DebounceIdle) {
        ++counter;
    }

    // A counter that starts at 259 is already 260 after one stable poll, so equality would miss
    // it.
    if (counter >= DebounceDue) {
        counter = 0;
        return 1;
    }
    return 0;
}

} // namespace tintora
