// One record per corrected display for the colour engine and the monitor keeper: what each of
// them keeps of the display, side by side, the first display (the selected one) at 0.
#pragma once

#include <QDate>
#include <QDateTime>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "Debounce.h"
#include "WriteReason.h"

namespace tintora::core {

/// A write a display took: when, and why.
struct WriteRecord
{
    QDateTime time;
    WriteReason reason;
};

struct DisplayRecord
{
    /// The colour engine's (the window's auto loop): the display's sensor, its debounce and its
    /// matrix.
    struct Sensing
    {
        std::int32_t sensor[4] = {0, 0, 0, 0}; ///< the last reading that succeeded
        bool hasSensor = false;
        bool silenceReported = false; ///< told once that its sensor never answers
        // The debounce: the current reading, its reference and the count of stable polls
        // (tintora::DebounceStep).
        std::int32_t current[4] = {0, 0, 0, 0};
        std::int32_t reference[4] = {0, 0, 0, 0};
        int debounce = tintora::DebounceDue;
        /// The reading its last matrix for the light was made from (the light's "from").
        std::int32_t lightWritten[4] = {0, 0, 0, 0};
        bool hasLightWritten = false;
        /// The matrix last computed for it, in the wire's scale (the next one it is sent).
        double matrix[3][3] = {};
    };

    /// The monitor keeper's: what the display was last sent, whether it answers, the restore
    /// due, and the writes it took. A record the keeper has not touched yet says what the keeper
    /// says of a display it does not know: answering, never written.
    struct Keeping
    {
        bool hasMatrix = false;
        double matrix[3][3] = {};
        int failures = 0;
        int misses = 0;          ///< polls in a row that got nothing, up to the keeper's limit
        bool busyNoted = false;  ///< the bus held by another program is in the log
        int writeStreak = 0;     ///< writes in a row it refused while it answered
        int failedWrites = 0;    ///< writes it refused, in all
        int moves = 0;           ///< times it was found on another handle
        const char* reason = ""; ///< of the restore due
        // The writes it took: the last one's wire values, when and why, and today's count.
        std::optional<std::array<std::uint16_t, 9>> wire;
        unsigned long long wireTicket = 0; ///< the write that wire records
        std::optional<WriteRecord> last;
        bool lastFailed = false; ///< its last write was refused while it answered
        unsigned today = 0;
        QDate day;
    };

    Sensing sensing;
    Keeping keeping;
};

/// The records of every corrected display, in the order of the corrected displays. The first
/// always exists; records are only ever added, never moved or removed, so a reference to one
/// (the names the engine uses for the first display's fields) stays valid for the container's
/// life.
class DisplayRecords
{
public:
    DisplayRecords() : m_records(1) {}
    DisplayRecords(const DisplayRecords&) = delete;
    DisplayRecords& operator=(const DisplayRecords&) = delete;

    std::size_t size() const { return m_records.size(); }
    /// Whether there is a record for display n.
    bool has(int n) const { return n >= 0 && static_cast<std::size_t>(n) < m_records.size(); }
    DisplayRecord& operator[](std::size_t n) { return m_records[n]; }
    const DisplayRecord& operator[](std::size_t n) const { return m_records[n]; }
    DisplayRecord& front() { return m_records.front(); }
    /// Adds records (fresh ones) until there are at least count.
    void reach(std::size_t count)
    {
        while (m_records.size() < count)
            m_records.emplace_back();
    }

    auto begin() { return m_records.begin(); }
    auto end() { return m_records.end(); }
    auto begin() const { return m_records.begin(); }
    auto end() const { return m_records.end(); }

private:
    std::deque<DisplayRecord> m_records;
};

} // namespace tintora::core
