// Feeds the light history from what the colour engine reports, and writes it now and then.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QDateTime>

#include "DisplayStatus.h"
#include "LightHistory.h"

class QTimer;

namespace tintora::core {

/**
 * Takes the displays' readings and matrix writes as the engine reports them (it never asks the
 * monitor itself) and keeps them in a LightHistory. Completed minutes are written on a coarse
 * timer that runs only while there is something new, and everything at finish(); a program that
 * sits idle in manual or disable mode is never woken by it.
 */
class LightRecorder : public QObject
{
    Q_OBJECT

public:
    using Statuses = std::function<std::vector<DisplayStatus>()>;
    using Clock = std::function<qint64()>; ///< milliseconds since 1970-01-01 UTC

    static constexpr int FlushIntervalMs = 10 * 60 * 1000;

    /// Opens the history (reading its recent days) at the clock's time.
    LightRecorder(std::unique_ptr<LightHistory> history, Statuses statuses,
                  QObject* parent = nullptr, Clock clock = {});
    ~LightRecorder() override;

    /// The engine reads the sensors only in auto mode; out of it, a reading is not the light.
    void setReading(bool reading);
    bool reading() const { return m_reading; }

    /// Each display's key in the history, in the order of statuses: twins of the same name and
    /// serial are told apart by connector where theirs differ, else by their order.
    static std::vector<QString> keysOf(const std::vector<DisplayStatus>& statuses);

    /// Takes what the displays report now (connected to the panel's displayStatusChanged).
    void statusChanged();
    /// Completes the minutes that are over and writes them (the timer's work).
    void flush();
    /// Completes everything, the current minute too, and writes it (at exit).
    void finish();

    const LightHistory& history() const { return *m_history; }
    /// Lets history() give the days from minute `from` on that are older than what is held.
    void readOlderDays(std::int64_t from) { m_history->readOlderDays(from, currentMinute()); }
    std::int64_t currentMinute() const;
    QTimer* flushTimer() const { return m_timer; }

signals:
    /// New readings or samples: the Light page repaints.
    void historyChanged();

private:
    void startTimerIfNeeded();

    std::unique_ptr<LightHistory> m_history;
    Statuses m_statuses;
    Clock m_clock;
    QTimer* m_timer = nullptr;
    bool m_reading = false;
    bool m_finished = false;
    std::map<QString, QDateTime> m_lastWrite;
};

} // namespace tintora::core
