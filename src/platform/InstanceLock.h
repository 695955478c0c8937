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
/// Per-user lock that keeps a second copy from starting: name.lock in accountStateDirectory(),
/// one place for every copy of the user on the machine whatever the environment of a start says
/// or whichever runtime folders exist. Held until the process ends once acquired; the holder
/// writes the path of its socket (instanceSocketPath) into it. Failed (with the reason in error)
/// when no lock can be made: the caller must not take that for "no other copy".
InstanceLock acquireSingleInstanceLock(const QString& name, QString* error = nullptr);
/// The local socket this copy takes requests on: name.socket in privateRuntimeDirectory().
QString instanceSocketPath(const QString& name);
/// The socket of the copy that holds the lock of that name, as it wrote it into the lock (a
/// copy that took the lock a moment ago is given a little time to write it); this start's own
/// instanceSocketPath when the lock names none.
QString runningInstanceSocketPath(const QString& name);
/// Sends request to the copy listening at socketPath; false (error says why) when it cannot.
bool sendToRunningInstance(const QString& socketPath, const QByteArray& request,
                           QString* error = nullptr);

} // namespace tintora::platform
