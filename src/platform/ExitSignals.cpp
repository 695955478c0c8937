// Signals turned into events through a pipe: the handler only writes a byte.
#include "ExitSignals.h"

#include <QMetaMethod>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace tintora::platform {

namespace {

constexpr int Taken[] = {SIGTERM, SIGINT, SIGHUP};
int pipeEnds[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    // The next one of its kind ends the process at once: a program stuck in its ending can
    // still be stopped.
    std::signal(signal, SIG_DFL);
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

std::function<void()>& lastWords()
{
    static std::function<void()> words;
    return words;
}

void lastWordsOnce()
{
    // Once, and never again from inside itself.
    const std::function<void()> words = std::move(lastWords());
    lastWords() = {};
    if (words)
        words();
}

} // namespace

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ExitSignals::take);
    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Taken) {
        // One ignored when the program was started (nohup, a background job of a script)
        // stays ignored, as whoever started it asked.
        struct sigaction before
        {
        };
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

ExitSignals::~ExitSignals()
{
    for (const int signal : Taken) {
        struct sigaction now
        {
        };
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == onSignal)
            std::signal(signal, SIG_DFL);
    }
}

void ExitSignals::take()
{
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) {
        if (m_received != 0)
            continue;
        m_received = byte;
        if (!isSignalConnected(QMetaMethod::fromSignal(&ExitSignals::exitRequested))) {
            // Nobody can end the program as Exit does yet: the window is still being set up,
            // perhaps behind a message box that nobody will close at logout. End as the
            // signal would have; nothing but the last words is left to write so early.
            lastWordsOnce();
            std::signal(byte, SIG_DFL);
            ::raise(byte);
            continue;
        }
        emit exitRequested(byte);
    }
}

void ExitSignals::setLastWords(std::function<void()> words)
{
    static const bool registered = std::atexit(lastWordsOnce) == 0;
    (void)registered;
    lastWords() = std::move(words);
}

void ExitSignals::sayLastWords()
{
    lastWordsOnce();
}

} // namespace tintora::platform
