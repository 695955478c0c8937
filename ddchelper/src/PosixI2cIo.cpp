// The i2c back end's system calls on a real Linux system.
#include "PosixI2cIo.h"

#include <cerrno>
#include <thread>

#include <ctime>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Carries out each I2cIo call with the matching Linux system call and keeps its convention of -1
// with errno set. A caller opens a node, then either picks an address with setSlave() for read()
// and write(), or uses transfer(), whose messages carry their own addresses, and closes the
// descriptor at the end. Calls that a signal may interrupt are repeated on EINTR. environ gives
// programs started by run() this process's environment.
extern char** environ;

namespace ddchelper {

// O_CLOEXEC keeps the bus descriptor from leaking into programs started by run().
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
    // Not repeated on EINTR: Linux has already released the descriptor by then, and a second close
    // could hit one another thread just opened.
    return ::close(fd);
}

int PosixI2cIo::setSlave(int fd, unsigned address, bool force)
{
    return ::ioctl(fd, force ? I2C_SLAVE_FORCE : I2C_SLAVE, static_cast<unsigned long>(address));
}

int PosixI2cIo::transfer(int fd, I2cMessage* messages, std::size_t count)
{
    // The kernel takes at most 42 messages in one transfer; we send one or two.
    i2c_msg msgs[2] = {};
    // Guards the fixed array above; errno is set by hand because no system call has failed.
    if (count == 0 || count > 2) {
        errno = EINVAL;
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
        msgs[i].addr = static_cast<__u16>(messages[i].address);
        msgs[i].flags = messages[i].read ? I2C_M_RD : 0;
        msgs[i].len = static_cast<__u16>(messages[i].size);
        // The buffer is borrowed: the kernel reads or fills the caller's memory directly, so it
        // must stay valid during the call.
        msgs[i].buf = messages[i].data;
    }
    i2c_rdwr_ioctl_data data{msgs, static_cast<__u32>(count)};
    int result;
    do {
        result = ::ioctl(fd, I2C_RDWR, &data);
    } while (result < 0 && errno == EINTR);
    return result;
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
        // Only EINTR repeats the call, so with LOCK_NB a lock held elsewhere is reported at once
        // as EWOULDBLOCK.
        result = ::flock(fd, operation);
    } while (result < 0 && errno == EINTR);
    return result;
}

void PosixI2cIo::pause(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

bool PosixI2cIo::node(const std::string& path, NodeInfo& info)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    info.inode = st.st_ino;
    info.device = st.st_dev;
    info.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // Both times are wall clock: a change at 10.0 s seen at 12.5 s gives 2500. The age is negative
    // if the clock was set back.
    info.ageMs = (nowNs - info.changedNs) / 1000000;
    return true;
}

std::chrono::steady_clock::time_point PosixI2cIo::now()
{
    return std::chrono::steady_clock::now();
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
    // A program ended by a signal has no exit status and gives -1 as well.
    if (waited != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace ddchelper
