// The command-line commands to a running copy (--mode, --preset, --show, --quit, --status): how
// they are read from the arguments, sent over the session bus, and how the status is printed.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace tintora::bus {

struct Command
{
    enum Kind
    {
        None,
        Mode,
        Preset,
        Show,
        Quit,
        Status
    };
    Kind kind = None;
    int value = 0;     ///< the mode (Mode) or the preset code (Preset)
    bool json = false; ///< Status only
};

/// Takes the commands out of argv (argc shrinks), leaving the rest for Qt. False with the reason
/// when an argument is bad: an unknown value, a missing one, two commands, --json alone.
bool takeCommand(int& argc, char** argv, Command* command, QString* error);

/// What a command sent to the running copy came to.
enum class Delivery
{
    Done,       ///< the running copy took it
    NotRunning, ///< the bus is there and nobody owns the program's name
    NoBus,      ///< no session bus: whether a copy runs is unknown
    Failed,     ///< the copy answered with an error, or did not answer
};

/// Sends a Mode, Preset, Show or Quit command; a QCoreApplication must exist. The reason of a
/// failure goes to *why.
Delivery send(const Command& command, QString* why);

/// Waits up to timeoutMs for a program that is starting to take its bus name; true once it has.
bool waitForRunningCopy(int timeoutMs);

/// Everything the interface reports, read from the running copy for --status.
struct Status
{
    QString mode;
    QString preset;
    bool linked = false;
    QList<QVariantMap> displays;
    /// The DesktopNightLight property; empty from a copy that predates it.
    QVariantMap desktopNightLight;
};
Delivery readStatus(Status* status, QString* why);

/// The status as --status prints it: one line per display (a line of its own when there is none).
QString statusText(const Status& status);
/// The same as one JSON object, for scripts.
QByteArray statusJson(const Status& status);

} // namespace tintora::bus
