// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#include "I2cBackend.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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
// Buses below this; the bit above marks a display whose connector has no bus at all.
constexpr unsigned MaxBus = 0x7FFFF;
constexpr std::uint32_t NoBusFlag = 0x80000;
constexpr std::size_t EdidBlockSize = 128;
constexpr std::uint8_t EdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr int EdidAttempts = 2;

// DDC/CI requests the monitor answers: Get VCP Feature, timing report, table read,
// capabilities. The bus stays locked from such a write until its reply has been read.
bool expectsReply(std::uint8_t opcode)
{
    return opcode == 0x01 || opcode == 0x07 || opcode == 0xE2 || opcode == 0xF3;
}

bool validBlock(const std::uint8_t* block)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < EdidBlockSize; ++i)
        sum = static_cast<std::uint8_t>(sum + block[i]);
    return sum == 0;
}

bool validBase(const std::uint8_t* data)
{
    return std::equal(std::begin(EdidHeader), std::end(EdidHeader), data) && validBlock(data);
}

// The monitor name of the base block's 0xFC descriptor, for the report and the fallback rule.
std::string monitorName(const EdidBlock& edid)
{
    for (std::size_t start = 54; start + 18 <= EdidBlockSize; start += 18) {
        const std::uint8_t* d = edid.data() + start;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC || d[4] != 0)
            continue;
        std::string name;
        for (std::size_t i = 5; i < 18 && d[i] != 0x0A; ++i)
            name.push_back(d[i] >= 0x20 && d[i] < 0x7F ? static_cast<char>(d[i]) : '?');
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        return name;
    }
    return {};
}

bool isVarnell(const EdidBlock& edid)
{
    return monitorName(edid).rfind("Varnell", 0) == 0;
}

std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Adapters that sit on a graphics card but carry no monitor: the GPU's power-management
// controller, and SMBus or platform controllers that a driver may register there.
bool deniedAdapterName(const std::string& name)
{
    const std::string n = lower(name);
    return n.find("smbus") != std::string::npos || n.find("smu") != std::string::npos ||
           n.find("designware") != std::string::npos;
}

std::string errorName(int error)
{
    switch (error) {
    case EACCES:
        return "EACCES";
    case EPERM:
        return "EPERM";
    case ENOENT:
        return "ENOENT";
    case EBUSY:
        return "EBUSY";
    case ENXIO:
        return "ENXIO";
    case EREMOTEIO:
        return "EREMOTEIO";
    case EIO:
        return "EIO";
    case ETIMEDOUT:
        return "ETIMEDOUT";
    case EAGAIN:
        return "EAGAIN";
    default:
        return "errno " + std::to_string(error);
    }
}

} // namespace

// A DRM connector as sysfs shows it.
struct I2cBackend::Connector
{
    std::string path; ///< /sys/class/drm/cardN-TYPE-M
    std::string name; ///< cardN-TYPE-M
    std::string type; ///< TYPE: DP, eDP, HDMI-A, DVI-D, LVDS ...
    std::optional<unsigned> ddcLink;
    std::optional<unsigned> child;

    bool isPanel() const { return type == "eDP" || type == "LVDS" || type == "DSI"; }
    bool isDisplayPort() const { return type == "DP" || type == "eDP"; }
    /// The bus that reaches the monitor (see the class comment), or nothing (MST).
    std::optional<unsigned> bus() const
    {
        if (isDisplayPort())
            return child ? child : ddcLink;
        return ddcLink ? ddcLink : child;
    }
};

I2cBackend::I2cBackend(std::unique_ptr<I2cIo> io, Roots roots, NoteSink notes)
    : m_io(std::move(io)), m_roots(std::move(roots))
{
    setNoteSink(std::move(notes));
}

I2cBackend::I2cBackend() : I2cBackend(std::make_unique<PosixI2cIo>(), Roots{}) {}

I2cBackend::~I2cBackend()
{
    endTransaction();
}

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

std::string I2cBackend::adapterName(unsigned bus) const
{
    return firstLine(fs::path(m_roots.sys) / "bus/i2c/devices" / ("i2c-" + std::to_string(bus)) /
                     "name");
}

std::string I2cBackend::pciDeviceOf(const std::string& sysfsPath) const
{
    std::error_code error;
    fs::path path = fs::canonical(sysfsPath, error);
    if (error)
        return {};
    const fs::path top = fs::canonical(fs::path(m_roots.sys) / "devices", error);
    if (error)
        return {};
    // The first folder above with a PCI class is the device the adapter belongs to.
    for (; path.has_relative_path() && path != top; path = path.parent_path()) {
        if (fs::is_regular_file(path / "class", error) &&
            firstLine(path / "class").rfind("0x", 0) == 0)
            return path.string();
    }
    return {};
}

bool I2cBackend::onDisplayController(unsigned bus) const
{
    const std::string device = pciDeviceOf(
        (fs::path(m_roots.sys) / "bus/i2c/devices" / ("i2c-" + std::to_string(bus))).string());
    // PCI base class 0x03: VGA (0x0300xx), XGA, 3D and other display controllers.
    return !device.empty() && firstLine(fs::path(device) / "class").rfind("0x03", 0) == 0;
}

bool I2cBackend::edidFromSysfs(const std::string& connector, EdidBlock& edid) const
{
    if (connector.empty())
        return false;
    std::ifstream file(fs::path(connector) / "edid", std::ios::binary);
    if (!file)
        return false;
    EdidBlock data{};
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::streamsize got = file.gcount();
    if (got < static_cast<std::streamsize>(EdidBlockSize) || !validBase(data.data()))
        return false;
    edid = data;
    return true;
}

int I2cBackend::openBus(unsigned bus, std::string& access, int& problem)
{
    const int fd = m_io->open(devicePath(bus));
    if (fd >= 0) {
        access = "accessible";
        problem = 0;
        return fd;
    }
    const int error = errno;
    if (error == EACCES || error == EPERM) {
        access = "no permission (" + errorName(error) + ")";
        problem = DDC_PROBLEM_NO_PERMISSION;
    } else if (error == ENOENT && !driverPresent()) {
        access = "missing: the i2c-dev module is not loaded";
        problem = DDC_PROBLEM_NO_DRIVER;
    } else {
        access = "cannot be opened (" + errorName(error) + ")";
        problem = DDC_PROBLEM_NO_BUS;
    }
    return -1;
}

void I2cBackend::setProblem(Display* display, int problem, const std::string& detail)
{
    if (display != nullptr) {
        display->problem = problem;
        display->problemDetail = detail;
    }
    if (problem != 0 && m_generalProblem == 0) {
        m_generalProblem = problem;
        m_generalDetail = detail;
    }
}

// Holds the bus device open, locked and addressed; the fd, or -1 with the reason recorded.
bool I2cBackend::beginTransaction(Display& display, unsigned address)
{
    endTransaction();
    const unsigned bus = *display.bus;
    std::string access;
    int problem = 0;
    const int fd = openBus(bus, access, problem);
    if (fd < 0) {
        note(display.handle, DDC_ERR_IO, devicePath(bus) + ": " + access);
        setProblem(&display, problem, devicePath(bus));
        return false;
    }
    // Other DDC/CI programs lock the bus device the same way; wait a while for them.
    const long attempts = LockWait / LockRetryPause;
    bool locked = false;
    for (long attempt = 0;; ++attempt) {
        if (m_io->flock(fd, LOCK_EX | LOCK_NB) == 0) {
            locked = true;
            break;
        }
        if ((errno != EWOULDBLOCK && errno != EAGAIN && errno != EINTR) || attempt >= attempts)
            break;
        m_io->pause(LockRetryPause);
    }
    if (!locked) {
        note(display.handle, DDC_ERR_IO,
             devicePath(bus) + " is held by another program: gave up after " +
                 std::to_string(LockWait.count()) + " ms");
        setProblem(&display, DDC_PROBLEM_BUS_BUSY, devicePath(bus));
        m_io->close(fd);
        return false;
    }
    bool addressed = m_io->setSlave(fd, address, false) == 0;
    if (!addressed && errno == EBUSY) {
        // A kernel driver (ddcci, an EEPROM driver) is bound to the address; i2c-dev still
        // lets us talk to it when asked to.
        addressed = m_io->setSlave(fd, address, true) == 0;
        if (std::find(m_forcedBuses.begin(), m_forcedBuses.end(), bus) == m_forcedBuses.end()) {
            m_forcedBuses.push_back(bus);
            char text[16];
            std::snprintf(text, sizeof text, "0x%02X", address);
            note(display.handle, addressed ? DDC_OK : DDC_ERR_IO,
                 devicePath(bus) + ": a kernel driver holds " + text +
                     " (EBUSY); addressed with I2C_SLAVE_FORCE" + (addressed ? "" : ", refused"));
        }
    }
    if (!addressed) {
        m_io->flock(fd, LOCK_UN);
        m_io->close(fd);
        return false;
    }
    m_held = Held{display.handle, fd, 0};
    return true;
}

void I2cBackend::endTransaction()
{
    if (!m_held)
        return;
    m_io->flock(m_held->fd, LOCK_UN);
    m_io->close(m_held->fd);
    m_held.reset();
}

bool I2cBackend::edidFromBus(unsigned bus, EdidBlock& edid, Display* display)
{
    Display probe;
    probe.handle = handleForBus(bus);
    probe.bus = bus;
    Display& target = display != nullptr ? *display : probe;
    for (int attempt = 0; attempt < EdidAttempts; ++attempt) {
        if (attempt > 0)
            m_io->pause(WriteRetryPause);
        if (!beginTransaction(target, EdidAddress))
            return false; // a bus that cannot be opened or locked does not get better at once
        const int fd = m_held->fd;
        EdidBlock data{};
        const std::uint8_t offset = 0;
        // The base block first; the extension only when the base block announces one.
        bool base =
            m_io->write(fd, &offset, 1) == 1 &&
            m_io->read(fd, data.data(), EdidBlockSize) == static_cast<ssize_t>(EdidBlockSize) &&
            validBase(data.data());
        if (base && data[126] > 0) {
            EdidBlock whole{};
            if (m_io->write(fd, &offset, 1) == 1 &&
                m_io->read(fd, whole.data(), whole.size()) == static_cast<ssize_t>(whole.size()) &&
                std::equal(data.begin(), data.begin() + EdidBlockSize, whole.begin()) &&
                validBlock(whole.data() + EdidBlockSize))
                data = whole;
        }
        endTransaction();
        if (base) {
            edid = data;
            return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> I2cBackend::enumerate()
{
    endTransaction();
    m_displays.clear();
    m_notes.clear();
    m_generalProblem = 0;
    m_generalDetail.clear();
    std::error_code error;

    std::vector<Connector> connectors;
    for (const auto& entry : fs::directory_iterator(fs::path(m_roots.sys) / "class/drm", error)) {
        Connector c;
        c.name = entry.path().filename().string();
        // Connectors are cardN-TYPE-M; cardN itself, renderD* and version are not.
        const std::size_t dash = c.name.find('-');
        const std::size_t last = c.name.rfind('-');
        if (c.name.rfind("card", 0) != 0 || dash == std::string::npos || last <= dash)
            continue;
        c.path = entry.path().string();
        c.type = c.name.substr(dash + 1, last - dash - 1);
        if (c.type == "Writeback" || c.type == "Virtual")
            continue;
        if (firstLine(entry.path() / "status") == "disconnected")
            continue;
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path() / "ddc", linkError);
        if (!linkError)
            c.ddcLink = busFromName(target.filename().string());
        for (const auto& child : fs::directory_iterator(entry.path(), linkError)) {
            if (auto bus = busFromName(child.path().filename().string()))
                if (!c.child || *bus < *c.child)
                    c.child = bus;
        }
        connectors.push_back(std::move(c));
    }
    std::sort(connectors.begin(), connectors.end(),
              [](const Connector& a, const Connector& b) { return a.name < b.name; });

    // Buses that must never see a DDC/CI transfer or a probe: the laptop panels'.
    std::vector<unsigned> untouchable;
    std::vector<unsigned> used;
    const auto taken = [](const std::vector<unsigned>& list, unsigned bus) {
        return std::find(list.begin(), list.end(), bus) != list.end();
    };
    for (const Connector& c : connectors) {
        if (!c.isPanel())
            continue;
        for (const auto& bus : {c.ddcLink, c.child})
            if (bus)
                untouchable.push_back(*bus);
    }

    bool reachableVarnell = false;
    std::vector<std::pair<Display, EdidBlock>> busless;
    const auto addDisplay = [&](Display d, const BusNote& n) {
        d.note = m_notes.size();
        m_notes.push_back(n);
        m_displays.push_back(std::move(d));
    };
    const auto describeBus = [&](unsigned bus, BusNote& n, Display& d) -> bool {
        n.bus = "i2c-" + std::to_string(bus);
        n.adapter = adapterName(bus);
        int problem = 0;
        const int fd = openBus(bus, n.access, problem);
        if (fd >= 0) {
            m_io->close(fd);
            return true;
        }
        setProblem(&d, problem, devicePath(bus));
        note(handleForBus(bus), DDC_ERR_IO, devicePath(bus) + ": " + n.access);
        return false;
    };

    // 1. Connectors with a bus of their own.
    for (const Connector& c : connectors) {
        if (c.isPanel()) {
            BusNote n;
            n.connector = c.name;
            n.bus = c.bus() ? "i2c-" + std::to_string(*c.bus()) : std::string();
            n.adapter = c.bus() ? adapterName(*c.bus()) : std::string();
            n.edid = "not read";
            n.remark = "laptop panel: never sent DDC/CI";
            m_notes.push_back(n);
            continue;
        }
        const std::optional<unsigned> bus = c.bus();
        EdidBlock edid{};
        const bool sysfsEdid = edidFromSysfs(c.path, edid);
        if (!bus) {
            if (sysfsEdid) {
                Display d;
                d.connector = c.path;
                busless.emplace_back(std::move(d), edid);
            }
            continue;
        }
        if (taken(used, *bus))
            continue;
        Display d;
        d.handle = handleForBus(*bus);
        d.bus = *bus;
        d.connector = c.path;
        BusNote n;
        n.connector = c.name;
        const bool open = describeBus(*bus, n, d);
        const bool found = sysfsEdid || (open && edidFromBus(*bus, edid, &d));
        n.edid = found ? "\"" + monitorName(edid) + "\"" : "none";
        if (!found) {
            m_notes.push_back(n);
            continue;
        }
        used.push_back(*bus);
        // A bus the user may not open still reaches the monitor: scanning other adapters would
        // not help, the permission would.
        reachableVarnell = reachableVarnell || isVarnell(edid);
        addDisplay(std::move(d), n);
    }

    // 2. MST connectors: the DPMST adapters of their graphics card, matched by EDID.
    std::vector<unsigned> adapters;
    for (const auto& entry :
         fs::directory_iterator(fs::path(m_roots.sys) / "bus/i2c/devices", error)) {
        if (auto bus = busFromName(entry.path().filename().string()))
            adapters.push_back(*bus);
    }
    std::sort(adapters.begin(), adapters.end());
    for (auto& [display, edid] : busless) {
        const std::string card = pciDeviceOf(display.connector);
        const std::string name = fs::path(display.connector).filename().string();
        for (unsigned bus : adapters) {
            if (taken(used, bus) || taken(untouchable, bus) ||
                adapterName(bus).rfind("DPMST", 0) != 0 || card.empty() ||
                pciDeviceOf(
                    (fs::path(m_roots.sys) / "bus/i2c/devices" / ("i2c-" + std::to_string(bus)))
                        .string()) != card)
                continue;
            Display d = display;
            d.handle = handleForBus(bus);
            d.bus = bus;
            BusNote n;
            n.connector = name;
            EdidBlock fromBus{};
            if (!describeBus(bus, n, d) || !edidFromBus(bus, fromBus, &d) ||
                !std::equal(edid.begin(), edid.begin() + EdidBlockSize, fromBus.begin())) {
                n.edid = "not this monitor's";
                m_notes.push_back(n);
                continue;
            }
            d.problem = 0;
            d.problemDetail.clear();
            n.edid = "\"" + monitorName(edid) + "\"";
            used.push_back(bus);
            reachableVarnell = reachableVarnell || isVarnell(edid);
            display.handle = d.handle; // matched
            addDisplay(std::move(d), n);
            break;
        }
    }

    // 3. No Varnell display on a bus of its own yet (proprietary drivers): the display
    //    controllers' own adapters, probed at 0x50.
    if (!reachableVarnell) {
        for (unsigned bus : adapters) {
            if (taken(used, bus) || taken(untouchable, bus))
                continue;
            const std::string adapter = adapterName(bus);
            if (!onDisplayController(bus) || deniedAdapterName(adapter))
                continue;
            Display d;
            d.handle = handleForBus(bus);
            d.bus = bus;
            BusNote n;
            if (!describeBus(bus, n, d)) {
                n.edid = "not read";
                m_notes.push_back(n);
                continue;
            }
            EdidBlock edid{};
            if (!edidFromBus(bus, edid, &d)) {
                n.edid = "none";
                m_notes.push_back(n);
                continue;
            }
            // A connector that showed this EDID without a bus of its own is this display.
            for (auto& [display, connectorEdid] : busless) {
                if (display.handle == 0 &&
                    std::equal(edid.begin(), edid.begin() + EdidBlockSize, connectorEdid.begin())) {
                    display.handle = d.handle;
                    n.connector = fs::path(display.connector).filename().string();
                    break;
                }
            }
            n.edid = "\"" + monitorName(edid) + "\"";
            used.push_back(bus);
            addDisplay(std::move(d), n);
        }
    }

    // 4. Connectors whose monitor no bus reaches: listed last, so that a reachable display is
    //    chosen first, and kept so that the user learns why nothing changes.
    std::uint32_t index = 0;
    for (auto& [display, edid] : busless) {
        if (display.handle != 0)
            continue;
        Display d = display;
        d.handle = HandleTag | NoBusFlag | (index++ & 0xFFFF);
        const std::string name = fs::path(d.connector).filename().string();
        setProblem(&d, DDC_PROBLEM_NO_BUS, name);
        note(d.handle, DDC_ERR_NO_DISPLAY,
             name + ": no bus reaches this monitor (no ddc link, no AUX channel, no DPMST "
                    "adapter with its EDID)");
        BusNote n;
        n.connector = name;
        n.access = "no bus reaches this monitor (no ddc link, no AUX channel, no DPMST adapter)";
        n.edid = "\"" + monitorName(edid) + "\" (from sysfs)";
        addDisplay(std::move(d), n);
    }

    std::vector<std::uint32_t> handles;
    for (const Display& d : m_displays)
        handles.push_back(d.handle);
    return handles;
}

I2cBackend::Display* I2cBackend::find(std::uint32_t handle)
{
    if ((handle & HandleTagMask) != HandleTag)
        return nullptr;
    for (Display& display : m_displays) {
        if (display.handle == handle)
            return &display;
    }
    return nullptr;
}

const I2cBackend::Display* I2cBackend::find(std::uint32_t handle) const
{
    return const_cast<I2cBackend*>(this)->find(handle);
}

bool I2cBackend::knows(std::uint32_t handle) const
{
    return find(handle) != nullptr;
}

std::optional<unsigned> I2cBackend::busOf(std::uint32_t handle) const
{
    const Display* display = find(handle);
    return display != nullptr ? display->bus : std::nullopt;
}

int I2cBackend::readEdid(std::uint32_t handle, EdidBlock& edid)
{
    Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    endTransaction();
    if (edidFromSysfs(display->connector, edid) ||
        (display->bus && edidFromBus(*display->bus, edid, display)))
        return DDC_OK;
    return DDC_ERR_IO;
}

int I2cBackend::write(std::uint32_t handle, const std::uint8_t* message, std::size_t count)
{
    Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    const std::vector<std::uint8_t> packet = encodeWrite(message, count);
    if (packet.empty())
        return DDC_ERR_BAD_ARGUMENT;
    endTransaction();
    if (!display->bus) {
        setProblem(display, DDC_PROBLEM_NO_BUS, fs::path(display->connector).filename().string());
        return DDC_ERR_IO;
    }
    if (!beginTransaction(*display, DdcCiAddress))
        return DDC_ERR_IO;
    // The device write carries the bytes after the slave address: 51, 80|n, payload, checksum.
    // A monitor busy for a moment refuses it (no acknowledge): try again shortly.
    bool sent = false;
    for (int attempt = 0;; ++attempt) {
        const ssize_t written = m_io->write(m_held->fd, packet.data(), packet.size());
        if (written == static_cast<ssize_t>(packet.size())) {
            sent = true;
            if (attempt > 0)
                note(handle, DDC_OK, "write went through at try " + std::to_string(attempt + 1));
            break;
        }
        const int error = written < 0 ? errno : EIO;
        const bool transient = error == ENXIO || error == EREMOTEIO || error == EIO;
        if (!transient || attempt >= WriteRetries) {
            note(handle, DDC_ERR_IO, "write failed (" + errorName(error) + ")");
            break;
        }
        note(handle, DDC_ERR_IO,
             "write refused (" + errorName(error) + "), trying again in " +
                 std::to_string(WriteRetryPause.count()) + " ms");
        m_io->pause(WriteRetryPause);
    }
    // A request keeps the bus locked until its reply is read: another program's transfer in
    // between would make the monitor answer it instead, or its reply be taken as ours.
    if (!sent || !expectsReply(message[0]))
        endTransaction();
    if (sent && display->problem == DDC_PROBLEM_BUS_BUSY)
        display->problem = 0;
    return sent ? DDC_OK : DDC_ERR_IO;
}

int I2cBackend::read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
                     std::size_t& delivered)
{
    delivered = 0;
    Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (buffer == nullptr)
        return DDC_ERR_BAD_ARGUMENT;
    if (room < 3)
        return DDC_ERR_BUFFER_TOO_SMALL;
    if (!display->bus) {
        setProblem(display, DDC_PROBLEM_NO_BUS, fs::path(display->connector).filename().string());
        return DDC_ERR_IO;
    }
    const bool inTransaction = m_held && m_held->handle == handle;
    if (!inTransaction && !beginTransaction(*display, DdcCiAddress))
        return DDC_ERR_IO;
    // What the caller has room for (a monitor pads a shorter reply), at most one packet, and
    // one byte more: some monitors send their source address twice.
    const std::size_t wanted = std::min(room, MaxPacket) + 1;
    std::uint8_t data[MaxPacket + 1] = {};
    const ssize_t got = m_io->read(m_held->fd, data, wanted);

    int result = DDC_OK;
    std::size_t start = 0;
    DecodedReply reply;
    if (got <= 0) {
        result = DDC_ERR_IO;
    } else if (std::all_of(data, data + got, [](std::uint8_t b) { return b == 0x00; }) ||
               std::all_of(data, data + got, [](std::uint8_t b) { return b == 0xFF; })) {
        result = DDC_ERR_BAD_REPLY; // an idle bus, not a reply
    } else {
        if (got >= 2 && data[0] == DisplaySourceAddress && data[1] == DisplaySourceAddress)
            start = 1;
        reply = decodeReply(data + start, static_cast<std::size_t>(got) - start);
        if (reply.status == ReplyStatus::Truncated && reply.packetSize > room)
            result = DDC_ERR_BUFFER_TOO_SMALL;
        else if (reply.status != ReplyStatus::Ok)
            result = DDC_ERR_BAD_REPLY;
    }

    BusNote& n = m_notes[display->note];
    if (result == DDC_OK) {
        std::copy(data + start, data + start + reply.packetSize, buffer);
        delivered = reply.packetSize;
        n.ddc = 1;
    } else if (n.ddc < 0) {
        n.ddc = 0;
    }
    // The transaction ends with its reply; a failed read leaves the bus locked for the
    // caller's second try, but not for a third.
    if (result == DDC_OK || !inTransaction || ++m_held->failedReads >= 2)
        endTransaction();
    return result;
}

bool I2cBackend::driverPresent() const
{
    std::error_code error;
    if (fs::exists(fs::path(m_roots.sys) / "module/i2c_dev", error) ||
        fs::exists(fs::path(m_roots.sys) / "class/i2c-dev", error))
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
        note(0, DDC_ERR_NO_DISPLAY, "the i2c-dev kernel module is not loaded");
        setProblem(nullptr, DDC_PROBLEM_NO_DRIVER, "i2c-dev");
        return DDC_ERR_NO_DISPLAY;
    }
    if (m_io->run({"/sbin/modprobe", "i2c-dev"}) != 0 || !driverPresent()) {
        diagnostic("\"/sbin/modprobe i2c-dev\" failed: no monitor can be reached.");
        note(0, DDC_ERR_IO, "\"/sbin/modprobe i2c-dev\" failed");
        setProblem(nullptr, DDC_PROBLEM_NO_DRIVER, "i2c-dev");
        return DDC_ERR_IO;
    }
    return DDC_OK;
}

int I2cBackend::problem(std::uint32_t handle, std::string& detail) const
{
    if (handle == 0) {
        detail = m_generalDetail;
        return m_generalProblem;
    }
    const Display* display = find(handle);
    if (display == nullptr)
        return 0;
    detail = display->problemDetail;
    return display->problem;
}

std::string I2cBackend::report() const
{
    std::string text;
    for (const BusNote& n : m_notes) {
        std::string line = n.connector.empty() ? "(adapter scan)" : n.connector;
        line += ": ";
        if (n.bus.empty()) {
            line += "no bus";
        } else {
            line += n.bus + " \"" + n.adapter + "\" " + m_roots.dev + "/" + n.bus;
        }
        if (!n.access.empty())
            line += ", " + n.access;
        if (!n.edid.empty())
            line += "; EDID " + n.edid;
        if (n.remark.empty())
            line += n.ddc > 0    ? "; DDC/CI answered"
                    : n.ddc == 0 ? "; DDC/CI no answer"
                                 : "; DDC/CI not tried";
        else
            line += "; " + n.remark;
        text += line + "\n";
    }
    return text;
}

} // namespace ddchelper
