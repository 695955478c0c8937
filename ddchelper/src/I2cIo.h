// The system calls the i2c back end makes, behind an interface so that tests need no hardware.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ddchelper {

/// One message of an I2C_RDWR transfer: the slave address travels with each message, so that
/// the address is not claimed on the file descriptor (a kernel driver bound there is no bar).
struct I2cMessage
{
    unsigned address = 0;
    bool read = false;
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

/// What the back end needs to know of a device node.
struct NodeInfo
{
    std::uint64_t inode = 0;
    std::uint64_t device = 0;   ///< the file system's device (st_dev), as /proc/locks names it
    std::int64_t changedNs = 0; ///< inode change time (made, or its owner or mode changed)
    long long ageMs = -1;       ///< milliseconds since then
};

/// Calls return what the system calls return: -1 with errno set on failure.
class I2cIo
{
public:
    virtual ~I2cIo() = default;

    virtual int open(const std::string& path) = 0; ///< read-write, close-on-exec
    virtual int close(int fd) = 0;
    /// ioctl I2C_SLAVE, or I2C_SLAVE_FORCE when force is set (a kernel driver holds the address).
    virtual int setSlave(int fd, unsigned address, bool force) = 0;
    /// ioctl I2C_RDWR: the messages in one transfer, with repeated starts between them; the
    /// number of messages done, or -1 (EINVAL where the driver offers no plain I2C transfers).
    virtual int transfer(int fd, I2cMessage* messages, std::size_t count) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
    /// stat() of the path; false with errno set when there is none.
    virtual bool node(const std::string& path, NodeInfo& info) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual bool isRoot() = 0;
    /// Runs argv[0] (an absolute path, no shell, no PATH search) and returns its exit status,
    /// or -1 when it could not be started.
    virtual int run(const std::vector<std::string>& argv) = 0;
};

} // namespace ddchelper
