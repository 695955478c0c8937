// Keeps the matrix the colour mode last sent on the monitor through suspend, power cycles,
// re-plugs and lost writes.
#include "TMonitorKeeper.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "ColourModel.h"
#include "DelayMs.h"
#include "MonitorLink.h"
#include "SystemEvents.h"

namespace tintora::core {

namespace {

Q_LOGGING_CATEGORY(lcMonitor, "tintora.monitor")

// A restore that comes due inside the pause of a monitor command (a write to any display, a
// sensor read) goes out after that command, never nested inside it. The command's own pause
// processes events, so the look runs inside it and takes nothing but a check; it comes often
// because the moments between commands may be short (the auto loop's pause between two sensor
// reads): a longer step can fall inside a command every time and never find one.
constexpr int BusyRetryMs = 5;

// The display's number as tintora-ddc detect prints it.
int displayNumber(int n)
{
    return tintora::CorrectedIndex(n);
}

} // namespace

KeeperTiming& TMonitorKeeper::defaultTiming()
{
    static KeeperTiming timing;
    return timing;
}

TMonitorKeeper::TMonitorKeeper(KeeperInputs inputs, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_timing(defaultTiming()),
      m_ownRecords(m_inputs.records ? nullptr : std::make_unique<DisplayRecords>()),
      m_records(m_inputs.records ? *m_inputs.records : *m_ownRecords),
      m_first(m_records.front().keeping)
{
    m_restoreTimer = restoreTimer(0);
    m_probeTimer = new QTimer(this);
    m_probeTimer->setSingleShot(true);
    m_probeTimer->setObjectName(QStringLiteral("probeTimer"));
    connect(m_probeTimer, &QTimer::timeout, this, &TMonitorKeeper::probe);
}

TMonitorKeeper::~TMonitorKeeper()
{
    if (m_started)
        forgetSilence();
}

void TMonitorKeeper::forgetSilence()
{
    tintora::MonitorAnswering = true;
    for (auto& display : tintora::CorrectedDisplays)
        display.answering = true;
}

void TMonitorKeeper::start()
{
    if (m_started)
        return;
    m_started = true;
    if (tintora::Edid && tintora::Edid->Length >= static_cast<int>(m_identity.size()) &&
        tintora::SelectedDisplay >= 0) {
        std::memcpy(m_identity.data(), tintora::Edid->Buffer, m_identity.size());
        m_hasIdentity = true;
    }
    m_events = m_inputs.makeEvents ? m_inputs.makeEvents(this)
                                   : new tintora::platform::SystemEvents(this);
    connect(m_events, &tintora::platform::SystemEvents::resumed, this,
            &TMonitorKeeper::systemResumed);
    connect(m_events, &tintora::platform::SystemEvents::displaysChanged, this,
            &TMonitorKeeper::displaysChanged);
    armProbe();
}

void TMonitorKeeper::stop()
{
    if (!m_started)
        return;
    m_started = false;
    m_probeTimer->stop();
    delete m_events;
    m_events = nullptr;
    for (QTimer* timer : m_restoreTimers)
        timer->stop();
    forgetSilence();
}

bool TMonitorKeeper::writeMatrix(const double m[3][3])
{
    double matrix[3][3];
    std::copy(&m[0][0], &m[0][0] + 9, &matrix[0][0]);
    const unsigned long long sequence = ++m_sequences;
    const bool taken = writeMatrixTo(0, matrix);
    // The same matrix to every other corrected display, each on its own account. A newer one
    // chosen inside one of these writes' pauses has gone to every display already: this one
    // must not follow it there.
    for (int n = 1; n < tintora::CorrectedCount() && sequence == m_sequences; ++n)
        writeMatrixTo(n, matrix);
    return taken;
}

bool TMonitorKeeper::writeMatrixTo(int n, const double m[3][3])
{
    const WriteReason reason = m_restoring ? *m_restoring : m_asked;
    Display& d = display(n);
    double matrix[3][3];
    std::copy(&m[0][0], &m[0][0] + 9, &matrix[0][0]);
    // Remembered before the write: a restore run from inside its pause sends this one too.
    std::copy(&matrix[0][0], &matrix[0][0] + 9, &d.matrix[0][0]);
    d.hasMatrix = true;
    const unsigned long long ticket = ++m_writes;
    const bool taken = tintora::SendMatrixTo(n, matrix, tintora::MatrixScale) == 0;
    recordWrite(d, matrix, taken, ticket, reason);
    if (taken)
        d.writeStreak = 0;
    if (!m_started || taken)
        return taken;
    // Only a display that answers and still refuses the write is asked less often; writes
    // that failed while it was off say nothing about it once it is back.
    if (d.failures == 0)
        ++d.writeStreak;
    ++d.failedWrites;
    if (n == 0) {
        qCInfo(lcMonitor,
               "matrix write failed (%d so far); it is written again at the next good moment",
               d.failedWrites);
    } else {
        qCInfo(lcMonitor,
               "display %d: matrix write failed; it is written again at the next good moment",
               displayNumber(n));
    }
    transferResultOf(n, false);
    return false;
}

// Another program holding the monitor's bus says nothing about the monitor: no back-off, no
// search on every bus.
bool TMonitorKeeper::busHeldByOther(int n, bool& noted)
{
    std::string detail;
    if (tintora::ProblemOfCorrected(n, detail) != DDC_PROBLEM_BUS_BUSY)
        return false;
    if (!noted)
        qCInfo(lcMonitor, "display %d: its bus %s is in use by another program; the polls go on",
               displayNumber(n), detail.c_str());
    noted = true;
    return true;
}

void TMonitorKeeper::transferResult(bool answered)
{
    transferResultOf(0, answered);
}

void TMonitorKeeper::noteTransfer(int n, bool answered)
{
    // One state machine for every display. The first also paces the probes (each of its
    // results re-arms them) and its silence backs them off.
    Display& d = display(n);
    const bool first = n == 0;
    if (answered) {
        const bool missed = d.misses > 0;
        d.misses = 0;
        d.busyNoted = false;
        if (d.failures == 0) {
            // A matrix write lost to a lone miss is made again now that the display answers.
            if (missed && d.writeStreak > 0 && d.hasMatrix && !restoreTimer(n)->isActive())
                scheduleRestore(n, restoreDelayMs(n), "monitor back");
            return;
        }
        d.failures = 0;
        tintora::CorrectedAnswering(n) = true;
        const int delay = restoreDelayMs(n);
        if (first)
            qCInfo(lcMonitor, "monitor answers again; its matrix is written again in %d ms", delay);
        else
            qCInfo(lcMonitor, "display %d answers again; its matrix is written again in %d ms",
                   displayNumber(n), delay);
        scheduleRestore(n, delay, "monitor back");
        if (first)
            armProbe();
        return;
    }
    // A bus in use by another program, or one query whose retries ran out (a single transient
    // on a flaky bus), is no silence: silent only after several polls in a row got nothing.
    if (busHeldByOther(n, d.busyNoted) ||
        (d.failures == 0 && ++d.misses < m_timing.silentAfter)) {
        if (first)
            armProbe();
        return;
    }
    ++d.failures;
    tintora::CorrectedAnswering(n) = false;
    const bool firstSilence = d.failures == 1;
    if (firstSilence && first)
        qCInfo(lcMonitor, "monitor does not answer; polling it less often (at most every %.1f s)",
               m_timing.backoffMaxMs / 1000.0);
    else if (firstSilence)
        qCInfo(lcMonitor, "display %d does not answer; the other displays go on",
               displayNumber(n));
    // Enumerating means opening every display bus and reading EDIDs: done when a display goes
    // silent, then only once per back-off ceiling, in case it came back on another port without
    // a hot-plug event (hot-plug events and resume look at once).
    if (firstSilence || searchDue(wayOf(n))) {
        for (const int found : search(wayOf(n), firstSilence)) {
            const int delay = restoreDelayMs(found);
            if (found == 0)
                qCInfo(lcMonitor, "monitor found again; its matrix is written again in %d ms",
                       delay);
            scheduleRestore(found, delay, found == 0 ? "monitor found again" : "display found");
        }
    }
    if (first)
        armProbe();
}

int TMonitorKeeper::pollPauseMs(int normal) const
{
    // While another display answers, the polls go on at their pace for it.
    return m_started && m_failures > 0 && !othersAnswering() ? std::max(normal, backoffMs())
                                                              : normal;
}

bool TMonitorKeeper::takeWake()
{
    const bool wake = m_wake;
    m_wake = false;
    return wake;
}

void TMonitorKeeper::systemResumed()
{
    if (!m_started)
        return;
    // logind may say it twice, and a flood of the signal is one line, as it is one write.
    if (!m_restoreTimer->isActive() || m_restoreReason != std::string_view("resume"))
        qCInfo(lcMonitor, "resumed from suspend; the matrix is written again in %d ms",
               m_timing.settleMs);
    // Docks come back with new bus numbers after a suspend.
    m_lookAgain = true;
    newChance();
    m_restoreAll = true;
    scheduleRestore(0, m_timing.settleMs, "resume");
}

void TMonitorKeeper::displaysChanged()
{
    if (!m_started)
        return;
    // A plug brings a burst of events: the timer starts again at each, so one write follows.
    // Events that never stop (a bad cable, a KVM) hold it back no longer than twice the settle
    // time from the first of them: the other displays are looked after all the same.
    const bool pending =
        m_restoreTimer->isActive() && m_restoreReason == std::string_view("display change");
    if (!pending) {
        qCInfo(lcMonitor, "displays changed; the matrix is written again in %d ms",
               m_timing.settleMs);
        m_changeBurst.start();
    }
    m_lookAgain = true;
    m_restoreAll = true;
    newChance();
    const qint64 latest = 2LL * m_timing.settleMs - m_changeBurst.elapsed();
    scheduleRestore(0, static_cast<int>(std::clamp<qint64>(latest, 0, m_timing.settleMs)),
                    "display change");
}

void TMonitorKeeper::newChance()
{
    // The monitor may be back: the next poll comes soon, not after a long back-off.
    if (m_failures > 1)
        m_failures = 1;
    m_wake = true;
    // A probe due sooner keeps its time: a stream of events must not put it off for ever.
    const int interval = m_failures == 0 ? m_timing.probeMs : backoffMs();
    if (!m_probeTimer->isActive() || m_probeTimer->remainingTime() > interval)
        armProbe();
}

void TMonitorKeeper::scheduleRestore(int n, int delayMs, const char* reason)
{
    display(n).reason = reason;
    restoreTimer(n)->start(std::max(0, delayMs));
}

void TMonitorKeeper::restore(int n)
{
    if (!m_started || (n > 0 && n >= tintora::CorrectedCount()))
        return;
    Display& d = display(n);
    if (tintora::CommandDepth > 0) {
        restoreTimer(n)->start(BusyRetryMs);
        return;
    }
    // A resume or a display change concerns every display, and is the first's to restore: it
    // looks for them all, writes its own matrix, then sets the others' restores going. A
    // display's own return concerns that display alone.
    const bool all = n == 0 && std::exchange(m_restoreAll, false);
    // Every display is searched for, each its own way; the write below and the others'
    // restores that follow serve those found.
    if (n == 0 && std::exchange(m_lookAgain, false))
        search(FirstByIdentity | OthersByEdid);
    // A display found at run time has no matrix of its own yet: it gets the first display's.
    const Display& source = d.hasMatrix ? d : m_first;
    if (source.hasMatrix) {
        if (n == 0)
            qCInfo(lcMonitor, "writing the matrix again (%s)", d.reason);
        else
            qCInfo(lcMonitor, "display %d: %s (%s)", displayNumber(n),
                   d.hasMatrix ? "writing the matrix again" : "writing the current matrix",
                   d.reason);
        double matrix[3][3];
        std::copy(&source.matrix[0][0], &source.matrix[0][0] + 9, &matrix[0][0]);
        m_restoring = restoreReason(d.reason, d.lastFailed);
        writeMatrixTo(n, matrix);
        m_restoring.reset();
    }
    if (all)
        for (int other = 1; other < tintora::CorrectedCount() && m_started; ++other)
            scheduleRestore(other, 0, m_restoreReason);
}

void TMonitorKeeper::probe()
{
    if (!m_started)
        return;
    // A running auto loop reads the sensor itself, disable mode asks the monitor nothing (it
    // falls back to the identity by itself), and no probe goes out inside another command's
    // pause.
    const bool pollUnderway = m_inputs.pollUnderway && m_inputs.pollUnderway();
    if (!pollUnderway && tintora::DelayDepth == 0 && probeWanted()) {
        for (int n = 0; (n == 0 || n < tintora::CorrectedCount()) && m_started; ++n) {
            // A probe that was under way when its display was found on another port says
            // nothing about the new one.
            const int moves = display(n).moves;
            const bool answered = tintora::ProbeMonitorOf(n) == 0;
            if (moves == display(n).moves)
                transferResultOf(n, answered);
        }
    }
    if (m_started)
        armProbe();
}

void TMonitorKeeper::armProbe()
{
    if (m_started)
        m_probeTimer->start(m_failures == 0 ? m_timing.probeMs : backoffMs());
}

std::vector<int> TMonitorKeeper::search(unsigned ways, bool firstTime)
{
    std::vector<int> found;
    const bool forFirst = (ways & FirstByIdentity) != 0;
    const bool forOthers = (ways & OthersByEdid) != 0;
    // One enumeration for every way that looks; none when neither has anything to look for.
    std::optional<tintora::Enumeration> seen;
    if (tintora::SelectedDisplay >= 0 &&
        ((forFirst && m_hasIdentity) || (forOthers && tintora::CorrectedDisplays.count() > 0)))
        seen = tintora::EnumerateAgain();
    if (!seen)
        return found;
    if (forFirst && lookForMonitor(firstTime, &*seen)) {
        foundAgain(0);
        found.push_back(0);
    }
    if (forOthers) {
        m_searched[OthersByEdid - 1].start();
        const std::vector<int> changed = tintora::RefindCorrectedDisplays(&*seen);
        for (const int n : changed) {
            DDCHandle handle = 0;
            tintora::CorrectedHandle(n, handle);
            qCInfo(lcMonitor, "display %d found at handle 0x%08X", displayNumber(n), handle);
            foundAgain(n);
        }
        found.insert(found.end(), changed.begin(), changed.end());
        if (!changed.empty())
            emit displaysFound();
    }
    return found;
}

bool TMonitorKeeper::lookForMonitor(bool firstTime, const tintora::Enumeration* seen)
{
    if (!m_hasIdentity || tintora::SelectedDisplay < 0)
        return false;
    m_searched[FirstByIdentity - 1].start();
    const DDCHandle before = tintora::DisplayHandles[tintora::SelectedDisplay];
    if (!tintora::SelectDisplayWithEdid(m_identity.data(), static_cast<int>(m_identity.size()),
                                        seen)) {
        if (firstTime)
            qCInfo(lcMonitor, "monitor not found; still looking for it");
        return false;
    }
    const DDCHandle after = tintora::DisplayHandles[tintora::SelectedDisplay];
    if (after == before)
        return false;
    qCInfo(lcMonitor, "monitor moved from handle 0x%08X to 0x%08X", before, after);
    return true;
}

void TMonitorKeeper::foundAgain(int n)
{
    Display& d = display(n);
    d.failures = 0;
    // The misses that made it silent were on its old port: a lone miss on the new one is no
    // more silence than anywhere else.
    d.misses = 0;
    ++d.moves;
    tintora::CorrectedAnswering(n) = true;
    if (n == 0) {
        // The back-off its silence built up says nothing about the monitor now: the probes
        // and polls go back to their pace, the next poll at once.
        m_wake = true;
        armProbe();
    }
}

bool TMonitorKeeper::searchDue(Way way) const
{
    // A coarse timer may fire a little early: one first back-off step of slack, so that polls
    // paced at the ceiling each get their search.
    const QElapsedTimer& last = m_searched[way - 1];
    return !last.isValid() ||
           last.elapsed() >= std::max(0, m_timing.backoffMaxMs - m_timing.backoffMs);
}

bool TMonitorKeeper::probeWanted() const
{
    return !m_inputs.correcting || m_inputs.correcting();
}

int TMonitorKeeper::backoffMs() const
{
    long long interval = m_timing.backoffMs;
    for (int i = 1; i < m_failures && interval < m_timing.backoffMaxMs; ++i)
        interval *= 2;
    return static_cast<int>(std::min<long long>(interval, m_timing.backoffMaxMs));
}

int TMonitorKeeper::restoreDelayMs(int n)
{
    // A monitor that keeps refusing the write is asked less and less often.
    const int streak = display(n).writeStreak;
    long long delay = m_timing.settleMs;
    for (int i = 1; i < streak && delay < m_timing.backoffMaxMs; ++i)
        delay *= 2;
    return static_cast<int>(
        std::min<long long>(delay, std::max(m_timing.settleMs, m_timing.backoffMaxMs)));
}

void TMonitorKeeper::transferResultOf(int n, bool answered)
{
    n = std::max(n, 0);
    if (!m_started || (n > 0 && n >= tintora::CorrectedDisplays.count()))
        return;
    // The change counts as it stands at the end: a display found again on another port at
    // once never stopped answering.
    const bool before = display(n).failures == 0;
    noteTransfer(n, answered);
    if (before != (display(n).failures == 0))
        emit stateChanged();
}

std::optional<std::array<std::uint16_t, 9>> TMonitorKeeper::matrixOf(int n, QDateTime* when) const
{
    const Display* d = displayIfKnown(std::max(n, 0));
    if (d == nullptr)
        return std::nullopt;
    if (when)
        *when = d->last ? d->last->time : QDateTime();
    return d->wire;
}

bool TMonitorKeeper::answeringOf(int n) const
{
    const Display* d = displayIfKnown(std::max(n, 0));
    return d == nullptr || d->failures == 0;
}

TMonitorKeeper::Display& TMonitorKeeper::display(int n)
{
    const auto index = static_cast<std::size_t>(std::max(n, 0));
    m_records.reach(index + 1);
    restoreTimer(n);
    return m_records[index].keeping;
}

QTimer* TMonitorKeeper::restoreTimer(int n)
{
    const auto index = static_cast<std::size_t>(std::max(n, 0));
    while (m_restoreTimers.size() <= index) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        const int k = static_cast<int>(m_restoreTimers.size());
        connect(timer, &QTimer::timeout, this, [this, k] { restore(k); });
        m_restoreTimers.push_back(timer);
    }
    return m_restoreTimers[index];
}

const TMonitorKeeper::Display* TMonitorKeeper::displayIfKnown(int n) const
{
    return m_records.has(n) ? &m_records[static_cast<std::size_t>(n)].keeping : nullptr;
}

bool TMonitorKeeper::othersAnswering() const
{
    const int count = tintora::CorrectedCount();
    for (int n = 1; n < count; ++n)
        if (answeringOf(n))
            return true;
    return false;
}

void TMonitorKeeper::recordWrite(Display& d, const double m[3][3], bool taken,
                                 unsigned long long ticket, const WriteReason& reason)
{
    // A write made inside this one's pause went out after it: the display holds that one.
    if (!taken) {
        // Refused while it answered: a failed write. Writes lost while it was silent are the
        // monitor's return when they go out again.
        if (ticket >= d.wireTicket && d.failures == 0)
            d.lastFailed = true;
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    if (d.day != now.date()) {
        d.day = now.date();
        d.today = 0;
    }
    ++d.today;
    if (ticket < d.wireTicket)
        return;
    d.wireTicket = ticket;
    d.lastFailed = false;
    d.last = WriteRecord{now, reason};
    std::array<std::uint16_t, 9> wire{};
    unsigned short values[9];
    tintora::MatrixWireValues(m, tintora::MatrixScale, values);
    std::copy(std::begin(values), std::end(values), wire.begin());
    d.wire = wire;
    emit stateChanged();
}

std::optional<TMonitorKeeper::WriteRecord> TMonitorKeeper::lastWriteOf(int n) const
{
    const Display* d = displayIfKnown(n);
    return d ? d->last : std::nullopt;
}

unsigned TMonitorKeeper::writesTodayOf(int n) const
{
    const Display* d = displayIfKnown(n);
    return d && d->day == QDate::currentDate() ? d->today : 0;
}

WriteReason TMonitorKeeper::restoreReason(const char* event, bool lastFailed)
{
    using Kind = WriteReason::Kind;
    if (lastFailed)
        return WriteReason::of(Kind::Retry);
    const std::string_view what(event ? event : "");
    if (what == "resume")
        return WriteReason::of(Kind::Resume);
    if (what == "display change")
        return WriteReason::of(Kind::HotPlug);
    if (what == "monitor found again" || what == "display found")
        return WriteReason::of(Kind::FoundAgain);
    return WriteReason::of(Kind::PowerCycle);
}

} // namespace tintora::core
