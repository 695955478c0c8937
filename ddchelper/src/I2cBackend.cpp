// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#include "I2cBackend.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/file.h>

#include "DdcFrame.h"
#include "Diagnostics.h"
#include "PosixI2cIo.h"
#include "ddchelper.h"

namespace fs = std::filesystem;

namespace ddchelper {

namespace {

constexpr std::uint32_t HandleTag = 0x12C00000;
constexpr std::uint32_t HandleTagMask = 0xFFF00000;
constexpr unsigned MaxBus = 0xFFFFF;
// Another DDC/CI program may hold the bus for one transfer; waiting longer than this means
// something is stuck, and the GUI thread must not hang on it.
constexpr int LockAttempts = 50;
constexpr std::chrono::milliseconds LockRetryPause{10};
constexpr std::uint8_t EdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

bool hasEdidHeader(const std::uint8_t* data)
{
    return std::equal(std::begin(EdidHeader), std::end(EdidHeader), data);
}

std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

// Holds the bus device open, locked and addressed for the length of one transfer.
class I2cBackend::Session
{
public:
    Session(I2cIo& io, const std::string& path, unsigned address) : m_io(io)
    {
        m_fd = m_io.open(path);
        if (m_fd < 0)
            return;
        for (int attempt = 0; attempt < LockAttempts; ++attempt) {
            if (m_io.flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                m_locked = true;
                break;
            }
            if (errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR)
                break;
            m_io.pause(LockRetryPause);
        }
        m_ready = m_locked && m_io.setSlave(m_fd, address) == 0;
    }
    ~Session()
    {
        if (m_locked)
            m_io.flock(m_fd, LOCK_UN);
        if (m_fd >= 0)
            m_io.close(m_fd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool ready() const { return m_ready; }
    bool send(const std::uint8_t* data, std::size_t count)
    {
        return m_io.write(m_fd, data, count) == static_cast<ssize_t>(count);
    }
    ssize_t receive(std::uint8_t* data, std::size_t count) { return m_io.read(m_fd, data, count); }

private:
    I2cIo& m_io;
    int m_fd = -1;
    bool m_locked = false;
    bool m_ready = false;
};

I2cBackend::I2cBackend(std::unique_ptr<I2cIo> io, Roots roots)
    : m_io(std::move(io)), m_roots(std::move(roots))
{
}

I2cBackend::I2cBackend() : I2cBackend(std::make_unique<PosixI2cIo>(), Roots{}) {}

std::uint32_t I2cBackend::handleForBus(unsigned bus)
{
    return HandleTag | (bus & MaxBus);
}

std::optional<unsigned> I2cBackend::busFromName(const std::string& name)
{
    static constexpr std::string_view Prefix = "i2c-";
    if (name.size() <= Prefix.size() || name.compare(0, Prefix.size(), Prefix) != 0)
        return std::nullopt;
    unsigned bus = 0;
    for (std::size_t i = Prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        bus = bus * 10 + static_cast<unsigned>(name[i] - '0');
        if (bus > MaxBus)
            return std::nullopt;
    }
    return bus;
}

std::string I2cBackend::devicePath(unsigned bus) const
{
    return m_roots.dev + "/i2c-" + std::to_string(bus);
}

std::optional<unsigned> I2cBackend::connectorBus(const std::string& connector) const
{
    std::error_code error;
    const fs::path ddc = fs::path(connector) / "ddc";
    const fs::path target = fs::read_symlink(ddc, error);
    if (!error) {
        if (auto bus = busFromName(target.filename().string()))
            return bus;
    }
    // Some drivers put the connector's bus beside its attributes instead of linking it.
    std::optional<unsigned> found;
    for (const auto& entry : fs::directory_iterator(connector, error)) {
        if (auto bus = busFromName(entry.path().filename().string())) {
            if (!found || *bus < *found)
                found = bus;
        }
    }
    return found;
}

bool I2cBackend::edidFromSysfs(const std::string& connector, EdidBlock& edid) const
{
    std::ifstream file(fs::path(connector) / "edid", std::ios::binary);
    if (!file)
        return false;
    EdidBlock data{};
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::streamsize got = file.gcount();
    if (got < 128 || !hasEdidHeader(data.data()))
        return false;
    edid = data;
    return true;
}

bool I2cBackend::edidFromBus(unsigned bus, EdidBlock& edid)
{
    Session session(*m_io, devicePath(bus), EdidAddress);
    if (!session.ready())
        return false;
    const std::uint8_t offset = 0;
    if (!session.send(&offset, 1))
        return false;
    EdidBlock data{};
    const ssize_t got = session.receive(data.data(), data.size());
    if (got < 128 || !hasEdidHeader(data.data()))
        return false;
    // A bus that gave only the base block: the rest stays zero.
    std::fill(data.begin() + got, data.end(), std::uint8_t{0});
    edid = data;
    return true;
}

std::vector<std::uint32_t> I2cBackend::enumerate()
{
    m_displays.clear();
    std::error_code error;
    std::vector<std::string> connectors;
    for (const auto& entry : fs::directory_iterator(fs::path(m_roots.sys) / "class/drm", error)) {
        const std::string name = entry.path().filename().string();
        // Connectors are cardN-TYPE-M; cardN itself, renderD* and version are not.
        if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos)
            connectors.push_back(entry.path().string());
    }
    std::sort(connectors.begin(), connectors.end());

    std::vector<std::uint32_t> handles;
    for (const std::string& connector : connectors) {
        if (firstLine(fs::path(connector) / "status") == "disconnected")
            continue;
        const std::optional<unsigned> bus = connectorBus(connector);
        if (!bus || std::any_of(m_displays.begin(), m_displays.end(),
                                [&](const Display& d) { return d.bus == *bus; }))
            continue;
        EdidBlock edid{};
        if (!edidFromSysfs(connector, edid) && !edidFromBus(*bus, edid))
            continue;
        m_displays.push_back({handleForBus(*bus), *bus, connector});
        handles.push_back(handleForBus(*bus));
    }
    return handles;
}

const I2cBackend::Display* I2cBackend::find(std::uint32_t handle) const
{
    if ((handle & HandleTagMask) != HandleTag)
        return nullptr;
    for (const Display& display : m_displays) {
        if (display.handle == handle)
            return &display;
    }
    return nullptr;
}

bool I2cBackend::knows(std::uint32_t handle) const
{
    return find(handle) != nullptr;
}

int I2cBackend::readEdid(std::uint32_t handle, EdidBlock& edid)
{
    const Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (edidFromSysfs(display->connector, edid) || edidFromBus(display->bus, edid))
        return DDC_OK;
    return DDC_ERR_IO;
}

int I2cBackend::write(std::uint32_t handle, const std::uint8_t* message, std::size_t count)
{
    const Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    const std::vector<std::uint8_t> packet = encodeWrite(message, count);
    if (packet.empty())
        return DDC_ERR_BAD_ARGUMENT;
    Session session(*m_io, devicePath(display->bus), DdcCiAddress);
    // The device write carries the bytes after the slave address: 51, 80|n, payload, checksum.
    if (!session.ready() || !session.send(packet.data(), packet.size()))
        return DDC_ERR_IO;
    return DDC_OK;
}

int I2cBackend::read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
                     std::size_t& delivered)
{
    delivered = 0;
    const Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (buffer == nullptr)
        return DDC_ERR_BAD_ARGUMENT;
    if (room < 3)
        return DDC_ERR_BUFFER_TOO_SMALL;
    // Read what the caller has room for (a monitor pads a shorter reply), at most one packet.
    const std::size_t wanted = std::min(room, MaxPacket);
    std::uint8_t data[MaxPacket] = {};
    ssize_t got;
    {
        Session session(*m_io, devicePath(display->bus), DdcCiAddress);
        if (!session.ready())
            return DDC_ERR_IO;
        got = session.receive(data, wanted);
    }
    if (got <= 0)
        return DDC_ERR_IO;
    const DecodedReply reply = decodeReply(data, static_cast<std::size_t>(got));
    if (reply.status == ReplyStatus::Truncated && reply.packetSize > room)
        return DDC_ERR_BUFFER_TOO_SMALL;
    if (reply.status != ReplyStatus::Ok)
        return DDC_ERR_BAD_REPLY;
    std::copy(data, data + reply.packetSize, buffer);
    delivered = reply.packetSize;
    return DDC_OK;
}

bool I2cBackend::driverPresent() const
{
    std::error_code error;
    if (fs::exists(fs::path(m_roots.sys) / "module/i2c_dev", error))
        return true;
    for (const auto& entry : fs::directory_iterator(m_roots.dev, error)) {
        if (busFromName(entry.path().filename().string()))
            return true;
    }
    return false;
}

int I2cBackend::installDriver()
{
    if (driverPresent())
        return DDC_OK;
    if (!m_io->isRoot()) {
        diagnostic("the i2c-dev kernel module is not loaded, so no monitor can be reached. Load "
                   "it with \"sudo modprobe i2c-dev\", and at every boot with \"echo i2c-dev | "
                   "sudo tee /etc/modules-load.d/i2c-dev.conf\".");
        return DDC_ERR_NO_DISPLAY;
    }
    if (m_io->run({"/sbin/modprobe", "i2c-dev"}) != 0 || !driverPresent()) {
        diagnostic("\"/sbin/modprobe i2c-dev\" failed: no monitor can be reached.");
        return DDC_ERR_IO;
    }
    return DDC_OK;
}

} // namespace ddchelper
