// The system calls the i2c back end makes, behind an interface so that tests need no hardware.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ddchelper {

/// Calls return what the system calls return: -1 with errno set on failure.
class I2cIo
{
public:
    virtual ~I2cIo() = default;

    virtual int open(const std::string& path) = 0; ///< read-write, close-on-exec
    virtual int close(int fd) = 0;
    /// ioctl I2C_SLAVE, or I2C_SLAVE_FORCE when force is set (a kernel driver holds the address).
    virtual int setSlave(int fd, unsigned address, bool force) = 0;
    virtual ssize_t read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t write(int fd, const void* buffer, std::size_t count) = 0;
    virtual int flock(int fd, int operation) = 0;
    virtual void pause(std::chrono::milliseconds duration) = 0;
    virtual bool isRoot() = 0;
    /// Runs argv[0] (an absolute path, no shell, no PATH search) and returns its exit status,
    /// or -1 when it could not be started.
    virtual int run(const std::vector<std::string>& argv) = 0;
};

} // namespace ddchelper
