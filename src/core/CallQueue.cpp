// Outside calls one at a time, never inside a monitor command's pause.
#include "CallQueue.h"

#include <QLoggingCategory>
#include <QTimer>

#include <utility>

#include "DelayMs.h"
#include "MonitorLink.h"

namespace tintora::core {

namespace {

// Quiet unless asked for (QT_LOGGING_RULES="tintora.calls.debug=true"): what a flood came to.
Q_LOGGING_CATEGORY(lcCalls, "tintora.calls", QtInfoMsg)

// While a call waits for a monitor command to end, it looks again this often. The command's
// own pause processes events, so the look runs inside it; it takes nothing but a check.
constexpr int RetryMs = 5;

} // namespace

CallQueue::CallQueue(QObject* parent, std::function<bool()> busy)
    : QObject(parent), m_busy(std::move(busy))
{
    if (!m_busy)
        m_busy = [] { return tintora::CommandDepth > 0; };
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    m_retry->setInterval(RetryMs);
    connect(m_retry, &QTimer::timeout, this, &CallQueue::drain);
}

CallQueue::~CallQueue()
{
    qCDebug(lcCalls, "outside calls: %d taken, %d overtaken; deepest wait nesting %d", m_taken,
            m_overtaken, tintora::DeepestDelayDepth);
    // Callers waiting for their answer get it: the program is ending.
    for (Entry& entry : m_entries)
        if (entry.done)
            std::exchange(entry.done, nullptr)();
}

void CallQueue::post(Kind kind, Action run, Action done)
{
    Entry& entry = m_entries[static_cast<std::size_t>(kind)];
    if (entry.run) {
        ++m_overtaken;
        if (entry.done)
            std::exchange(entry.done, nullptr)();
    }
    entry.run = std::move(run);
    entry.done = std::move(done);
    entry.order = ++m_order;
    drain();
}

int CallQueue::waiting() const
{
    int count = 0;
    for (const Entry& entry : m_entries)
        count += entry.run ? 1 : 0;
    return count;
}

bool CallQueue::mustWait() const
{
    return m_running || m_busy();
}

void CallQueue::drain()
{
    while (waiting() > 0) {
        if (mustWait()) {
            // Inside a call's or a command's pause: looked at again once that may be over.
            if (!m_retry->isActive())
                m_retry->start();
            return;
        }
        Entry* next = nullptr;
        for (Entry& entry : m_entries)
            if (entry.run && (next == nullptr || entry.order < next->order))
                next = &entry;
        const Action run = std::exchange(next->run, nullptr);
        const Action done = std::exchange(next->done, nullptr);
        ++m_taken;
        {
            // Cleared however the call ends: an error escaping it must not stop every later one.
            struct Running
            {
                bool& flag;
                ~Running() { flag = false; }
            } running{m_running = true};
            try {
                run();
            } catch (...) {
                // The caller is answered all the same; the error goes where every error of a
                // handler goes.
                if (done)
                    done();
                throw;
            }
        }
        if (done)
            done();
    }
}

} // namespace tintora::core
