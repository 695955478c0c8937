// Calls from outside the program (the D-Bus interface, a second start) taken one at a time,
// never inside a monitor command's pause, the last of each kind winning.
#pragma once

#include <QObject>

#include <array>
#include <functional>

class QTimer;

namespace tintora::core {

/**
 * Everything runs on one thread and every pause of a monitor command processes events, so a
 * call carried out the moment it arrives would run inside the pause of the write it interrupts,
 * and a flood of calls would nest without end. Here a call waits until no monitor command is
 * in progress and no other call runs. While it waits, a newer call of the same kind takes its
 * place (the older one counts as done: it was overtaken), so the queue never holds more than
 * one call of each kind.
 */
class CallQueue : public QObject
{
    Q_OBJECT

public:
    enum Kind
    {
        Choice, ///< a colour mode or a preset: one choice, the last one wins
        Linked, ///< "Same colour on every monitor"
        NightLight, ///< pausing the desktop's own night light
        Show,   ///< the main window
        Quit,   ///< Exit
        KindCount
    };
    using Action = std::function<void()>;

    /// busy: true while a call must wait (by default: while a monitor command is in progress).
    explicit CallQueue(QObject* parent = nullptr, std::function<bool()> busy = {});
    ~CallQueue() override;

    /// Queues run as the call of its kind; done (if given) follows once it ran or was
    /// overtaken by a newer call of the same kind. Runs it at once when nothing is in progress.
    void post(Kind kind, Action run, Action done = {});

    /// How many calls wait.
    int waiting() const;
    /// Calls carried out, and calls overtaken before their turn.
    int taken() const { return m_taken; }
    int overtaken() const { return m_overtaken; }

private:
    struct Entry
    {
        Action run;
        Action done;
        unsigned long long order = 0; // when it was posted: calls run in the order they came
    };
    void drain();
    bool mustWait() const;

    std::function<bool()> m_busy;
    std::array<Entry, KindCount> m_entries{};
    unsigned long long m_order = 0;
    bool m_running = false;
    int m_taken = 0;
    int m_overtaken = 0;
    QTimer* m_retry = nullptr;
};

} // namespace tintora::core
