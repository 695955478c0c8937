// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#include "I2cBackend.h"

#include "ddchelper_varnell.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/file.h>
#include <sys/sysmacros.h>

#include "DdcFrame.h"
#include "Diagnostics.h"
#include "PosixI2cIo.h"
#include "ddchelper.h"

namespace fs = std::filesystem;

namespace ddchelper {

using discovery::busFromName;
using discovery::EdidBlockSize;
using discovery::validBase;
using discovery::validBlock;
using discovery::Via;

namespace {

constexpr std::uint32_t HandleTag = 0x12C00000;
constexpr std::uint32_t HandleTagMask = 0xFFF00000;
// Buses below this; the bit above marks a display whose connector has no bus at all.
constexpr unsigned MaxBus = 0x7FFFF;
constexpr std::uint32_t NoBusFlag = 0x80000;
// Buses below 4096 (all real ones) carry a generation in bits 12 to 18: a bus that leads to
// another monitor than before gets a new handle.
constexpr unsigned GenerationBuses = 0x1000;
constexpr unsigned GenerationShift = 12;
constexpr unsigned Generations = 0x80;
constexpr int EdidAttempts = 2;
constexpr std::uint8_t GetVcpOpcode = 0x01;
constexpr std::uint8_t SetVcpOpcode = 0x03;
constexpr std::uint8_t GetVcpReplyOpcode = 0x02;

// DDC/CI requests the monitor answers: Get VCP Feature, timing report, table read,
// capabilities. The bus stays locked from such a write until its reply has been read.
bool expectsReply(std::uint8_t opcode)
{
    return opcode == GetVcpOpcode || opcode == 0x07 || opcode == 0xE2 || opcode == 0xF3;
}

// The Varnell commands (the sensor request, the matrix): Get or Set VCP of the vendor code.
bool vendorCommand(const std::uint8_t* message, std::size_t count)
{
    return count >= 2 && (message[0] == GetVcpOpcode || message[0] == SetVcpOpcode) &&
           message[1] == VendorVcpCode;
}

// Bytes 8 to 125 of the base block say which monitor it is. The kernel rewrites the extension
// count (126) and the checksum (127) of the base block it shows in sysfs when it drops a bad
// extension, while the bus still gives the original: the two are the same monitor.
constexpr std::size_t IdentityStart = 8;
constexpr std::size_t IdentityEnd = 126;

template <typename Block>
bool sameMonitor(const EdidBlock& a, const Block& b)
{
    return std::equal(a.begin() + IdentityStart, a.begin() + IdentityEnd,
                      b.begin() + IdentityStart);
}

// The monitor name of the base block's 0xFC descriptor, for the report: '?' for a byte that is
// not printable ASCII, no trailing spaces, and empty for a text that begins with its 0x0A.
std::string monitorName(const EdidBlock& edid)
{
    const std::string_view text = edidDescriptorText(edid.data(), EdidBlockSize, MonitorNameTag);
    std::string name;
    if (text.empty() || text.front() == '\n')
        return name;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        name.push_back(byte >= 0x20 && byte < 0x7F ? c : '?');
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// The library decides on the base block alone.
bool isVarnell(const EdidBlock& edid)
{
    return isVarnellEdid(edid.data(), EdidBlockSize);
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
    case EINVAL:
        return "EINVAL";
    case ENOMSG:
        return "nothing done";
    default:
        return "errno " + std::to_string(error);
    }
}

// Errors of a write that the monitor or the link may not repeat: no acknowledge (ENXIO,
// EREMOTEIO), a glitch (EIO), and DP AUX's time-out and busy sink (ETIMEDOUT, EAGAIN).
bool transientWriteError(int error)
{
    return error == ENXIO || error == EREMOTEIO || error == EIO || error == ETIMEDOUT ||
           error == EAGAIN;
}

// The errno a transfer gets here when the driver reported it done with fewer messages than it
// was given: evdi does so, with nothing sent, while DisplayLink's service is not connected.
constexpr int NothingDone = ENOMSG;

std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

// The connector says the monitor is switched off or asleep (DPMS), or not driven at all.
bool connectorAsleep(const std::string& connectorPath)
{
    if (connectorPath.empty())
        return false;
    const std::string dpms = firstLine(fs::path(connectorPath) / "dpms");
    const std::string enabled = firstLine(fs::path(connectorPath) / "enabled");
    return dpms == "Off" || dpms == "Standby" || dpms == "Suspend" || enabled == "disabled";
}

// A connector without hot-plug detection reports "unknown": it may well have a monitor.
bool usableStatus(const std::string& status)
{
    return status == "connected" || status == "unknown";
}

std::string connectorName(const std::string& path)
{
    return fs::path(path).filename().string();
}

} // namespace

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

std::uint32_t I2cBackend::handleFor(unsigned bus, const EdidBlock* identity)
{
    auto found = m_history.find(bus);
    if (found == m_history.end()) {
        BusHistory history;
        if (identity != nullptr)
            history.identity = *identity;
        found = m_history.emplace(bus, history).first;
    } else if (identity != nullptr && !sameMonitor(found->second.identity, *identity)) {
        found->second.identity = *identity;
        found->second.generation = (found->second.generation + 1) % Generations;
    }
    if (bus >= GenerationBuses)
        return handleForBus(bus);
    return HandleTag | (found->second.generation << GenerationShift) | bus;
}

std::string I2cBackend::devicePath(unsigned bus) const
{
    return m_roots.dev + "/i2c-" + std::to_string(bus);
}

std::string I2cBackend::adapterName(unsigned bus) const
{
    return discovery::adapterName(m_roots.sys, bus);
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
    NodeInfo node;
    if ((error == EACCES || error == EPERM) && m_io->node(devicePath(bus), node) &&
        node.ageMs >= 0 && node.ageMs < UdevGraceMs) {
        // Right after a plug or a resume the node is there before udev has given the user
        // access: not a problem yet; the next transfer tries again.
        access = "not accessible yet (" + errorName(error) + ", the device is " +
                 std::to_string(node.ageMs) + " ms old: udev may not have granted it yet)";
        problem = DDC_PROBLEM_NOT_YET;
    } else if (error == EACCES || error == EPERM) {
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

// A DDC/CI write that nothing took: the monitor gives its EDID but does not answer DDC/CI
// (switched off in its menu, an input that does not carry it), or it is asleep or off, as the
// connector tells; a driver that handled nothing passes nothing on at all.
void I2cBackend::noAnswer(Display& display, int error)
{
    const std::string name =
        display.connector.empty() ? devicePath(*display.bus) : connectorName(display.connector);
    // A monitor that answered DDC/CI before has not had it switched off since: it sleeps, or it
    // was switched off.
    const bool answeredBefore =
        display.hasIdentity &&
        std::any_of(m_answered.begin(), m_answered.end(),
                    [&](const EdidBlock& edid) { return sameMonitor(edid, display.identity); });
    // Only a refused acknowledge (ENXIO, EREMOTEIO) says the monitor is there and does not
    // answer; EIO or a time-out may be the link's (a stalling MST sideband), and is no problem
    // the user can act on.
    if (error == NothingDone)
        setProblem(&display, DDC_PROBLEM_NO_BUS, name);
    else if (error == ENXIO || error == EREMOTEIO)
        setProblem(&display,
                   answeredBefore || connectorAsleep(display.connector) ? DDC_PROBLEM_ASLEEP
                                                                        : DDC_PROBLEM_NO_ANSWER,
                   name);
}

void I2cBackend::answered(const Display& display)
{
    if (display.hasIdentity &&
        std::none_of(m_answered.begin(), m_answered.end(),
                     [&](const EdidBlock& edid) { return sameMonitor(edid, display.identity); }))
        m_answered.push_back(display.identity);
}

// A held lock or a node not granted yet says nothing about the next transfer, which may fail
// for another reason (or not at all).
void I2cBackend::clearPassingProblem(Display& display)
{
    if (display.problem == DDC_PROBLEM_BUS_BUSY || display.problem == DDC_PROBLEM_NOT_YET)
        setProblem(&display, 0, {});
}

// Holds the bus device open and locked; false with the reason recorded.
bool I2cBackend::beginTransaction(Display& display)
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
    // Other DDC/CI programs (a desktop's power daemon among them) lock the bus device the same
    // way. One try: whoever waits for them waits in its own event loop, never in here.
    if (m_io->flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const std::string holder = lockHolder(bus);
        const std::string detail = devicePath(bus) + (holder.empty() ? "" : " (" + holder + ")");
        if (!display.busyNoted)
            note(display.handle, DDC_ERR_IO, detail + " is held by another program");
        display.busyNoted = true;
        setProblem(&display, DDC_PROBLEM_BUS_BUSY, detail);
        m_io->close(fd);
        return false;
    }
    if (display.busyNoted)
        note(display.handle, DDC_OK, devicePath(bus) + " is free again");
    display.busyNoted = false;
    m_held = Held{display.handle, bus, fd, 0, 0};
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

// The process holding the bus device's lock, as /proc/locks and /proc/PID/comm name it:
// "process 1234, powerdevil"; empty when the system does not say.
std::string I2cBackend::lockHolder(unsigned bus) const
{
    NodeInfo node;
    if (!m_io->node(devicePath(bus), node))
        return {};
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(node.device),
                  minor(node.device), static_cast<unsigned long long>(node.inode));
    std::ifstream locks(m_roots.proc + "/locks");
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:1027 0 EOF"; a waiter's line has "->" after the id.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.size() < 6 || w[1] == "->" || w[5] != wanted)
            continue;
        const std::string& pid = w[4];
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == "0")
            continue;
        const std::string name = firstLine(fs::path(m_roots.proc) / pid / "comm");
        return "process " + pid + (name.empty() ? "" : ", " + name);
    }
    return {};
}

bool I2cBackend::plainBus(unsigned bus) const
{
    return std::find(m_plainBuses.begin(), m_plainBuses.end(), bus) != m_plainBuses.end();
}

// One I2C_RDWR transfer. False with errno set when it failed; a transfer the driver reports as
// done with fewer messages than it was given failed as well (errno NothingDone). A driver that
// refuses I2C_RDWR itself (EINVAL, ENOTTY) marks the bus for plain reads and writes.
bool I2cBackend::rdwr(I2cMessage* messages, std::size_t count)
{
    const unsigned bus = m_held->bus;
    const int done = m_io->transfer(m_held->fd, messages, count);
    if (done == static_cast<int>(count))
        return true;
    if (done >= 0) {
        if (std::find(m_shortBuses.begin(), m_shortBuses.end(), bus) == m_shortBuses.end()) {
            m_shortBuses.push_back(bus);
            note(m_held->handle, DDC_ERR_IO,
                 devicePath(bus) + ": the driver handled " + std::to_string(done) + " of " +
                     std::to_string(count) +
                     " messages: nothing reached the monitor (a DisplayLink dock whose "
                     "service is not running?)");
        }
        errno = NothingDone;
        return false;
    }
    if (errno == EINVAL || errno == ENOTTY) {
        const int error = errno;
        m_plainBuses.push_back(bus);
        note(m_held->handle, DDC_OK,
             devicePath(bus) + ": the driver refuses I2C_RDWR (" + errorName(error) +
                 "); plain reads and writes");
        errno = error;
    }
    return false;
}

// For drivers without I2C_RDWR: the address is set on the descriptor. A kernel driver bound
// there (ddcci) makes I2C_SLAVE fail with EBUSY; I2C_SLAVE_FORCE still reaches the monitor.
bool I2cBackend::addressPlain(unsigned address)
{
    if (m_held->slave == address)
        return true;
    const unsigned bus = m_held->bus;
    bool addressed = m_io->setSlave(m_held->fd, address, false) == 0;
    if (!addressed && errno == EBUSY) {
        addressed = m_io->setSlave(m_held->fd, address, true) == 0;
        if (std::find(m_forcedBuses.begin(), m_forcedBuses.end(), bus) == m_forcedBuses.end()) {
            m_forcedBuses.push_back(bus);
            char text[16];
            std::snprintf(text, sizeof text, "0x%02X", address);
            note(m_held->handle, addressed ? DDC_OK : DDC_ERR_IO,
                 devicePath(bus) + ": a kernel driver holds " + text +
                     " (EBUSY); addressed with I2C_SLAVE_FORCE" + (addressed ? "" : ", refused"));
        }
    }
    if (addressed)
        m_held->slave = address;
    return addressed;
}

ssize_t I2cBackend::busWrite(unsigned address, const std::uint8_t* data, std::size_t count)
{
    return busTransfer(address, false, const_cast<std::uint8_t*>(data), count);
}

ssize_t I2cBackend::busRead(unsigned address, std::uint8_t* data, std::size_t count)
{
    return busTransfer(address, true, data, count);
}

ssize_t I2cBackend::busTransfer(unsigned address, bool reading, std::uint8_t* data,
                                std::size_t count)
{
    if (!plainBus(m_held->bus)) {
        // I2C_RDWR names the address in the message and claims nothing: a kernel driver
        // bound to 0x37 does not stand in the way.
        I2cMessage message{address, reading, data, count};
        if (rdwr(&message, 1))
            return static_cast<ssize_t>(count);
        if (!plainBus(m_held->bus))
            return -1;
    }
    if (!addressPlain(address))
        return -1;
    if (reading)
        return m_io->read(m_held->fd, data, count);
    const ssize_t written = m_io->write(m_held->fd, data, count);
    if (written >= 0 && written != static_cast<ssize_t>(count)) {
        errno = NothingDone;
        return -1;
    }
    return written;
}

// The EDID at 0x50, 128 bytes at a time: a DP MST branch refuses I2C reads of more than 255
// bytes, so the extension is read on its own at offset 128. The offset and the read go in one
// transfer, as the kernel reads EDIDs: some sinks behind MST hubs ignore an offset written on
// its own and serve another block. Two plain calls only where I2C_RDWR is refused.
bool I2cBackend::edidFromBus(unsigned bus, EdidBlock& edid, Display* display)
{
    Display probe;
    probe.handle = handleForBus(bus);
    probe.bus = bus;
    Display& target = display != nullptr ? *display : probe;
    const auto block = [&](std::uint8_t offset, std::uint8_t* out) {
        if (!plainBus(bus)) {
            I2cMessage messages[2] = {{EdidAddress, false, &offset, 1},
                                      {EdidAddress, true, out, EdidBlockSize}};
            if (rdwr(messages, 2))
                return true;
            if (!plainBus(bus))
                return false;
        }
        return busWrite(EdidAddress, &offset, 1) == 1 &&
               busRead(EdidAddress, out, EdidBlockSize) == static_cast<ssize_t>(EdidBlockSize);
    };
    for (int attempt = 0; attempt < EdidAttempts; ++attempt) {
        if (attempt > 0)
            m_io->pause(WriteRetryPause);
        if (!beginTransaction(target))
            return false; // a bus that cannot be opened or locked does not get better at once
        EdidBlock data{};
        const bool base = block(0, data.data()) && validBase(data.data());
        if (base && data[126] > 0) {
            if (!block(static_cast<std::uint8_t>(EdidBlockSize), data.data() + EdidBlockSize) ||
                !validBlock(data.data() + EdidBlockSize)) {
                std::fill(data.begin() + EdidBlockSize, data.end(), 0);
                note(target.handle, DDC_OK,
                     devicePath(bus) + ": the EDID extension could not be read; the base block "
                                       "is kept");
            }
        }
        endTransaction();
        if (base) {
            edid = data;
            return true;
        }
    }
    return false;
}

bool I2cBackend::answersDdcCi(Display& display)
{
    const std::uint8_t request[2] = {GetVcpOpcode, 0x10};
    const std::vector<std::uint8_t> packet = encodeWrite(request, sizeof request);
    bool answered = false;
    // A monitor that answers a first request with the null message (not ready) gets a second.
    for (int attempt = 0; attempt < 2 && !answered; ++attempt) {
        if (!beginTransaction(display))
            return false;
        if (busWrite(DdcCiAddress, packet.data(), packet.size()) ==
            static_cast<ssize_t>(packet.size())) {
            // The second request gets longer, for a monitor that was not ready in time.
            m_io->pause(attempt == 0 ? ReplyPause : SlowReplyPause);
            std::uint8_t reply[MaxPacket + 1] = {};
            const ssize_t got = busRead(DdcCiAddress, reply, 12);
            std::size_t start = got >= 2 && reply[0] == DisplaySourceAddress &&
                                        reply[1] == DisplaySourceAddress
                                    ? 1
                                    : 0;
            if (got > 0) {
                const DecodedReply decoded =
                    decodeReply(reply + start, static_cast<std::size_t>(got) - start);
                answered = decoded.status == ReplyStatus::Ok &&
                           reply[start + 2] == GetVcpReplyOpcode;
            }
        }
        endTransaction();
    }
    return answered;
}

// What one enumeration has found so far, handed from step to step.
struct I2cBackend::Search
{
    discovery::Topology topology;
    std::vector<unsigned> used; ///< buses given to a display
    bool reachableVarnell = false;
    bool anyEdid = false;
    bool scanned = false;
    bool scanAnswered = false;
    /// Connectors with a monitor's EDID that no bus of their own reaches; a scanned adapter
    /// that answers the same EDID is theirs (the entry's handle is set then).
    std::vector<std::pair<Display, EdidBlock>> busless;
    std::vector<RefusedAdapter> refusedScan;

    bool taken(unsigned bus) const
    {
        return std::find(used.begin(), used.end(), bus) != used.end();
    }
};

// One connector's candidate buses as they are tried.
struct I2cBackend::ConnectorSearch
{
    explicit ConnectorSearch(const discovery::Connector& c) : connector(c) {}

    const discovery::Connector& connector;
    EdidBlock sysfsEdid{};
    bool hasSysfsEdid = false;
    bool mst = false;
    /// The bus to fall back on when none answers DDC/CI: the first that reached the monitor,
    /// else the first the user may not open (so that the program can say why).
    struct Option
    {
        Display display;
        EdidBlock edid;
        std::size_t note;
        bool reachable;
    };
    std::optional<Option> fallback;
    std::vector<BusNote> notes;
    std::optional<std::size_t> keptNote;
    bool tried = false;
};

std::vector<std::uint32_t> I2cBackend::enumerate()
{
    endTransaction();
    m_displays.clear();
    m_notes.clear();
    m_generalProblem = 0;
    m_generalDetail.clear();
    m_nvidiaHint = false;

    Search search;
    search.topology = discovery::discover(m_roots.sys);
    // 1. Connectors: of their candidate buses, the first that answers DDC/CI.
    for (const discovery::Connector& c : search.topology.connectors)
        searchConnector(search, c);
    // 2. The display controllers' own adapters, probed at 0x50 (proprietary drivers).
    const bool scanAll = !search.reachableVarnell;
    for (const discovery::Candidate& k : search.topology.scan)
        if (!search.taken(k.bus) && (scanAll || wantedOnItsGpu(search, k)))
            scanAdapter(search, k);
    hintNvidia(search);
    // 3. Connectors whose monitor no bus reaches.
    listBusless(search);

    std::vector<std::uint32_t> handles;
    for (const Display& d : m_displays)
        handles.push_back(d.handle);
    return handles;
}

// Notes the candidate bus and opens it to see whether the user may; false (with the problem on
// the display) when not.
bool I2cBackend::lookAt(const discovery::Candidate& k, BusNote& n, Display& d)
{
    n.bus = "i2c-" + std::to_string(k.bus);
    n.adapter = k.adapter;
    n.via = discovery::viaName(k.via);
    n.driver = k.boundDriver;
    int problem = 0;
    const int fd = openBus(k.bus, n.access, problem);
    if (fd >= 0) {
        m_io->close(fd);
        return true;
    }
    setProblem(&d, problem, devicePath(k.bus));
    note(handleForBus(k.bus), DDC_ERR_IO, devicePath(k.bus) + ": " + n.access);
    return false;
}

// Gives the display its identity and handle; its note is the one at noteIndex.
void I2cBackend::keep(Search& search, Display d, const EdidBlock& edid, std::size_t noteIndex)
{
    d.identity = edid;
    d.hasIdentity = true;
    d.varnell = isVarnell(edid);
    d.handle = handleFor(*d.bus, &edid);
    d.verified = true;
    d.sideband = adapterName(*d.bus).rfind("DPMST", 0) == 0;
    m_io->node(devicePath(*d.bus), d.node);
    d.note = noteIndex;
    search.used.push_back(*d.bus);
    search.reachableVarnell = search.reachableVarnell || d.varnell;
    m_displays.push_back(std::move(d));
}

void I2cBackend::notePanel(const discovery::Connector& c)
{
    BusNote n;
    n.connector = c.name;
    if (!c.candidates.empty()) {
        n.bus = "i2c-" + std::to_string(c.candidates.front().bus);
        n.adapter = c.candidates.front().adapter;
    }
    n.edid = "not read";
    n.remark = "laptop panel: never sent DDC/CI";
    m_notes.push_back(n);
}

void I2cBackend::searchConnector(Search& search, const discovery::Connector& c)
{
    if (c.panel) {
        notePanel(c);
        return;
    }
    ConnectorSearch cs(c);
    std::copy(c.edid.begin(), c.edid.end(), cs.sysfsEdid.begin());
    cs.hasSysfsEdid = c.edidSize > 0;
    search.anyEdid = search.anyEdid || cs.hasSysfsEdid;
    cs.mst = !c.candidates.empty() && c.candidates.front().via == Via::MstAdapter;
    for (const discovery::Candidate& k : c.candidates) {
        if (cs.keptNote)
            break;
        if (search.taken(k.bus))
            continue;
        if (!tryCandidate(search, cs, k))
            break;
    }
    if (!cs.keptNote && cs.fallback) {
        cs.keptNote = cs.fallback->note;
        keep(search, std::move(cs.fallback->display), cs.fallback->edid,
             m_notes.size() + *cs.keptNote);
    }
    if (cs.keptNote)
        cs.notes[*cs.keptNote].kept = true;
    m_notes.insert(m_notes.end(), cs.notes.begin(), cs.notes.end());
    if (!cs.keptNote && cs.hasSysfsEdid && (cs.mst || !cs.tried)) {
        Display d;
        d.connector = c.path;
        search.busless.emplace_back(std::move(d), cs.sysfsEdid);
    }
}

// One candidate bus of a connector; false when the connector's other candidates need not be
// tried (the user may not open its buses).
bool I2cBackend::tryCandidate(Search& search, ConnectorSearch& cs, const discovery::Candidate& k)
{
    const discovery::Connector& c = cs.connector;
    cs.tried = true;
    Display d;
    d.handle = handleForBus(k.bus);
    d.bus = k.bus;
    d.connector = c.path;
    d.via = k.via;
    cs.notes.emplace_back();
    BusNote& n = cs.notes.back();
    n.connector = c.name;
    if (!lookAt(k, n, d)) {
        n.edid = "not read";
        // The user may not open this bus (or not yet): the connector's other buses are granted
        // alike, and the user must learn what to do.
        const bool refused =
            d.problem == DDC_PROBLEM_NO_PERMISSION || d.problem == DDC_PROBLEM_NOT_YET;
        if (cs.hasSysfsEdid && !cs.mst && (refused || !cs.fallback))
            cs.fallback = ConnectorSearch::Option{d, cs.sysfsEdid, cs.notes.size() - 1, false};
        return !(refused && cs.hasSysfsEdid && !cs.mst);
    }
    EdidBlock edid = cs.sysfsEdid;
    EdidBlock fromBus{};
    if (cs.mst) {
        // A DPMST adapter is this port's when it answers the port's EDID.
        if (!edidFromBus(k.bus, fromBus, &d) || !sameMonitor(fromBus, cs.sysfsEdid)) {
            n.edid = "not this monitor's";
            return true;
        }
    } else if (!cs.hasSysfsEdid) {
        if (!edidFromBus(k.bus, fromBus, &d)) {
            n.edid = "none";
            return true;
        }
        edid = fromBus;
    }
    d.problem = 0;
    d.problemDetail.clear();
    n.edid = "\"" + monitorName(edid) + "\"";
    search.anyEdid = true;
    // Which bus reaches a Varnell monitor's DDC/CI is only known by asking; another maker's
    // monitor gets nothing but the EDID read.
    if (isVarnell(edid) && !cs.mst && c.candidates.size() > 1) {
        n.ddc = answersDdcCi(d) ? 1 : 0;
        if (n.ddc == 0) {
            if (!cs.fallback || !cs.fallback->reachable)
                cs.fallback = ConnectorSearch::Option{d, edid, cs.notes.size() - 1, true};
            return true;
        }
    }
    cs.keptNote = cs.notes.size() - 1;
    keep(search, std::move(d), edid, m_notes.size() + *cs.keptNote);
    return true;
}

// Once a Varnell display is reachable, a GPU's adapters are still scanned where one of its
// connectors shows a Varnell EDID with no bus (NVIDIA's driver beside an integrated GPU).
bool I2cBackend::wantedOnItsGpu(const Search& search, const discovery::Candidate& k) const
{
    return std::any_of(search.busless.begin(), search.busless.end(), [&](const auto& entry) {
        const auto& [display, edid] = entry;
        if (display.handle != 0 || !isVarnell(edid))
            return false;
        for (const discovery::Connector& c : search.topology.connectors)
            if (c.path == display.connector)
                return !c.device.empty() && discovery::insideFolder(k.sysPath, c.device);
        return false;
    });
}

void I2cBackend::scanAdapter(Search& search, const discovery::Candidate& k)
{
    search.scanned = true;
    Display d;
    d.handle = handleForBus(k.bus);
    d.bus = k.bus;
    d.via = Via::AdapterScan;
    BusNote n;
    if (!lookAt(k, n, d)) {
        n.edid = "not read";
        m_notes.push_back(n);
        if (d.problem == DDC_PROBLEM_NO_PERMISSION || d.problem == DDC_PROBLEM_NOT_YET)
            search.refusedScan.push_back({k.sysPath, devicePath(k.bus), d.problem});
        return;
    }
    // An adapter that answered no EDID a moment ago is not asked again at every search while
    // the monitor is away, unless its device was made anew since.
    NodeInfo node;
    m_io->node(devicePath(k.bus), node);
    const auto miss = m_scanMisses.find(k.bus);
    if (miss != m_scanMisses.end() && miss->second.adapter == k.adapter &&
        miss->second.node.inode == node.inode && miss->second.node.changedNs == node.changedNs &&
        m_io->now() - miss->second.when < ScanMemory) {
        const auto ago =
            std::chrono::duration_cast<std::chrono::seconds>(m_io->now() - miss->second.when);
        n.edid = "none (asked " + std::to_string(ago.count()) + " s ago; not again before 30 s)";
        m_notes.push_back(n);
        return;
    }
    EdidBlock edid{};
    if (!edidFromBus(k.bus, edid, &d)) {
        m_scanMisses[k.bus] = ScanMiss{k.adapter, node, m_io->now()};
        n.edid = "none";
        m_notes.push_back(n);
        return;
    }
    m_scanMisses.erase(k.bus);
    search.scanAnswered = true;
    search.anyEdid = true;
    // A connector that showed this EDID without a bus of its own is this display.
    for (auto& [display, connectorEdid] : search.busless) {
        if (display.handle == 0 && sameMonitor(edid, connectorEdid)) {
            display.handle = handleForBus(k.bus);
            n.connector = connectorName(display.connector);
            d.connector = display.connector;
            break;
        }
    }
    n.edid = "\"" + monitorName(edid) + "\"";
    n.kept = true;
    m_notes.push_back(n);
    keep(search, std::move(d), edid, m_notes.size() - 1);
}

// NVIDIA's driver answers on none of its adapters unless told to drive i2c in software.
void I2cBackend::hintNvidia(const Search& search)
{
    if (!search.topology.nvidiaDriver || search.reachableVarnell || search.scanAnswered ||
        (!search.scanned && search.anyEdid))
        return;
    m_nvidiaHint = true;
    note(0, DDC_ERR_NO_DISPLAY,
         "NVIDIA's driver answered on no adapter; its i2c often needs the module option "
         "NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100");
}

const I2cBackend::RefusedAdapter* I2cBackend::refusedOnItsGpu(const Search& search,
                                                               const std::string& connector)
{
    for (const discovery::Connector& c : search.topology.connectors) {
        if (c.path != connector || c.device.empty())
            continue;
        for (const RefusedAdapter& r : search.refusedScan)
            if (discovery::insideFolder(r.sysPath, c.device))
                return &r;
    }
    return nullptr;
}

// Listed last, so that a reachable display is chosen first, and kept so that the user learns
// why nothing changes.
void I2cBackend::listBusless(Search& search)
{
    std::uint32_t index = 0;
    for (auto& [display, edid] : search.busless) {
        if (display.handle != 0)
            continue;
        Display d = display;
        d.handle = HandleTag | NoBusFlag | (index++ & 0xFFFF);
        d.identity = edid;
        d.hasIdentity = true;
        d.varnell = isVarnell(edid);
        const std::string name = connectorName(d.connector);
        BusNote n;
        n.connector = name;
        // Its GPU's adapter that the user may not open is the likelier reason: that is what the
        // user can act on.
        const RefusedAdapter* refused = refusedOnItsGpu(search, d.connector);
        if (refused != nullptr) {
            setProblem(&d, refused->problem, refused->device);
            n.access = "its GPU's adapter " + refused->device + " cannot be opened, so no bus "
                                                                "was found for it";
        } else {
            setProblem(&d, DDC_PROBLEM_NO_BUS, name);
            note(d.handle, DDC_ERR_NO_DISPLAY,
                 name + ": no bus reaches this monitor (no ddc link, no AUX channel, no DPMST "
                        "adapter with its EDID)");
            n.access =
                "no bus reaches this monitor (no ddc link, no AUX channel, no DPMST adapter)";
        }
        n.edid = "\"" + monitorName(edid) + "\" (from sysfs)";
        d.note = m_notes.size();
        m_notes.push_back(n);
        m_displays.push_back(std::move(d));
    }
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

// Bus numbers are handed out anew at every re-plug (lowest free first), so the bus of a handle
// may lead to another monitor a moment later. The connector says cheaply whether it still has
// this monitor on this bus; a bus without a connector of its own (DPMST, the adapter scan) is
// asked for its EDID after a failure or when its device was made anew.
bool I2cBackend::stillThere(Display& display)
{
    if (!display.hasIdentity || !display.bus)
        return true;
    const unsigned bus = *display.bus;
    NodeInfo node;
    const bool nodeKnown = m_io->node(devicePath(bus), node);
    const bool nodeChanged =
        nodeKnown && (node.inode != display.node.inode || node.changedNs != display.node.changedNs);
    std::string why;
    bool askBus = !display.verified || nodeChanged;
    if (!display.connector.empty()) {
        std::array<std::uint8_t, 2 * EdidBlockSize> sysfsEdid{};
        const std::string status = discovery::connectorStatus(display.connector);
        const std::string busName = "i2c-" + std::to_string(bus);
        std::error_code error;
        bool linked = true;
        if (display.via == Via::DdcLink)
            linked = fs::read_symlink(fs::path(display.connector) / "ddc", error).filename() ==
                     busName;
        else if (display.via == Via::AuxChannel || display.via == Via::Child)
            linked = fs::exists(fs::path(display.connector) / busName, error);
        if (!usableStatus(status))
            why = connectorName(display.connector) + " is " +
                  (status.empty() ? std::string("gone") : status);
        else if (!linked)
            why = connectorName(display.connector) + " no longer leads to " + busName;
        else if (discovery::connectorEdid(display.connector, sysfsEdid) > 0) {
            if (!sameMonitor(display.identity, sysfsEdid))
                why = connectorName(display.connector) + " shows another monitor";
            // Only a DPMST adapter can change monitors under an unchanged connector.
            askBus = askBus &&
                     (display.via == Via::MstAdapter || display.via == Via::AdapterScan);
        }
    }
    if (why.empty() && askBus) {
        EdidBlock edid{};
        if (!edidFromBus(bus, edid, &display))
            why = devicePath(bus) + " answers no EDID";
        else if (!sameMonitor(edid, display.identity))
            why = devicePath(bus) + " leads to \"" + monitorName(edid) + "\" now";
    }
    if (!why.empty()) {
        display.verified = false;
        note(display.handle, DDC_ERR_IO,
             "transfer refused: " + why + ", not to \"" + monitorName(display.identity) + "\"");
        return false;
    }
    display.verified = true;
    if (nodeKnown)
        display.node = node;
    return true;
}

int I2cBackend::readEdid(std::uint32_t handle, EdidBlock& edid)
{
    Display* display = find(handle);
    if (display == nullptr)
        return DDC_ERR_BAD_HANDLE;
    endTransaction();
    std::array<std::uint8_t, 2 * EdidBlockSize> sysfsEdid{};
    if (!display->connector.empty() &&
        discovery::connectorEdid(display->connector, sysfsEdid) > 0) {
        std::copy(sysfsEdid.begin(), sysfsEdid.end(), edid.begin());
        return DDC_OK;
    }
    if (display->bus && edidFromBus(*display->bus, edid, display))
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
    clearPassingProblem(*display);
    if (!display->bus) {
        // The enumeration may know better why (its GPU's adapter could not be opened).
        if (display->problem == 0)
            setProblem(display, DDC_PROBLEM_NO_BUS, connectorName(display->connector));
        return DDC_ERR_IO;
    }
    if (!stillThere(*display))
        return DDC_ERR_IO;
    if (vendorCommand(message, count) && !display->varnell) {
        // The sensor request and the matrix mean something else, or harm, to another monitor.
        note(handle, DDC_ERR_IO,
             "vendor command refused: " + devicePath(*display->bus) + " leads to \"" +
                 monitorName(display->identity) + "\", not a Varnell monitor");
        return DDC_ERR_IO;
    }
    if (!beginTransaction(*display))
        return DDC_ERR_IO;
    // The device write carries the bytes after the slave address: 51, 80|n, payload, checksum.
    // A monitor busy for a moment refuses it (no acknowledge): try again shortly.
    bool sent = false;
    int error = 0;
    for (int attempt = 0;; ++attempt) {
        const ssize_t written = busWrite(DdcCiAddress, packet.data(), packet.size());
        if (written == static_cast<ssize_t>(packet.size())) {
            sent = true;
            if (attempt > 0)
                note(handle, DDC_OK, "write went through at try " + std::to_string(attempt + 1));
            break;
        }
        error = written < 0 ? errno : EIO;
        // A DPMST bus's EIO comes after the kernel itself waited for the sideband's reply (up
        // to 4 s): another try would only wait as long again.
        const bool waitedOut = error == EIO && display->sideband;
        if (!transientWriteError(error) || attempt >= WriteRetries || waitedOut) {
            note(handle, DDC_ERR_IO,
                 "write failed (" + errorName(error) + ")" +
                     (waitedOut ? "; no second try on a DPMST bus" : ""));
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
    if (!sent) {
        display->verified = false;
        noAnswer(*display, error);
    } else {
        setProblem(display, 0, {});
        answered(*display);
    }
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
        // The enumeration may know better why (its GPU's adapter could not be opened).
        if (display->problem == 0)
            setProblem(display, DDC_PROBLEM_NO_BUS, connectorName(display->connector));
        return DDC_ERR_IO;
    }
    const bool inTransaction = m_held && m_held->handle == handle;
    if (!inTransaction)
        clearPassingProblem(*display);
    if (!inTransaction && (!stillThere(*display) || !beginTransaction(*display)))
        return DDC_ERR_IO;
    // What the caller has room for (a monitor pads a shorter reply), at most one packet, and
    // one byte more: some monitors send their source address twice.
    const std::size_t wanted = std::min(room, MaxPacket) + 1;
    std::uint8_t data[MaxPacket + 1] = {};
    const ssize_t got = busRead(DdcCiAddress, data, wanted);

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
        // The read asks for one byte more than the room: a whole packet may still not fit.
        if (reply.packetSize > room &&
            (reply.status == ReplyStatus::Ok || reply.status == ReplyStatus::Truncated))
            result = DDC_ERR_BUFFER_TOO_SMALL;
        else if (reply.status != ReplyStatus::Ok)
            result = DDC_ERR_BAD_REPLY;
    }

    BusNote& n = m_notes[display->note];
    if (result == DDC_OK)
        setProblem(display, 0, {});
    if (result == DDC_OK) {
        std::copy(data + start, data + start + reply.packetSize, buffer);
        delivered = reply.packetSize;
        n.ddc = 1;
    } else if (n.ddc < 0) {
        n.ddc = 0;
    }
    if (got <= 0)
        display->verified = false;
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

std::string I2cBackend::connector(std::uint32_t handle) const
{
    const Display* display = find(handle);
    if (display == nullptr)
        return {};
    if (!display->connector.empty()) {
        // The sysfs folder is named card<N>-<connector>: the user knows the connector's name.
        const std::string name = fs::path(display->connector).filename().string();
        const auto dash = name.find('-');
        return name.rfind("card", 0) == 0 && dash != std::string::npos ? name.substr(dash + 1)
                                                                        : name;
    }
    return display->bus ? "i2c-" + std::to_string(*display->bus) : std::string();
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
            line += n.bus + " \"" + n.adapter + "\"";
            if (!n.via.empty() && !n.connector.empty())
                line += " (" + n.via + ")";
            line += " " + m_roots.dev + "/" + n.bus;
        }
        if (!n.access.empty())
            line += ", " + n.access;
        if (!n.driver.empty())
            line += ", kernel driver \"" + n.driver + "\" bound at 0x37";
        if (!n.edid.empty())
            line += "; EDID " + n.edid;
        if (n.remark.empty())
            line += n.ddc > 0    ? "; DDC/CI answered"
                    : n.ddc == 0 ? "; DDC/CI no answer"
                                 : "; DDC/CI not tried";
        else
            line += "; " + n.remark;
        if (n.kept)
            line += "; in use";
        text += line + "\n";
    }
    if (m_nvidiaHint)
        text += "NVIDIA's proprietary driver answered on none of its adapters. Its i2c often "
                "needs the module option NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100: "
                "put the line \"options nvidia "
                "NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100\" in "
                "/etc/modprobe.d/nvidia-i2c.conf, run \"sudo update-initramfs -u\" and "
                "restart.\n";
    return text;
}

} // namespace ddchelper
