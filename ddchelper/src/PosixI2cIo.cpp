// The i2c back end's system calls on a real Linux system.
#include "PosixI2cIo.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ddchelper {

int PosixI2cIo::open(const std::string& path)
{
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int PosixI2cIo::close(int fd)
{
    return ::close(fd);
}

int PosixI2cIo::setSlave(int fd, unsigned address, bool force)
{
    return ::ioctl(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, static_cast<unsigned long>(address));
}

ssize_t PosixI2cIo::read(int fd, void* buffer, std::size_t count)
{
    ssize_t result;
    do {
        result = ::read(fd, buffer, count);
    } while (result < 0 && errno == EINTR);
    return result;
}

ssize_t PosixI2cIo::write(int fd, const void* buffer, std::size_t count)
{
    ssize_t result;
    do {
        result = ::write(fd, buffer, count);
    } while (result < 0 && errno == EINTR);
    return result;
}

int PosixI2cIo::flock(int fd, int operation)
{
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

void PosixI2cIo::pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool PosixI2cIo::isRoot()
{
    return ::geteuid() == 0;
}

int PosixI2cIo::run(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/')
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn, not fork: the caller may be a threaded GUI program.
    if (::posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace ddchelper
