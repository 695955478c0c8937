// The running copy: the lock that keeps a second copy out, and what a second start asks of the
// copy that holds it (over the session bus, else through the single-instance socket).
#pragma once

#include <QString>

namespace tintora::bus {
struct Command;
}

namespace tintora::app {

/// A second start asks the running copy to show its window; 0 when it was asked, 1 when it
/// cannot be reached.
int askRunningCopyToShow(const QString& socketPath);
/// --status and --quit: 0 when done, 1 when no copy runs or it cannot be reached.
int runQuery(const tintora::bus::Command& command);
/// --mode, --preset and --show while another copy holds the lock.
int sendToRunningCopy(const tintora::bus::Command& command, const QString& socketPath);

} // namespace tintora::app
