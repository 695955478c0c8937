// The client end of the running copy's socket: a second start hands its request over.
#include "InstanceLock.h"

#include "SystemError.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tintora::platform {

using detail::errnoText;
using detail::setError;

// The request goes out byte for byte, with no line end added. InstanceServer acts only on a line
// that ends in '\n', so the caller must include it. True means the socket took every byte, not
// that the other copy has acted on them.
bool sendToRunningInstance(const QString& socketPath, const QByteArray& request, QString* error)
{
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty()) {
        setError(error, QStringLiteral("no place for its socket"));
        return false;
    }
    // The path needs a terminating zero byte, which the zeroed address supplies after the copy.
    // With a sun_path of 108 bytes, as on Linux, 107 fit and 108 are refused.
    if (path.size() >= qsizetype(sizeof(address.sun_path))) {
        setError(error,
                 QStringLiteral("the path %1 is too long for a local socket").arg(socketPath));
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    // A copy that is busy starting takes the request from its backlog later; never wait long.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (!sent)
        setError(error, QStringLiteral("%1: %2").arg(socketPath, errnoText(errno)));
    qsizetype done = 0;
    // One send may take only part: if 200 of 300 bytes go, the next pass sends 100 from offset
    // 200. An empty request skips the loop and reports just the connect.
    while (sent && done < request.size()) {
        const ssize_t n =
            ::send(fd, request.constData() + done, size_t(request.size() - done), MSG_NOSIGNAL);
        // A signal only repeats the send, while an expired time limit ends the loop as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            setError(error, QStringLiteral("%1: %2").arg(socketPath, errnoText(errno)));
        sent = n > 0;
        done += n > 0 ? n : 0;
    }
    ::close(fd);
    return sent;
}

} // namespace tintora::platform
