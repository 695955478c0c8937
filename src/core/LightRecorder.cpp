// The light history's feed from the engine's reports, and its coarse write timer.
#include "LightRecorder.h"

#include <QTimer>

#include <algorithm>

namespace tintora::core {

namespace {

// Milliseconds to whole minutes, so 119999 gives 1. Times before 1970 give -1, because integer
// division rounds toward zero and would put -1 ms in minute 0.
std::int64_t minuteOf(qint64 msecs)
{
    return msecs >= 0 ? msecs / 60000 : -1;
}

} // namespace

LightRecorder::LightRecorder(std::unique_ptr<LightHistory> history, Statuses statuses,
                             QObject* parent, Clock clock)
    : QObject(parent), m_history(std::move(history)), m_statuses(std::move(statuses)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
    m_timer = new QTimer(this);
    m_timer->setObjectName(QStringLiteral("LightHistoryTimer"));
    m_timer->setSingleShot(true);
    // Minutes of lateness cost nothing here, and a very coarse timer never wakes the machine
    // on its own account.
    m_timer->setTimerType(Qt::VeryCoarseTimer);
    m_timer->setInterval(FlushIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &LightRecorder::flush);
    // Must come before the first reading, as LightHistory::open asks. The timer is left idle here;
    // statusChanged() starts it once there is something to write.
    m_history->open(currentMinute());
}

LightRecorder::~LightRecorder()
{
    // Does nothing when finish() was already called at exit, since m_finished is set by then.
    finish();
}

std::int64_t LightRecorder::currentMinute() const
{
    return minuteOf(m_clock());
}

void LightRecorder::setReading(bool reading)
{
    if (!reading)
        m_history->breakHolds();
    m_reading = reading;
}

std::vector<QString> LightRecorder::keysOf(const std::vector<DisplayStatus>& statuses)
{
    std::vector<QString> keys;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const DisplayStatus& status = statuses[i];
        // The twins of this display (itself among them), in order.
        std::vector<std::size_t> twins;
        for (std::size_t j = 0; j < statuses.size(); ++j)
            if (statuses[j].name == status.name && statuses[j].serial == status.serial)
                twins.push_back(j);
        QString tag;
        if (twins.size() > 1) {
            // The connector serves as tag only if it is set and no other twin has the same one.
            // Twins on DP-1, DP-1 and HDMI-1 get the tags 1, 2 and HDMI-1.
            const bool connectorsTell =
                !status.connector.isEmpty() &&
                std::count_if(twins.begin(), twins.end(), [&](std::size_t j) {
                    return statuses[j].connector == status.connector;
                }) == 1;
            const auto place = std::find(twins.begin(), twins.end(), i) - twins.begin();
            tag = connectorsTell ? status.connector : QStringLiteral("%1").arg(place + 1);
        }
        keys.push_back(LightHistory::keyFor(status.name, status.serial, tag));
    }
    return keys;
}

void LightRecorder::statusChanged()
{
    if (m_finished)
        return;
    const std::int64_t minute = currentMinute();
    const std::vector<DisplayStatus> statuses = m_statuses();
    const std::vector<QString> keys = keysOf(statuses);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const DisplayStatus& status = statuses[i];
        const QString& key = keys[i];
        if (status.matrixWritten.isValid()) {
            // A key seen for the first time gets an invalid QDateTime here, which differs from any
            // valid time, so its first write is counted. Later reports repeating the same time are
            // not counted again.
            QDateTime& last = m_lastWrite[key];
            if (status.matrixWritten != last) {
                last = status.matrixWritten;
                const qint64 ms = status.matrixWritten.toMSecsSinceEpoch();
                if (status.lastReason && ms >= 0)
                    m_history->addWrite(key, LightWrite{ms / 1000, *status.lastReason});
                else
                    m_history->addWrite(key, minuteOf(ms));
            }
        }
        // Without this, holdUntil() would go on filling minutes with the last light of a display
        // that no longer reports any.
        if (!status.answering || !status.sensor) {
            m_history->breakHold(key);
            continue;
        }
        // Out of auto mode the last reading stays in the report but says nothing about now.
        if (m_reading)
            m_history->addReading(key, minute, status.sensor->data());
    }
    startTimerIfNeeded();
    emit historyChanged();
}

void LightRecorder::flush()
{
    if (m_finished)
        return;
    m_timer->stop();
    const std::int64_t minute = currentMinute();
    // The held light has to be filled in before completeBefore() closes the minutes that are over.
    // The current minute stays open for further readings.
    if (m_reading)
        m_history->holdUntil(minute);
    m_history->completeBefore(minute);
    m_history->save(minute);
    startTimerIfNeeded();
    emit historyChanged();
}

void LightRecorder::finish()
{
    if (m_finished)
        return;
    // Set before the work below, so that a later flush() or statusChanged() returns at once and
    // cannot start the timer again.
    m_finished = true;
    m_timer->stop();
    const std::int64_t minute = currentMinute();
    if (m_reading)
        m_history->holdUntil(minute);
    m_history->completeAll();
    if (m_history->hasPending())
        m_history->save(minute);
}

void LightRecorder::startTimerIfNeeded()
{
    const bool more = m_history->hasPending() || (m_reading && m_history->holding());
    // A running timer is left alone: restarting it at each report would put the write off for as
    // long as reports keep coming.
    if (more && !m_timer->isActive())
        m_timer->start();
}

} // namespace tintora::core
