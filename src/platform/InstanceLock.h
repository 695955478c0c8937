// The lock that keeps a second copy from starting, and the way to the copy that holds it.
#pragma once

#include <QByteArray>
#include <QString>

namespace tintora::platform {

enum class InstanceLock
{
    Acquired,
    HeldByAnother,
    Failed
};
/// Per-user lock (name.lock in privateRuntimeDirectory) that keeps a second copy from starting.
/// Held until the process ends once acquired. Failed (with the reason in error) when no lock
/// can be made: the caller must not take that for "no other copy".
InstanceLock acquireSingleInstanceLock(const QString& name, QString* error = nullptr);
/// The local socket beside the lock of that name, on which a running copy takes requests.
QString instanceSocketPath(const QString& name);
/// Sends request to the copy listening at socketPath; false (error says why) when it cannot.
bool sendToRunningInstance(const QString& socketPath, const QByteArray& request,
                           QString* error = nullptr);

} // namespace tintora::platform
