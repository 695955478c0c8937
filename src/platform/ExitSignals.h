// The ends a session gives a program (logout, Ctrl+C, a closed terminal), taken as a quit.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tintora::platform {

/**
 * While it lives, SIGTERM, SIGINT and SIGHUP no longer end the process at once: each is turned
 * into exitRequested() in the event loop, where the program ends as its own Exit does. A second
 * signal of the same kind ends the process as it would have without this object; one that was
 * ignored at start (nohup) stays ignored.
 */
class ExitSignals : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    ~ExitSignals() override;
    ExitSignals(const ExitSignals&) = delete;
    ExitSignals& operator=(const ExitSignals&) = delete;

    /// The signal taken, 0 while none came. One that comes while nothing is connected to
    /// exitRequested() ends the process at once, as it would have without this object.
    int received() const { return m_received; }

    /// What must be done when the process ends through exit() without leaving main (the
    /// window system's library does so when its connection breaks); empty to do nothing.
    static void setLastWords(std::function<void()> words);
    /// Does now what setLastWords() set, once: for an exit() the program calls itself, while
    /// everything the words use is still alive (by the time exit() runs its handlers, some of
    /// Qt's own statics may be gone).
    static void sayLastWords();

signals:
    void exitRequested(int signal);

private:
    void take();

    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

} // namespace tintora::platform
