// Keeps the matrix the colour mode last sent on the monitor: writes it again when the monitor
// may have lost it, follows the monitor to another bus, and paces the polls while it is silent.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <QDateTime>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DisplayRecords.h"
#include "WriteReason.h"

class QTimer;

namespace tintora {
struct Enumeration;
}
namespace tintora::platform {
class SystemEvents;
}

namespace tintora::core {

/// The keeper's pauses, in milliseconds; tests shorten them.
struct KeeperTiming
{
    int settleMs = 1500;      ///< from a sign of the monitor's return to the write
    int probeMs = 3000;       ///< probe pace in manual mode while the monitor answers
    int backoffMs = 1000;     ///< first poll interval once the monitor stops answering
    int backoffMaxMs = 30000; ///< the interval doubles up to this
    /// Polls in a row that got nothing before the monitor counts as silent: one lost reply (a
    /// flaky bus) keeps the pace and the retries.
    int silentAfter = 3;
};

/// What the keeper asks of the program around it, given when it is made.
struct KeeperInputs
{
    /// Whether the colour mode corrects at all (false in disable mode); unset: it does.
    std::function<bool()> correcting;
    /// Whether a poll of the auto loop is under way (that poll reads the sensor itself); unset:
    /// never.
    std::function<bool()> pollUnderway;
    /// Makes the source of the system's events (resume, display changes) as the keeper starts;
    /// unset: the desktop's own.
    std::function<tintora::platform::SystemEvents*(QObject* parent)> makeEvents;
    /// The records of the corrected displays, shared with the program's engine; they must outlive
    /// every call on the keeper (stop() and the keeper's end touch only its own timers). Unset:
    /// the keeper keeps its own.
    DisplayRecords* records = nullptr;
};

class TMonitorKeeper : public QObject
{
    Q_OBJECT

public:
    explicit TMonitorKeeper(KeeperInputs inputs = {}, QObject* parent = nullptr);
    ~TMonitorKeeper() override;

    /// The timing every keeper built from now on starts with.
    static KeeperTiming& defaultTiming();
    const KeeperTiming& timing() const { return m_timing; }

    /// Begins to watch: remembers the selected monitor's identity, listens for resume and
    /// display changes, and probes the monitor in manual mode (auto mode polls it anyway; disable
    /// leaves it alone). Before this the keeper only passes matrix writes through.
    void start();
    /// Stops every timer and write; for Exit.
    void stop();
    bool isStarted() const { return m_started; }

    /// Writes m to every corrected display and remembers it as the matrix to restore; false
    /// when the first did not take it (each display that did not is written again at its next
    /// good moment).
    bool writeMatrix(const double m[3][3]);
    /// Writes m to the n-th corrected display only (0 the first), as writeMatrix does.
    bool writeMatrixTo(int n, const double m[3][3]);
    /// The outcome of a sensor read or probe: the monitor answered or not.
    void transferResult(bool answered);
    /// The same for the n-th corrected display (0: transferResult).
    void transferResultOf(int n, bool answered);
    /// The wire values last written to the n-th corrected display and when; empty before the
    /// first.
    std::optional<std::array<std::uint16_t, 9>> matrixOf(int n, QDateTime* when = nullptr) const;
    /// Whether the n-th corrected display answers.
    bool answeringOf(int n) const;

    /// The reason of the writes the program asks for from now on (writeMatrix, writeMatrixTo);
    /// the keeper's own writes again carry theirs.
    void setWriteReason(const WriteReason& reason) { m_asked = reason; }
    const WriteReason& writeReason() const { return m_asked; }
    /// The last write the n-th corrected display took: when, and why.
    using WriteRecord = tintora::core::WriteRecord;
    std::optional<WriteRecord> lastWriteOf(int n) const;
    /// The writes the n-th corrected display took today (local time).
    unsigned writesTodayOf(int n) const;

    /// The pause before the auto loop's next poll: normal while the monitor answers, longer
    /// while it does not.
    int pollPauseMs(int normal) const;
    /// True once (then false) after an event that makes an early poll worth while.
    bool takeWake();

    bool answering() const { return m_failures == 0; }
    int failedWrites() const { return m_first.failedWrites; }

signals:
    /// The corrected displays changed: one found at run time, or one moved to another handle.
    void displaysFound();
    /// A matrix went to a display, or a display stopped or started answering.
    void stateChanged();

public slots:
    /// The computer woke from suspend.
    void systemResumed();
    /// A display was plugged in or out, or switched on or off.
    void displaysChanged();

private:
    /// What the keeper keeps of each corrected display: its part of the display's record.
    using Display = DisplayRecord::Keeping;
    /// The n-th display's record, made (with those before it) when first asked for, and its
    /// restore timer.
    Display& display(int n);
    /// The n-th display's restore timer, made (with those before it) when first asked for.
    QTimer* restoreTimer(int n);
    /// The record of the n-th display when there is one.
    const Display* displayIfKnown(int n) const;

    /// Once the keeper stops watching: every display counts as answering again, so that the
    /// rest of the program does not wait for a return nobody watches for any more.
    void forgetSilence();
    void newChance();
    /// Starts the n-th display's restore timer, for the reason given.
    void scheduleRestore(int n, int delayMs, const char* reason);
    /// Writes the n-th display's matrix again (one found at run time gets the first's). The
    /// first's restore after a resume or a display change first looks for every display in one
    /// enumeration, and then restores the others too.
    void restore(int n);
    /// From a sign of the n-th display's return to its write: the settle time, doubled for
    /// each write in a row it refused while it answered.
    int restoreDelayMs(int n);
    // The reason of a restore: its event's, or a retry when the display's last write failed.
    static WriteReason restoreReason(const char* event, bool lastFailed);
    void recordWrite(Display& d, const double m[3][3], bool taken, unsigned long long ticket,
                     const WriteReason& reason);

    void probe();
    void armProbe();
    bool probeWanted() const;
    /// The answering state machine of the n-th display, the first's included.
    void noteTransfer(int n, bool answered);
    static bool busHeldByOther(int n, bool& noted);

    /// The ways a display is searched for on the buses: the first display by its identity (the
    /// selected monitor, which may come back on another port), the displays after it found
    /// again all together by their EDIDs. A silent display is searched for its own way.
    enum Way : unsigned { FirstByIdentity = 1, OthersByEdid = 2 };
    static Way wayOf(int n) { return n == 0 ? FirstByIdentity : OthersByEdid; }
    /// One search of the buses, in one enumeration for every way asked for. Each display found
    /// on another handle (or new) answers again; returns their numbers. firstTime: the first
    /// display just went silent.
    std::vector<int> search(unsigned ways, bool firstTime = false);
    /// Whether a way's next search is due for a display that stays silent: once per back-off
    /// ceiling.
    bool searchDue(Way way) const;
    /// Looks for the monitor by its identity in seen; true when it was found on another handle.
    bool lookForMonitor(bool firstTime, const tintora::Enumeration* seen);
    /// The n-th display answers on another handle, or is new: its silence says nothing now.
    void foundAgain(int n);
    int backoffMs() const;
    bool othersAnswering() const;

    KeeperInputs m_inputs;
    KeeperTiming m_timing;
    bool m_started = false;
    std::unique_ptr<DisplayRecords> m_ownRecords; ///< when none were given
    DisplayRecords& m_records;                    ///< one record a display, the first at 0
    std::vector<QTimer*> m_restoreTimers;         ///< by display, the first at 0
    // The first display's record and timer, under the names the keeper uses for them.
    Display& m_first;
    int& m_failures = m_first.failures;
    const char*& m_restoreReason = m_first.reason;
    QTimer* m_restoreTimer = nullptr;
    bool m_wake = false;
    bool m_lookAgain = false;
    bool m_restoreAll = false; ///< the restore due concerns every display
    std::array<unsigned char, 128> m_identity{};
    bool m_hasIdentity = false;
    std::array<QElapsedTimer, 2> m_searched; ///< since each way's last search (by Way - 1)
    QElapsedTimer m_changeBurst; ///< since the first display change of the burst in progress
    QTimer* m_probeTimer = nullptr;
    tintora::platform::SystemEvents* m_events = nullptr;
    unsigned long long m_writes = 0;     ///< matrix writes begun, in the order they went out
    unsigned long long m_sequences = 0;  ///< writes of one matrix to every display begun
    WriteReason m_asked = WriteReason::start(0);
    std::optional<WriteReason> m_restoring; ///< the reason of the keeper's own write under way
};

} // namespace tintora::core
