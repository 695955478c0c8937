// The i2c back end's system calls on a real Linux system.
#pragma once

#include "I2cIo.h"

namespace ddchelper {

// Carries out the I2cIo calls on the running system and keeps no state of its own: the caller owns
// each descriptor open() returns and must close() it, and selects an address with setSlave()
// before plain read() or write().
class PosixI2cIo : public I2cIo
{
public:
    int open(const std::string& path) override;
    int close(int fd) override;
    int setSlave(int fd, unsigned address, bool force) override;
    int transfer(int fd, I2cMessage* messages, std::size_t count) override;
    ssize_t read(int fd, void* buffer, std::size_t count) override;
    ssize_t write(int fd, const void* buffer, std::size_t count) override;
    int flock(int fd, int operation) override;
    void pause(std::chrono::milliseconds duration) override;
    bool node(const std::string& path, NodeInfo& info) override;
    std::chrono::steady_clock::time_point now() override;
    bool isRoot() override;
    int run(const std::vector<std::string>& argv) override;
};

} // namespace ddchelper
