// The i2c-dev back end over a fake bus and a sysfs tree in a temporary folder.
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <sys/file.h>

#include "DdcFrame.h"
#include "I2cBackend.h"
#include "I2cDiscovery.h"
#include "SimEdid.h"
#include "TestEnv.h"
#include "ddchelper.h"

using namespace ddchelper;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

// Records every call as a line of text and answers like the devices of a machine: an EDID at
// 0x50 where a monitor is attached, queued replies at 0x37, and failures on demand.
class FakeI2cIo : public I2cIo
{
public:
    QStringList calls;
    // DDC/CI replies (and anything else) by device and slave address; nothing queued means the
    // read fails. At 0x50 a queued reply is a whole EDID, read from the offset last written.
    std::map<std::pair<std::string, unsigned>, std::deque<Bytes>> replies;
    // The EDID a monitor on the device answers at 0x50.
    std::map<std::string, Bytes> edids;
    // Devices with a monitor that answers a Get VCP (brightness) request at 0x37.
    std::set<std::string> monitors;
    // Devices where nothing acknowledges at 0x37 (writes fail with ENXIO).
    std::set<std::string> silent;
    // Devices whose driver refuses I2C_RDWR with EINVAL (NVIDIA's).
    std::set<std::string> noRdwr;
    // Devices behind a DP MST branch: an I2C read of more than 255 bytes fails.
    std::set<std::string> mst;
    // Sinks behind an MST hub that ignore an EDID offset written in a transfer of its own and
    // serve the block at 128 instead; an offset in the same transfer as the read is taken.
    std::set<std::string> offsetWithReadOnly;
    // Devices whose driver reports every I2C_RDWR done with no message handled (evdi without
    // DisplayLink's service), the buffers untouched.
    std::set<std::string> nothingDone;
    std::vector<Bytes> written;
    std::vector<std::string> writtenTo;
    std::vector<unsigned> writtenAt;
    std::vector<std::string> opened;
    std::set<std::string> denied;   // open fails with EACCES
    std::set<std::string> driverAt; // I2C_SLAVE fails with EBUSY (a kernel driver is bound)
    std::deque<int> writeErrors;    // the next writes fail with these errno values
    int busyLocks = 0;              // flock answers EWOULDBLOCK this many times
    bool root = false;
    std::function<int(const std::vector<std::string>&)> runner;
    std::vector<std::vector<std::string>> runs;
    std::map<std::string, long long> ages; // device node ages in ms (default: old)
    std::map<std::string, int> remade;     // how often a device node was made anew
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};

    int open(const std::string& path) override
    {
        calls << QString("open %1").arg(QString::fromStdString(path));
        opened.push_back(path);
        if (denied.count(path) != 0) {
            errno = EACCES;
            return -1;
        }
        if (!fs::exists(path)) {
            errno = ENOENT;
            return -1;
        }
        m_path = path;
        m_slave = 0;
        return 7;
    }
    int close(int fd) override
    {
        calls << QString("close %1").arg(fd);
        return 0;
    }
    int setSlave(int, unsigned address, bool force) override
    {
        if (!force && address == I2cBackend::DdcCiAddress && driverAt.count(m_path) != 0) {
            calls << QString("slave 0x%1 busy").arg(address, 2, 16, QChar('0'));
            errno = EBUSY;
            return -1;
        }
        calls << QString(force ? "slave 0x%1 force" : "slave 0x%1").arg(address, 2, 16, QChar('0'));
        m_slave = address;
        return 0;
    }
    int transfer(int, I2cMessage* messages, std::size_t count) override
    {
        if (noRdwr.count(m_path) != 0) {
            calls << "rdwr EINVAL";
            errno = EINVAL;
            return -1;
        }
        if (nothingDone.count(m_path) != 0) {
            calls << "rdwr 0 done";
            return 0;
        }
        m_withRead = count == 2 && messages[1].read;
        for (std::size_t i = 0; i < count; ++i) {
            calls << QString("rdwr 0x%1").arg(messages[i].address, 2, 16, QChar('0'));
            ssize_t n = messages[i].read
                            ? answer(messages[i].address, messages[i].data, messages[i].size)
                            : take(messages[i].address, messages[i].data, messages[i].size);
            // A read message always fills its length: an idle bus reads 0xFF.
            if (messages[i].read && n >= 0) {
                std::fill(messages[i].data + n, messages[i].data + messages[i].size,
                          std::uint8_t(0xFF));
                n = static_cast<ssize_t>(messages[i].size);
            }
            if (n != static_cast<ssize_t>(messages[i].size)) {
                if (n >= 0)
                    errno = EIO;
                return -1;
            }
        }
        return static_cast<int>(count);
    }
    ssize_t read(int, void* buffer, std::size_t count) override
    {
        return answer(m_slave, static_cast<std::uint8_t*>(buffer), count);
    }
    ssize_t write(int, const void* buffer, std::size_t count) override
    {
        m_withRead = false;
        return take(m_slave, static_cast<const std::uint8_t*>(buffer), count);
    }
    int flock(int, int operation) override
    {
        if ((operation & LOCK_EX) != 0 && busyLocks > 0) {
            --busyLocks;
            calls << "flock busy";
            errno = EWOULDBLOCK;
            return -1;
        }
        calls << ((operation & LOCK_EX) != 0 ? "flock ex" : "flock un");
        return 0;
    }
    void pause(std::chrono::milliseconds duration) override
    {
        calls << QString("pause %1").arg(duration.count());
    }
    bool node(const std::string& path, NodeInfo& info) override
    {
        if (!fs::exists(path)) {
            errno = ENOENT;
            return false;
        }
        info.inode = std::hash<std::string>{}(path);
        info.changedNs = remade[path];
        info.ageMs = ages.count(path) != 0 ? ages[path] : 100000;
        return true;
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    bool isRoot() override { return root; }
    int run(const std::vector<std::string>& argv) override
    {
        runs.push_back(argv);
        return runner ? runner(argv) : 1;
    }

private:
    ssize_t answer(unsigned slave, std::uint8_t* buffer, std::size_t count)
    {
        calls << QString("read %1").arg(count);
        if (slave == I2cBackend::EdidAddress && mst.count(m_path) != 0 && count > 255) {
            errno = EIO; // the MST sideband carries at most 255 bytes
            return -1;
        }
        auto& queue = replies[{m_path, slave}];
        Bytes reply;
        std::size_t from = 0;
        if (!queue.empty()) {
            reply = queue.front();
            queue.pop_front();
            from = slave == I2cBackend::EdidAddress ? m_offset : 0;
        } else if (slave == I2cBackend::EdidAddress && edids.count(m_path) != 0) {
            reply = edids[m_path];
            from = m_offset;
        } else if (slave == I2cBackend::DdcCiAddress && m_asked && monitors.count(m_path) != 0) {
            const std::uint8_t payload[8] = {0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32};
            reply = encodeReply(payload, sizeof payload);
            m_asked = false;
        } else {
            errno = ENXIO;
            return -1;
        }
        if (from >= reply.size()) {
            errno = ENXIO;
            return -1;
        }
        const std::size_t n = std::min(count, reply.size() - from);
        std::memcpy(buffer, reply.data() + from, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t take(unsigned slave, const std::uint8_t* bytes, std::size_t count)
    {
        calls << QString("write %1").arg(count);
        if (!writeErrors.empty()) {
            errno = writeErrors.front();
            writeErrors.pop_front();
            return -1;
        }
        // Nothing at 0x50 or 0x37 acknowledges where no monitor is attached.
        if ((slave == I2cBackend::EdidAddress && edids.count(m_path) == 0 &&
             replies[{m_path, slave}].empty()) ||
            (slave == I2cBackend::DdcCiAddress && silent.count(m_path) != 0)) {
            errno = ENXIO;
            return -1;
        }
        if (slave == I2cBackend::EdidAddress && count == 1)
            m_offset = offsetWithReadOnly.count(m_path) != 0 && !m_withRead ? 128 : bytes[0];
        m_asked = slave == I2cBackend::DdcCiAddress && count >= 4 && bytes[2] == 0x01;
        written.emplace_back(bytes, bytes + count);
        writtenTo.push_back(m_path);
        writtenAt.push_back(slave);
        return static_cast<ssize_t>(count);
    }

    std::string m_path;
    unsigned m_slave = 0;
    std::size_t m_offset = 0;
    bool m_asked = false;
    bool m_withRead = false; // the message being taken came with a read in its transfer
};

Bytes edidBytes(const std::string& name, unsigned index = 0)
{
    const EdidBlock block = buildSimEdid(simIdentity(name, index));
    return Bytes(block.begin(), block.end());
}

void fixChecksum(Bytes& edid, std::size_t block = 0)
{
    std::uint8_t sum = 0;
    for (std::size_t i = block * 128; i < block * 128 + 127; ++i)
        sum = static_cast<std::uint8_t>(sum + edid[i]);
    edid[block * 128 + 127] = static_cast<std::uint8_t>(0x100 - sum);
}

void writeFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary);
    file << text;
}

// A sysfs tree laid out as the kernel lays it out: PCI devices with their class, i2c adapters
// under them (listed in /sys/bus/i2c/devices), DRM connectors under the card (listed in
// /sys/class/drm) with their status, EDID, "ddc" link and AUX child adapter; and /dev/i2c-N.
class Machine
{
public:
    explicit Machine(const fs::path& root) : m_root(root)
    {
        fs::create_directories(root / "sys/class/drm");
        fs::create_directories(root / "sys/bus/i2c/devices");
        fs::create_directories(root / "dev");
    }

    /// A PCI device such as "0000:01:00.0" with its class ("0x030000" for a GPU).
    fs::path pci(const std::string& address, const std::string& pciClass)
    {
        const fs::path device = m_root / "sys/devices/pci0000:00" / address;
        writeFile(device / "class", pciClass + "\n");
        return device;
    }
    /// An i2c adapter folder i2c-N under parent, named, with its device node.
    void adapter(const fs::path& parent, unsigned bus, const std::string& name)
    {
        const std::string folder = "i2c-" + std::to_string(bus);
        writeFile(parent / folder / "name", name + "\n");
        fs::create_directory_symlink(parent / folder, m_root / "sys/bus/i2c/devices" / folder);
        writeFile(m_root / "dev" / folder, "");
    }
    /// A connector cardN-NAME under the GPU; ddc names an adapter already made (by its bus),
    /// aux makes the AUX adapter as the connector's child.
    fs::path connector(const fs::path& gpu, const std::string& name, const std::string& status,
                       const Bytes& edid, std::optional<unsigned> ddc,
                       std::optional<std::pair<unsigned, std::string>> aux)
    {
        const std::string card = name.substr(0, name.find('-'));
        const fs::path folder = gpu / "drm" / card / name;
        writeFile(folder / "status", status + "\n");
        writeFile(folder / "edid", std::string(edid.begin(), edid.end()));
        if (ddc) {
            const fs::path target =
                fs::canonical(m_root / "sys/bus/i2c/devices" / ("i2c-" + std::to_string(*ddc)));
            fs::create_directory_symlink(target, folder / "ddc");
        }
        if (aux)
            adapter(folder, aux->first, aux->second);
        fs::create_directory_symlink(folder, m_root / "sys/class/drm" / name);
        return folder;
    }
    /// A platform device (no PCI class), as the evdi driver makes for a DisplayLink dock.
    fs::path platform(const std::string& name)
    {
        const fs::path device = m_root / "sys/devices/platform" / name;
        fs::create_directories(device);
        return device;
    }
    /// A kernel module as /sys/module lists it.
    void module(const std::string& name) { fs::create_directories(m_root / "sys/module" / name); }
    /// A kernel driver bound to the device at 0x37 of the bus (ddcci).
    void bind(unsigned bus, const std::string& driver)
    {
        const fs::path client = fs::canonical(m_root / "sys/bus/i2c/devices" /
                                              ("i2c-" + std::to_string(bus))) /
                                (std::to_string(bus) + "-0037");
        fs::create_directories(client);
        fs::create_directories(m_root / "sys/bus/i2c/drivers" / driver);
        fs::create_directory_symlink(m_root / "sys/bus/i2c/drivers" / driver, client / "driver");
    }
    /// The connector's EDID changes (another monitor was plugged in).
    void showEdid(const std::string& connector, const Bytes& edid)
    {
        writeFile(m_root / "sys/class/drm" / connector / "edid", std::string(edid.begin(), edid.end()));
    }
    std::string dev(unsigned bus) const
    {
        return (m_root / "dev" / ("i2c-" + std::to_string(bus))).string();
    }

private:
    fs::path m_root;
};

using Shape = std::function<void(Machine&, FakeI2cIo&)>;

} // namespace

Q_DECLARE_METATYPE(Shape)

class TestI2cBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void machineShapes_data();
    void machineShapes();
    void enumeratesConnectorsWithAnEdid();
    void readsEdidFromSysfsOrFromTheBus();
    void edidOverTheBusIsChecked();
    void writePutsTheFrameOnTheBusUnderALock();
    void aRequestHoldsTheLockUntilItsReply();
    void aHeldLockGetsOneTry();
    void aMonitorThatDoesNotAnswer_data();
    void aMonitorThatDoesNotAnswer();
    void eioOnADpmstBusIsFinal();
    void transientWriteErrorsAreRetried_data();
    void transientWriteErrorsAreRetried();
    void aDriverOnTheAddress_data();
    void aDriverOnTheAddress();
    void edidIsReadInBlocks();
    void lateAccessIsTriedAgain();
    void vendorCommandsOnlyToVarnell();
    void theMonitorNameDecidesAndIsShown_data();
    void theMonitorNameDecidesAndIsShown();
    void refusedNamesMatchTheUdevRule();
    void scanDoesNotAskEmptyAdaptersAgain();
    void nvidiaHint();
    void reportShowsEveryCandidate();
    void read_data();
    void read();
    void problemsAreNamed();
    void unknownHandleIsRefused();
    void installDriver();

private:
    I2cBackend makeBackend();
    std::string dev(int bus) const
    {
        return m_root->path().toStdString() + "/dev/i2c-" + std::to_string(bus);
    }
    std::uint32_t h(unsigned bus) const { return I2cBackend::handleForBus(bus); }

    std::unique_ptr<QTemporaryDir> m_root;
    FakeI2cIo* m_io = nullptr; // owned by the backend under test
    std::unique_ptr<FakeI2cIo> m_pendingIo;
    std::vector<std::string> m_notes;
};

void TestI2cBackend::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const fs::path root = m_root->path().toStdString();
    const fs::path drm = root / "sys/class/drm";
    fs::create_directories(drm);
    fs::create_directories(root / "dev");
    for (int bus : {1, 4, 5, 7, 9})
        writeFile(root / "dev" / ("i2c-" + std::to_string(bus)), "");

    // DP-1: bus 4 through the ddc link, EDID in sysfs.
    fs::create_directories(drm / "card0-DP-1");
    writeFile(drm / "card0-DP-1/status", "connected\n");
    fs::create_directory_symlink("../../../devices/pci0000:00/i2c-4", drm / "card0-DP-1/ddc");
    const Bytes varnell = edidBytes("Varnell TLX27");
    writeFile(drm / "card0-DP-1/edid", std::string(varnell.begin(), varnell.end()));
    // HDMI-A-1: bus 7 as a child folder, empty sysfs EDID: read from 0x50.
    fs::create_directories(drm / "card0-HDMI-A-1/i2c-7");
    writeFile(drm / "card0-HDMI-A-1/status", "connected\n");
    writeFile(drm / "card0-HDMI-A-1/edid", "");
    // DP-2 is unplugged, DVI-I-1 has a bus but nothing answers, card0 is the card itself.
    fs::create_directories(drm / "card0-DP-2/i2c-5");
    writeFile(drm / "card0-DP-2/status", "disconnected\n");
    fs::create_directories(drm / "card0-DVI-I-1/i2c-9");
    writeFile(drm / "card0-DVI-I-1/status", "connected\n");
    fs::create_directories(drm / "card0/i2c-1");

    m_pendingIo = std::make_unique<FakeI2cIo>();
    m_io = m_pendingIo.get();
    m_io->edids[dev(7)] = edidBytes("Other Monitor");
    m_notes.clear();
}

I2cBackend TestI2cBackend::makeBackend()
{
    const std::string root = m_root->path().toStdString();
    return I2cBackend(
        std::move(m_pendingIo), {root + "/sys", root + "/dev", root + "/proc"},
        [this](std::uint32_t, int, const std::string& text) { m_notes.push_back(text); });
}

void TestI2cBackend::machineShapes_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QList<unsigned>>("displays"); // buses of the displays, in order
    QTest::addColumn<QList<unsigned>>("never");    // buses that must never be opened
    QTest::addColumn<QList<unsigned>>("unused");   // opened to look, but never sent a command
    // What happens next: the dock or monitor is re-plugged (empty: nothing).
    QTest::addColumn<Shape>("replug");
    // The first Varnell display's bus is the one the program talks to (the first display the
    // enumeration gives with that name).
    const Shape nothing;

    const Bytes varnell = edidBytes("Varnell TLX27");
    const Bytes other = edidBytes("Other Monitor");
    const Bytes panel = edidBytes("Panel 14");
    // Every machine has a chipset SMBus controller beside the graphics card.
    const auto smbus = [](Machine& m, const std::string& name) {
        m.adapter(m.pci("0000:00:1f.4", "0x0c0500"), 0, name);
    };

    QTest::addRow("AMD, DisplayPort") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus PIIX4 adapter port 0 at 0b00");
        const fs::path gpu = m.pci("0000:03:00.0", "0x030000");
        m.adapter(gpu, 2, "AMDGPU SMU 0");
        m.adapter(gpu, 4, "AMDGPU DM i2c hw bus 0");
        m.connector(gpu, "card0-DP-1", "connected", varnell, 4,
                    std::pair{9u, "AMDGPU DM aux hw bus 0"});
        io.edids[m.dev(9)] = varnell;
        io.monitors.insert(m.dev(9));
    }) << QList<unsigned>{9} << QList<unsigned>{0, 2, 4}
                                      << QList<unsigned>{} << nothing;
    QTest::addRow("AMD, HDMI") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus PIIX4 adapter port 0 at 0b00");
        const fs::path gpu = m.pci("0000:03:00.0", "0x030000");
        m.adapter(gpu, 2, "AMDGPU SMU 0");
        m.adapter(gpu, 5, "AMDGPU DM i2c hw bus 1");
        m.connector(gpu, "card0-HDMI-A-1", "connected", varnell, 5, std::nullopt);
        m.connector(gpu, "card0-DP-1", "disconnected", {}, std::nullopt,
                    std::pair{9u, "AMDGPU DM aux hw bus 0"});
        io.edids[m.dev(5)] = varnell;
    }) << QList<unsigned>{5} << QList<unsigned>{0, 2, 9}
                               << QList<unsigned>{} << nothing;
    QTest::addRow("Intel, DisplayPort (EDID over the AUX channel)")
        << Shape([=](Machine& m, FakeI2cIo& io) {
               smbus(m, "SMBus I801 adapter at efa0");
               const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
               m.adapter(gpu, 3, "i915 gmbus dpb");
               m.connector(gpu, "card0-DP-1", "connected", {}, std::nullopt,
                           std::pair{7u, "AUX B/port B"});
               m.connector(gpu, "card0-HDMI-A-1", "disconnected", {}, 3, std::nullopt);
               io.edids[m.dev(7)] = varnell;
           })
        << QList<unsigned>{7} << QList<unsigned>{0, 3} << QList<unsigned>{} << nothing;
    QTest::addRow("Intel, HDMI beside an other monitor on DP") << Shape([=](Machine& m,
                                                                            FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        m.adapter(gpu, 3, "i915 gmbus dpb");
        m.connector(gpu, "card0-DP-1", "connected", other, std::nullopt, std::pair{7u, "DPDDC-B"});
        m.connector(gpu, "card0-HDMI-A-1", "connected", varnell, 3, std::nullopt);
        io.edids[m.dev(3)] = varnell;
        io.edids[m.dev(7)] = other;
    }) << QList<unsigned>{7, 3} << QList<unsigned>{0} << QList<unsigned>{7} << nothing;
    QTest::addRow("DisplayPort MST dock") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        m.connector(gpu, "card0-DP-1", "disconnected", {}, std::nullopt,
                    std::pair{7u, "AUX B/port B"});
        m.connector(gpu, "card0-DP-5", "connected", varnell, std::nullopt, std::nullopt);
        m.connector(gpu, "card0-DP-6", "connected", other, std::nullopt, std::nullopt);
        // Registered in the order the branch device reported them, not by connector.
        m.adapter(gpu, 11, "DPMST");
        m.adapter(gpu, 12, "DPMST");
        io.edids[m.dev(11)] = other;
        io.edids[m.dev(12)] = varnell;
    }) << QList<unsigned>{12, 11} << QList<unsigned>{0, 7}
                                          << QList<unsigned>{11} << nothing;
    // The sink serves the block at 128 for an offset written on its own: found only when the
    // offset and the read go in one transfer.
    QTest::addRow("MST sink that needs the offset and the read in one transfer")
        << Shape([=](Machine& m, FakeI2cIo& io) {
               const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
               m.connector(gpu, "card0-DP-5", "connected", varnell, std::nullopt, std::nullopt);
               m.adapter(gpu, 12, "DPMST");
               io.edids[m.dev(12)] = varnell;
               io.offsetWithReadOnly.insert(m.dev(12));
           })
        << QList<unsigned>{12} << QList<unsigned>{} << QList<unsigned>{} << nothing;
    // The kernel dropped the monitor's bad extension and rewrote bytes 126 and 127 of the base
    // block it shows; the bus gives the original. One monitor, one display.
    QTest::addRow("MST, the kernel dropped a bad extension") << Shape([=](Machine& m,
                                                                          FakeI2cIo& io) {
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        Bytes onBus = varnell;
        onBus[200] ^= 0x5A; // the extension's checksum no longer holds
        Bytes shown(varnell.begin(), varnell.begin() + 128);
        shown[126] = 0;
        fixChecksum(shown);
        m.connector(gpu, "card0-DP-5", "connected", shown, std::nullopt, std::nullopt);
        m.adapter(gpu, 12, "DPMST");
        io.edids[m.dev(12)] = onBus;
    }) << QList<unsigned>{12} << QList<unsigned>{} << QList<unsigned>{} << nothing;
    // A connector without hot-plug detection: "unknown", but its bus answers.
    QTest::addRow("connector status unknown") << Shape([=](Machine& m, FakeI2cIo& io) {
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        m.adapter(gpu, 3, "i915 gmbus dpb");
        m.connector(gpu, "card0-HDMI-A-1", "unknown", varnell, 3, std::nullopt);
        io.edids[m.dev(3)] = varnell;
    }) << QList<unsigned>{3} << QList<unsigned>{} << QList<unsigned>{} << nothing;
    // A hybrid laptop: one Varnell monitor on the integrated GPU's HDMI port, another on a
    // connector of NVIDIA's driver, with an EDID in sysfs but no ddc link: its GPU's adapters
    // are scanned although a Varnell display was found already.
    QTest::addRow("hybrid laptop, Intel and NVIDIA") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path igpu = m.pci("0000:00:02.0", "0x030000");
        m.adapter(igpu, 3, "i915 gmbus dpb");
        m.connector(igpu, "card0-HDMI-A-1", "connected", varnell, 3, std::nullopt);
        io.edids[m.dev(3)] = varnell;
        const fs::path dgpu = m.pci("0000:01:00.0", "0x030200");
        m.module("nvidia");
        m.adapter(dgpu, 5, "NVIDIA i2c adapter 1 at 1:00.0");
        m.adapter(dgpu, 6, "NVIDIA i2c adapter 3 at 1:00.0");
        const Bytes second = edidBytes("Varnell TLX27", 1);
        m.connector(dgpu, "card1-DP-1", "connected", second, std::nullopt, std::nullopt);
        io.edids[m.dev(6)] = second;
    }) << QList<unsigned>{3, 6} << QList<unsigned>{0} << QList<unsigned>{5} << nothing;
    QTest::addRow("NVIDIA proprietary driver") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path designware = m.pci("0000:00:15.0", "0x118000");
        m.adapter(designware / "i2c_designware.0", 4, "Synopsys DesignWare I2C adapter");
        const fs::path gpu = m.pci("0000:01:00.0", "0x030000");
        fs::create_directories(gpu / "drm/card0");
        m.adapter(gpu, 1, "NVIDIA i2c adapter 1 at 1:00.0");
        m.adapter(gpu, 2, "NVIDIA i2c adapter 3 at 1:00.0");
        m.adapter(gpu, 3, "NVIDIA i2c adapter 5 at 1:00.0");
        io.edids[m.dev(2)] = varnell;
    }) << QList<unsigned>{2} << QList<unsigned>{0, 4}
                                               << QList<unsigned>{1, 3} << nothing;
    QTest::addRow("laptop panel alone") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        m.adapter(gpu, 3, "i915 gmbus dpb");
        m.connector(gpu, "card0-eDP-1", "connected", panel, std::nullopt,
                    std::pair{6u, "AUX A/DDI A/PHY A"});
        io.edids[m.dev(6)] = panel;
    }) << QList<unsigned>{} << QList<unsigned>{0, 6}
                                        << QList<unsigned>{3} << nothing;
    QTest::addRow("laptop panel and a monitor on HDMI") << Shape([=](Machine& m, FakeI2cIo& io) {
        smbus(m, "SMBus I801 adapter at efa0");
        const fs::path gpu = m.pci("0000:00:02.0", "0x030000");
        m.adapter(gpu, 3, "i915 gmbus dpb");
        m.connector(gpu, "card0-eDP-1", "connected", varnell, std::nullopt,
                    std::pair{6u, "AUX A/DDI A/PHY A"});
        m.connector(gpu, "card0-HDMI-A-1", "connected", varnell, 3, std::nullopt);
        io.edids[m.dev(6)] = varnell;
        io.edids[m.dev(3)] = varnell;
    }) << QList<unsigned>{3} << QList<unsigned>{0, 6} << QList<unsigned>{} << nothing;
}

namespace {

const Bytes SensorRequest{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00};

// A vendor command (Get or Set VCP of 0xFE) as framed on the bus.
bool vendorPacket(const Bytes& packet)
{
    return packet.size() >= 4 && packet[0] == 0x51 && (packet[2] == 0x01 || packet[2] == 0x03) &&
           packet[3] == 0xFE;
}

// The EDID offsets and the brightness request (the DDC/CI probe) are all a bus that was only
// looked at may see.
bool onlyLooked(const Bytes& packet)
{
    const std::uint8_t probe[2] = {0x01, 0x10};
    return packet == Bytes{0x00} || packet == Bytes{0x80} || packet == encodeWrite(probe, 2);
}

} // namespace

void TestI2cBackend::machineShapes()
{
    QFETCH(Shape, shape);
    QFETCH(QList<unsigned>, displays);
    QFETCH(QList<unsigned>, never);
    QFETCH(QList<unsigned>, unused);
    QFETCH(Shape, replug);
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    Machine machine(root);
    auto io = std::make_unique<FakeI2cIo>();
    FakeI2cIo& fake = *io;
    shape(machine, fake);
    I2cBackend backend(std::move(io), {(root / "sys").string(), (root / "dev").string()});

    std::vector<std::uint32_t> handles = backend.enumerate();
    QList<unsigned> buses;
    for (std::uint32_t handle : handles) {
        buses << backend.busOf(handle).value_or(9999);
        // Twins are told apart by where they hang: the connector without its card, or the bus.
        const std::string connector = backend.connector(handle);
        QVERIFY(!connector.empty());
        QVERIFY2(connector.rfind("card", 0) != 0, connector.c_str());
        if (connector.rfind("i2c-", 0) == 0)
            QCOMPARE(connector, "i2c-" + std::to_string(*backend.busOf(handle)));
    }
    QCOMPARE(buses, displays);
    QCOMPARE(backend.connector(0xDEADBEEF), std::string());

    // The program talks to the Varnell display: a sensor request and its reply, on its bus.
    const auto talk = [&](std::uint32_t handle) {
        const std::string device = machine.dev(*backend.busOf(handle));
        fake.replies[{device, I2cBackend::DdcCiAddress}] = {
            {0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x00, 0xE8, 0x03, 0xA2}};
        if (backend.write(handle, SensorRequest.data(), SensorRequest.size()) != DDC_OK)
            return false;
        std::uint8_t reply[16];
        std::size_t delivered = 0;
        return fake.writtenTo.back() == device &&
               fake.written.back() == Bytes{0x51, 0x86, 0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00, 0x48} &&
               backend.read(handle, reply, 10, delivered) == DDC_OK && delivered == 10;
    };
    std::optional<std::uint32_t> varnell;
    for (std::uint32_t handle : handles) {
        EdidBlock edid{};
        QCOMPARE(backend.readEdid(handle, edid), int(DDC_OK));
        // The monitor, whatever the kernel made of bytes 126 and 127 in sysfs.
        const Bytes expected = edidBytes("Varnell TLX27");
        if (!std::equal(edid.begin() + 8, edid.begin() + 126, expected.begin() + 8))
            continue;
        varnell = handle;
        QVERIFY(talk(handle));
        break;
    }
    for (unsigned bus : never)
        QVERIFY2(std::count(fake.opened.begin(), fake.opened.end(), machine.dev(bus)) == 0,
                 qPrintable(QString("i2c-%1 was opened").arg(bus)));
    // Where no display was chosen, nothing but an EDID read and the DDC/CI probe went over the
    // bus.
    for (unsigned bus : unused) {
        QVERIFY(std::count(fake.opened.begin(), fake.opened.end(), machine.dev(bus)) > 0);
        for (std::size_t i = 0; i < fake.written.size(); ++i)
            QVERIFY2(fake.writtenTo[i] != machine.dev(bus) || onlyLooked(fake.written[i]),
                     qPrintable(QString("DDC/CI sent on i2c-%1").arg(bus)));
    }
    // The EDID goes 128 bytes at a time (the MST sideband's limit is 255).
    QVERIFY(!fake.calls.contains(QRegularExpression("^read (2[0-9][0-9]|[3-9][0-9][0-9])$")));
    QVERIFY(!backend.report().empty());
    if (!replug)
        return;

    // Re-plugged: no vendor command may reach a monitor other than a Varnell one, through the
    // handle held from before or through a new enumeration.
    QVERIFY(varnell.has_value());
    replug(machine, fake);
    const std::size_t mark = fake.written.size();
    QCOMPARE(backend.write(*varnell, SensorRequest.data(), SensorRequest.size()), int(DDC_ERR_IO));
    handles = backend.enumerate();
    int answered = 0;
    for (std::uint32_t handle : handles)
        answered += talk(handle) ? 1 : 0;
    for (std::size_t i = mark; i < fake.written.size(); ++i) {
        if (fake.writtenAt[i] != I2cBackend::DdcCiAddress || !vendorPacket(fake.written[i]))
            continue;
        const std::string& device = fake.writtenTo[i];
        const bool toVarnell = fake.edids.count(device) != 0
                                   ? fake.edids[device] == edidBytes("Varnell TLX27")
                                   : false;
        QVERIFY2(toVarnell, qPrintable(QString("a vendor command reached %1")
                                           .arg(QString::fromStdString(device))));
    }
    // The Varnell monitor, where it is still plugged in, is reached on its new bus.
    const bool stillPlugged =
        std::any_of(fake.edids.begin(), fake.edids.end(),
                    [](const auto& e) { return e.second == edidBytes("Varnell TLX27"); });
    QCOMPARE(answered, stillPlugged ? 1 : 0);
    // The handle held from before names nothing now.
    QVERIFY(std::find(handles.begin(), handles.end(), *varnell) == handles.end());
    QVERIFY(!backend.knows(*varnell));
}

void TestI2cBackend::enumeratesConnectorsWithAnEdid()
{
    I2cBackend backend = makeBackend();
    const std::vector<std::uint32_t> handles = backend.enumerate();
    QCOMPARE(handles, (std::vector<std::uint32_t>{h(4), h(7)}));
    QVERIFY(handles[0] != 0 && handles[0] != 4);
    // Only the buses without a sysfs EDID were asked at 0x50; the unplugged one never.
    const QString dev = m_root->path() + "/dev/";
    QVERIFY(m_io->calls.contains("open " + dev + "i2c-7"));
    QVERIFY(m_io->calls.contains("open " + dev + "i2c-9"));
    QVERIFY(!m_io->calls.contains("open " + dev + "i2c-5"));
    QVERIFY(!m_io->calls.contains("open " + dev + "i2c-1"));
}

void TestI2cBackend::readsEdidFromSysfsOrFromTheBus()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();

    EdidBlock edid{};
    QCOMPARE(backend.readEdid(h(4), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.end()), edidBytes("Varnell TLX27"));
    QVERIFY(m_io->calls.isEmpty());

    QCOMPARE(backend.readEdid(h(7), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.end()), edidBytes("Other Monitor"));
    const QString dev = m_root->path() + "/dev/i2c-7";
    // The base block first; it announces an extension, read on its own at offset 128.
    QCOMPARE(m_io->calls,
             (QStringList{"open " + dev, "flock ex", "rdwr 0x50", "write 1", "rdwr 0x50",
                          "read 128", "rdwr 0x50", "write 1", "rdwr 0x50", "read 128", "flock un",
                          "close 7"}));
    QCOMPARE(m_io->written[m_io->written.size() - 2], Bytes{0x00});
    QCOMPARE(m_io->written.back(), Bytes{0x80});

    // A bus that stops answering leaves the caller's buffer as it was.
    m_io->edids.erase(dev.toStdString());
    edid.fill(0xAA);
    QCOMPARE(backend.readEdid(h(7), edid), int(DDC_ERR_IO));
    QVERIFY(std::all_of(edid.begin(), edid.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

void TestI2cBackend::edidOverTheBusIsChecked()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    const Bytes good = edidBytes("Other Monitor");
    const auto readWith = [&](std::deque<Bytes> answers, Bytes& out) {
        m_io->edids.erase(dev(7));
        m_io->replies[{dev(7), I2cBackend::EdidAddress}] = std::move(answers);
        EdidBlock edid{};
        const int result = backend.readEdid(h(7), edid);
        out.assign(edid.begin(), edid.end());
        return result;
    };
    Bytes got;
    // A spoiled base block (a glitch on the bus) is read again.
    Bytes spoiled = good;
    spoiled[20] ^= 0x01;
    QCOMPARE(readWith({spoiled, good, good}, got), int(DDC_OK));
    QCOMPARE(got, good);
    // A wrong header twice: no EDID.
    Bytes header = good;
    header[0] = 0x01;
    QCOMPARE(readWith({header, header}, got), int(DDC_ERR_IO));
    // A spoiled extension keeps the base block alone.
    Bytes badExtension = good;
    badExtension[200] ^= 0x01;
    QCOMPARE(readWith({good, badExtension}, got), int(DDC_OK));
    QCOMPARE(Bytes(got.begin(), got.begin() + 128), Bytes(good.begin(), good.begin() + 128));
    QVERIFY(std::all_of(got.begin() + 128, got.end(), [](std::uint8_t b) { return b == 0; }));
}

void TestI2cBackend::writePutsTheFrameOnTheBusUnderALock()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();
    const Bytes message{0x03, 0x10, 0x00, 0xC8};
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_OK));
    QCOMPARE(m_io->written.back(), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0xC8, 0x60}));
    const QString dev = m_root->path() + "/dev/i2c-4";
    QCOMPARE(m_io->calls, (QStringList{"open " + dev, "flock ex", "rdwr 0x37", "write 7",
                                       "flock un", "close 7"}));

    const Bytes tooLong(33, 0x00);
    QCOMPARE(backend.write(h(4), tooLong.data(), tooLong.size()), int(DDC_ERR_BAD_ARGUMENT));
}

void TestI2cBackend::aRequestHoldsTheLockUntilItsReply()
{
    // Another program's transfer between a request and its reply would make the monitor answer
    // it, or hand its reply to us: the lock is held from the write through the read, also
    // through a failed first read, and given up after the second.
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();
    const Bytes request{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x01};
    const Bytes sensor{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03, 0xA3};
    std::uint8_t buffer[16];
    std::size_t count = 0;
    QCOMPARE(backend.write(h(4), request.data(), request.size()), int(DDC_OK));
    QCOMPARE(backend.read(h(4), buffer, 10, count), int(DDC_ERR_IO)); // not ready yet
    m_io->replies[{dev(4), I2cBackend::DdcCiAddress}] = {sensor};
    QCOMPARE(backend.read(h(4), buffer, 10, count), int(DDC_OK));
    const QString device = m_root->path() + "/dev/i2c-4";
    QCOMPARE(m_io->calls, (QStringList{"open " + device, "flock ex", "rdwr 0x37", "write 9",
                                       "rdwr 0x37", "read 11", "rdwr 0x37", "read 11", "flock un",
                                       "close 7"}));

    // Two failed reads end the transaction; a third read locks the bus for itself.
    m_io->calls.clear();
    QCOMPARE(backend.write(h(4), request.data(), request.size()), int(DDC_OK));
    QCOMPARE(backend.read(h(4), buffer, 10, count), int(DDC_ERR_IO));
    QCOMPARE(backend.read(h(4), buffer, 10, count), int(DDC_ERR_IO));
    QCOMPARE(m_io->calls.count("flock un"), 1);
    QCOMPARE(m_io->calls.last(), QString("close 7"));
    QCOMPARE(backend.read(h(4), buffer, 10, count), int(DDC_ERR_IO));
    QCOMPARE(m_io->calls.count("flock ex"), 2);
    QCOMPARE(m_io->calls.count("flock un"), 2);

    // A write that expects no reply does not keep the bus.
    m_io->calls.clear();
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    QCOMPARE(backend.write(h(4), set.data(), set.size()), int(DDC_OK));
    QCOMPARE(m_io->calls.last(), QString("close 7"));
}

void TestI2cBackend::aHeldLockGetsOneTry()
{
    // Another program (a desktop's power daemon) holds the bus: one try, no pause here (the
    // caller waits in its event loop), the holder named from /proc/locks.
    const fs::path root = m_root->path().toStdString();
    NodeInfo node;
    QVERIFY(m_io->node(dev(4), node));
    writeFile(root / "proc/locks",
              "1: POSIX  ADVISORY  WRITE 99 00:00:1 0 EOF\n"
              "2: FLOCK  ADVISORY  WRITE 4321 00:00:" + std::to_string(node.inode) +
                  " 0 EOF\n"
              "2: -> FLOCK  ADVISORY  WRITE 777 00:00:" + std::to_string(node.inode) +
                  " 0 EOF\n");
    writeFile(root / "proc/4321/comm", "powerdevil\n");
    I2cBackend backend = makeBackend();
    backend.enumerate();
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    const std::size_t writesBefore = m_io->written.size();
    m_io->calls.clear();
    m_notes.clear();
    m_io->busyLocks = 2;
    for (int i = 0; i < 2; ++i)
        QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(m_io->written.size(), writesBefore);
    QCOMPARE(m_io->calls.count("flock busy"), 2);
    QVERIFY(!m_io->calls.contains(QRegularExpression("^pause")));
    QVERIFY(!m_io->calls.contains("flock un"));
    QCOMPARE(m_io->calls.last(), QString("close 7"));
    std::string detail;
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_BUS_BUSY));
    QCOMPARE(detail, dev(4) + " (process 4321, powerdevil)");
    // Said once in the log while it lasts, and once when it is over.
    QCOMPARE(m_notes, std::vector<std::string>{dev(4) + " (process 4321, powerdevil) is held by "
                                               "another program"});
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_OK));
    QCOMPARE(backend.problem(h(4), detail), 0);
    QCOMPARE(m_notes.back(), dev(4) + " is free again");

    // Where /proc/locks does not name it, the device alone.
    fs::remove(root / "proc/locks");
    m_io->busyLocks = 1;
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_BUS_BUSY));
    QCOMPARE(detail, dev(4));
}

void TestI2cBackend::aMonitorThatDoesNotAnswer_data()
{
    QTest::addColumn<QString>("dpms");
    QTest::addColumn<QString>("enabled");
    QTest::addColumn<int>("refusals"); // the writes nothing acknowledges (ENXIO)
    QTest::addColumn<bool>("nothingDone");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("problem");
    QTest::addRow("DDC/CI off in its menu") << "On" << "enabled" << 3 << false
                                            << int(DDC_ERR_IO) << int(DDC_PROBLEM_NO_ANSWER);
    QTest::addRow("no dpms file") << "" << "" << 3 << false << int(DDC_ERR_IO)
                                  << int(DDC_PROBLEM_NO_ANSWER);
    QTest::addRow("asleep") << "Off" << "enabled" << 3 << false << int(DDC_ERR_IO)
                            << int(DDC_PROBLEM_ASLEEP);
    QTest::addRow("not driven") << "On" << "disabled" << 3 << false << int(DDC_ERR_IO)
                                << int(DDC_PROBLEM_ASLEEP);
    QTest::addRow("one refusal") << "On" << "enabled" << 1 << false << int(DDC_OK) << 0;
    // evdi without DisplayLink's service: "done", no message handled, nothing sent.
    QTest::addRow("the driver did nothing") << "On" << "enabled" << 0 << true << int(DDC_ERR_IO)
                                            << int(DDC_PROBLEM_NO_BUS);
}

void TestI2cBackend::aMonitorThatDoesNotAnswer()
{
    // The EDID answers, 0x37 does not: a problem of its own, with the connector and the cause
    // the user can act on; over at the next write that goes through.
    QFETCH(QString, dpms);
    QFETCH(QString, enabled);
    QFETCH(int, refusals);
    QFETCH(bool, nothingDone);
    QFETCH(int, result);
    QFETCH(int, problem);
    const fs::path connector = m_root->path().toStdString() + "/sys/class/drm/card0-DP-1";
    if (!dpms.isEmpty())
        writeFile(connector / "dpms", dpms.toStdString() + "\n");
    if (!enabled.isEmpty())
        writeFile(connector / "enabled", enabled.toStdString() + "\n");
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->writeErrors.assign(static_cast<std::size_t>(refusals), ENXIO);
    if (nothingDone)
        m_io->nothingDone.insert(dev(4));
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    QCOMPARE(backend.write(h(4), message.data(), message.size()), result);
    std::string detail;
    QCOMPARE(backend.problem(h(4), detail), problem);
    QCOMPARE(detail, problem != 0 ? std::string("card0-DP-1") : std::string());
    if (nothingDone) {
        // Once in the log, and never taken for a written message.
        QCOMPARE(m_io->calls.count("rdwr 0 done"), 1);
        QVERIFY(std::any_of(m_notes.begin(), m_notes.end(), [](const std::string& text) {
            return text.find("handled 0 of 1 messages") != std::string::npos;
        }));
        m_io->nothingDone.clear();
    }
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_OK));
    QCOMPARE(backend.problem(h(4), detail), 0);
    // Once it answered, a monitor that stops is asleep or switched off, not without DDC/CI.
    m_io->writeErrors.assign(3, ENXIO);
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_ASLEEP));
}

void TestI2cBackend::eioOnADpmstBusIsFinal()
{
    // The kernel waited up to 4 s for the MST sideband before its EIO: no second try.
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    Machine machine(root);
    const fs::path gpu = machine.pci("0000:00:02.0", "0x030000");
    machine.connector(gpu, "card0-DP-5", "connected", edidBytes("Varnell TLX27"), std::nullopt,
                      std::nullopt);
    machine.adapter(gpu, 12, "DPMST");
    auto io = std::make_unique<FakeI2cIo>();
    FakeI2cIo& fake = *io;
    fake.edids[machine.dev(12)] = edidBytes("Varnell TLX27");
    I2cBackend backend(std::move(io), {(root / "sys").string(), (root / "dev").string()});
    QCOMPARE(backend.enumerate(), std::vector<std::uint32_t>{h(12)});
    fake.calls.clear();
    fake.writeErrors = {EIO, EIO, EIO};
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    QCOMPARE(backend.write(h(12), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(fake.calls.count("write 7"), 1);
    QVERIFY(!fake.calls.contains(QRegularExpression("^pause")));
    // A refusal that is not the sideband's wait is tried again as on any bus.
    fake.writeErrors = {ENXIO};
    QCOMPARE(backend.write(h(12), message.data(), message.size()), int(DDC_OK));
}

void TestI2cBackend::transientWriteErrorsAreRetried_data()
{
    QTest::addColumn<QList<int>>("errors");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("tries");
    QTest::addRow("ENXIO once") << QList<int>{ENXIO} << int(DDC_OK) << 2;
    QTest::addRow("EREMOTEIO, EIO") << QList<int>{EREMOTEIO, EIO} << int(DDC_OK) << 3;
    QTest::addRow("three times") << QList<int>{EIO, EIO, EIO} << int(DDC_ERR_IO) << 3;
    QTest::addRow("ETIMEDOUT (DP AUX)") << QList<int>{ETIMEDOUT} << int(DDC_OK) << 2;
    QTest::addRow("EAGAIN, ETIMEDOUT (DP AUX)") << QList<int>{EAGAIN, ETIMEDOUT} << int(DDC_OK) << 3;
    QTest::addRow("not transient") << QList<int>{EPERM} << int(DDC_ERR_IO) << 1;
}

void TestI2cBackend::transientWriteErrorsAreRetried()
{
    QFETCH(QList<int>, errors);
    QFETCH(int, result);
    QFETCH(int, tries);
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();
    m_notes.clear();
    m_io->writeErrors.assign(errors.begin(), errors.end());
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    QCOMPARE(backend.write(h(4), message.data(), message.size()), result);
    QCOMPARE(m_io->calls.count("write 7"), tries);
    QCOMPARE(m_io->calls.count("pause 50"), qsizetype(tries - 1));
    QCOMPARE(m_io->calls.count("flock ex"), 1); // retried inside one transaction
    // Every refusal is in the log, and so is the try that went through.
    QCOMPARE(m_notes.size(), std::size_t(tries));
}

void TestI2cBackend::aDriverOnTheAddress_data()
{
    QTest::addColumn<bool>("rdwr");
    QTest::addColumn<QStringList>("addressing");
    // I2C_RDWR claims no address: the bound driver (EBUSY on I2C_SLAVE) is no bar.
    QTest::addRow("I2C_RDWR") << true << QStringList{"rdwr 0x37"};
    // A driver that refuses I2C_RDWR (EINVAL): I2C_SLAVE, EBUSY, then I2C_SLAVE_FORCE.
    QTest::addRow("plain read and write")
        << false << QStringList{"rdwr EINVAL", "slave 0x37 busy", "slave 0x37 force"};
}

void TestI2cBackend::aDriverOnTheAddress()
{
    QFETCH(bool, rdwr);
    QFETCH(QStringList, addressing);
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->driverAt.insert(dev(4));
    if (!rdwr)
        m_io->noRdwr.insert(dev(4));
    m_notes.clear();
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    for (int i = 0; i < 2; ++i) {
        m_io->calls.clear();
        QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_OK));
        QCOMPARE(m_io->written.back(), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0x10, 0xB8}));
        // Each transfer opens the bus afresh; I2C_RDWR is not tried again once refused.
        QCOMPARE(m_io->calls.mid(2, m_io->calls.size() - 5),
                 i == 0 || rdwr ? addressing : addressing.mid(1));
    }
    // Said once in the log, not at every transfer.
    QCOMPARE(m_notes.size(), rdwr ? std::size_t(0) : std::size_t(2));
    if (!rdwr) {
        QVERIFY(QString::fromStdString(m_notes[0]).contains("refuses I2C_RDWR"));
        QVERIFY(QString::fromStdString(m_notes[1]).contains("I2C_SLAVE_FORCE"));
    }
}

void TestI2cBackend::edidIsReadInBlocks()
{
    // Behind a DP MST branch an I2C read of more than 255 bytes fails: both blocks arrive as
    // two reads of 128.
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->mst.insert(dev(7));
    EdidBlock edid{};
    QCOMPARE(backend.readEdid(h(7), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.end()), edidBytes("Other Monitor"));

    // An extension that cannot be read: the base block is kept, and the log says so.
    const Bytes whole = edidBytes("Other Monitor");
    m_io->edids.erase(dev(7));
    m_io->replies[{dev(7), I2cBackend::EdidAddress}] = {Bytes(whole.begin(), whole.begin() + 128)};
    m_notes.clear();
    edid.fill(0xAA);
    QCOMPARE(backend.readEdid(h(7), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.begin() + 128), Bytes(whole.begin(), whole.begin() + 128));
    QVERIFY(std::all_of(edid.begin() + 128, edid.end(), [](std::uint8_t b) { return b == 0; }));
    QCOMPARE(m_notes.size(), std::size_t(1));
    QVERIFY(QString::fromStdString(m_notes[0]).contains("extension could not be read"));
}

void TestI2cBackend::lateAccessIsTriedAgain()
{
    // Right after a plug the node exists before udev grants it: EACCES within its first 3 s is
    // no lasting problem yet ("not yet", which the caller waits out), nothing waits for it in
    // here, and the next transfer tries again.
    I2cBackend backend = makeBackend();
    m_io->denied.insert(dev(4));
    m_io->ages[dev(4)] = 400;
    QCOMPARE(backend.enumerate(), (std::vector<std::uint32_t>{h(4), h(7)}));
    std::string detail;
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_NOT_YET));
    QCOMPARE(detail, dev(4));
    QVERIFY(QString::fromStdString(backend.report()).contains("not accessible yet"));
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_NOT_YET));
    QVERIFY(!m_io->calls.contains(QRegularExpression("^pause")));

    // udev has granted it: the next transfer goes through.
    m_io->denied.clear();
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_OK));
    QCOMPARE(backend.problem(h(4), detail), 0);

    // Still refused once the node is older than 3 s: now it is a problem, with the device.
    m_io->denied.insert(dev(4));
    m_io->ages[dev(4)] = 3000;
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_NO_PERMISSION));
    QCOMPARE(detail, dev(4));
}

void TestI2cBackend::vendorCommandsOnlyToVarnell()
{
    // The sensor request and the matrix never reach another maker's monitor, whatever the
    // caller asks; standard commands do.
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_notes.clear();
    const std::size_t before = m_io->written.size();
    const Bytes sensor{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00};
    Bytes matrix{0x03, 0xFE, 0x08, 0x00, 0x05};
    matrix.resize(23, 0x04);
    QCOMPARE(backend.write(h(7), sensor.data(), sensor.size()), int(DDC_ERR_IO));
    QCOMPARE(backend.write(h(7), matrix.data(), matrix.size()), int(DDC_ERR_IO));
    QCOMPARE(m_io->written.size(), before);
    QCOMPARE(m_notes.size(), std::size_t(2));
    QVERIFY(QString::fromStdString(m_notes[0]).contains("vendor command refused"));
    const Bytes brightness{0x03, 0x10, 0x00, 0x20};
    QCOMPARE(backend.write(h(7), brightness.data(), brightness.size()), int(DDC_OK));
    QCOMPARE(backend.write(h(4), matrix.data(), matrix.size()), int(DDC_OK));
}

void TestI2cBackend::theMonitorNameDecidesAndIsShown_data()
{
    QTest::addColumn<QByteArray>("name"); // the name descriptor's text on HDMI-A-1
    QTest::addColumn<QString>("shown");   // in the report
    QTest::addColumn<bool>("varnell");    // the matrix goes through
    QTest::addRow("control byte inside") << QByteArray("Varnell\x01TLX") << "Varnell?TLX" << true;
    QTest::addRow("trailing spaces") << QByteArray("Varnell  ") << "Varnell" << true;
    QTest::addRow("bytes past ASCII, cut to 13")
        << QByteArray("Varnell\xC3\xA9TLX27") << "Varnell??TLX2" << true;
    QTest::addRow("lower case") << QByteArray("varnell TLX27") << "varnell TLX27" << false;
    QTest::addRow("0x0A first") << QByteArray("\nVarnell") << "" << false;
}

void TestI2cBackend::theMonitorNameDecidesAndIsShown()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(bool, varnell);
    m_io->edids[dev(7)] = edidBytes(name.toStdString());
    I2cBackend backend = makeBackend();
    backend.enumerate();
    QVERIFY(QString::fromStdString(backend.report()).contains("EDID \"" + shown + "\""));
    Bytes matrix{0x03, 0xFE, 0x08, 0x00, 0x05};
    matrix.resize(23, 0x04);
    QCOMPARE(backend.write(h(7), matrix.data(), matrix.size()),
             int(varnell ? DDC_OK : DDC_ERR_IO));
}

void TestI2cBackend::refusedNamesMatchTheUdevRule()
{
    // The code and the udev rule refuse the same adapters: every refusal line of the rule is a
    // pattern of the list and the other way round.
    const QByteArray source = qgetenv("TINTORA_SOURCE_DIR");
    QVERIFY(!source.isEmpty());
    QFile file(QString::fromLocal8Bit(source) + "/packaging/60-tintora-i2c.rules");
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    const QString rules = QString::fromUtf8(file.readAll());
    QStringList inRule;
    static const QRegularExpression refusal(
        R"re(^SUBSYSTEM=="i2c-dev", ATTR\{name\}=="([^"]+)", GOTO="tintora_i2c_end"$)re",
        QRegularExpression::MultilineOption);
    for (auto m = refusal.globalMatch(rules); m.hasNext();)
        inRule << m.next().captured(1);
    QStringList inCode;
    for (const discovery::RefusedName& name : discovery::refusedNames())
        inCode << QString::fromLatin1(name.pattern);
    QCOMPARE(inRule, inCode);
    // Every display controller class, and DisplayLink's adapter by name: to the active local
    // session and, for SSH and sessions in the background, to group i2c; nothing else.
    const QString grant = QStringLiteral(", TAG+=\"uaccess\", GROUP=\"i2c\", MODE=\"0660\"");
    QVERIFY(rules.contains(R"(ATTRS{class}=="0x03[0-9a-f][0-9a-f][0-9a-f][0-9a-f]")" + grant));
    QVERIFY(rules.contains(QStringLiteral("ATTR{name}==\"%1\"")
                               .arg(QLatin1String(discovery::DisplayLinkAdapterName)) +
                           grant));
    QCOMPARE(rules.count("GROUP="), 2);

    for (const char* name : {"AMDGPU SMU 0", "AMDGPU DM i2c OEM bus", "SMBus I801 adapter at efa0",
                             "SMBus PIIX4 adapter port 0 at 0b00", "Synopsys DesignWare I2C adapter"})
        QVERIFY2(discovery::refusedAdapter(name), name);
    for (const char* name : {"AMDGPU DM i2c hw bus 0", "AMDGPU DM aux hw bus 0", "DPMST",
                             "NVIDIA i2c adapter 1 at 1:00.0", "DisplayLink I2C Adapter",
                             "i915 gmbus dpb", "AUX B/port B"})
        QVERIFY2(!discovery::refusedAdapter(name), name);
}

void TestI2cBackend::scanDoesNotAskEmptyAdaptersAgain()
{
    // While the monitor is away the program searches again and again: an adapter that answered
    // no EDID is not asked again for 30 s, unless its device was made anew.
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    Machine machine(root);
    const fs::path gpu = machine.pci("0000:01:00.0", "0x030000");
    machine.adapter(gpu, 1, "NVIDIA i2c adapter 1 at 1:00.0");
    machine.adapter(gpu, 2, "NVIDIA i2c adapter 3 at 1:00.0");
    auto io = std::make_unique<FakeI2cIo>();
    FakeI2cIo& fake = *io;
    I2cBackend backend(std::move(io), {(root / "sys").string(), (root / "dev").string()});
    const auto edidReads = [&] { return fake.calls.count("rdwr 0x50"); };

    QVERIFY(backend.enumerate().empty());
    QCOMPARE(edidReads(), 2 * 2 * 1); // two adapters, two tries, the offset write only
    fake.calls.clear();
    QVERIFY(backend.enumerate().empty());
    QCOMPARE(edidReads(), 0);
    QVERIFY(backend.report().find("EDID none (asked 0 s ago; not again before 30 s)") !=
            std::string::npos);
    fake.clock += std::chrono::seconds(29);
    QVERIFY(backend.enumerate().empty());
    QCOMPARE(edidReads(), 0);
    fake.remade[machine.dev(2)]++;
    fake.edids[machine.dev(2)] = edidBytes("Varnell TLX27");
    QCOMPARE(backend.enumerate().size(), std::size_t(1));
    QVERIFY(edidReads() > 0);
    fake.calls.clear();
    fake.edids.erase(machine.dev(2));
    fake.clock += std::chrono::seconds(2);
    QVERIFY(backend.enumerate().empty());
    // i2c-1 is asked again after its 30 s, i2c-2 because it answered last time.
    QCOMPARE(edidReads(), 2 * 2);
}

void TestI2cBackend::nvidiaHint()
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    Machine machine(root);
    const fs::path gpu = machine.pci("0000:01:00.0", "0x030000");
    machine.adapter(gpu, 1, "NVIDIA i2c adapter 1 at 1:00.0");
    machine.adapter(gpu, 2, "NVIDIA i2c adapter 3 at 1:00.0");
    auto io = std::make_unique<FakeI2cIo>();
    FakeI2cIo& fake = *io;
    I2cBackend backend(std::move(io), {(root / "sys").string(), (root / "dev").string()});
    const std::string option = "NVreg_RegistryDwords=RMUseSwI2c=0x01;RMI2cSpeed=100";

    // nouveau or no NVIDIA driver: no hint.
    backend.enumerate();
    QVERIFY(backend.report().find(option) == std::string::npos);
    // NVIDIA's driver, nothing answers: the option and where it goes.
    machine.module("nvidia");
    fake.clock += std::chrono::minutes(1);
    backend.enumerate();
    const std::string report = backend.report();
    QVERIFY(report.find(option) != std::string::npos);
    QVERIFY(report.find("/etc/modprobe.d/") != std::string::npos);
    // An adapter answers: no hint.
    fake.edids[machine.dev(2)] = edidBytes("Varnell TLX27");
    fake.clock += std::chrono::minutes(1);
    backend.enumerate();
    QVERIFY(backend.report().find(option) == std::string::npos);
}

void TestI2cBackend::reportShowsEveryCandidate()
{
    // The passive-cable port: both candidates, which one answered, which one is in use, and a
    // kernel driver bound at 0x37.
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    Machine machine(root);
    const fs::path gpu = machine.pci("0000:03:00.0", "0x030000");
    machine.adapter(gpu, 4, "AMDGPU DM i2c hw bus 0");
    machine.connector(gpu, "card0-DP-1", "connected", edidBytes("Varnell TLX27"), 4,
                      std::pair{9u, "AMDGPU DM aux hw bus 0"});
    machine.bind(4, "ddcci");
    auto io = std::make_unique<FakeI2cIo>();
    io->silent.insert(machine.dev(9));
    io->monitors.insert(machine.dev(4));
    const std::string devRoot = (root / "dev").string();
    I2cBackend backend(std::move(io), {(root / "sys").string(), devRoot});
    QCOMPARE(backend.enumerate(), std::vector<std::uint32_t>{h(4)});
    const QStringList lines = QString::fromStdString(backend.report()).split('\n', Qt::SkipEmptyParts);
    const QString d = QString::fromStdString(devRoot);
    QCOMPARE(lines,
             (QStringList{
                 "card0-DP-1: i2c-9 \"AMDGPU DM aux hw bus 0\" (AUX channel) " + d +
                     "/i2c-9, accessible; EDID \"Varnell TLX27\"; DDC/CI no answer",
                 "card0-DP-1: i2c-4 \"AMDGPU DM i2c hw bus 0\" (ddc link) " + d +
                     "/i2c-4, accessible, kernel driver \"ddcci\" bound at 0x37; EDID \"Varnell "
                     "TLX27\"; DDC/CI answered; in use"}));
}

void TestI2cBackend::read_data()
{
    QTest::addColumn<Bytes>("onBus");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("result");
    QTest::addColumn<Bytes>("delivered");
    const Bytes sensor{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03, 0xA3};
    Bytes badChecksum = sensor;
    badChecksum[9] = 0xA2;
    Bytes wrongSource = sensor;
    wrongSource[0] = 0x6C;
    Bytes padded = sensor;
    padded.insert(padded.end(), 10, 0xFF);
    Bytes doubled = sensor;
    doubled.insert(doubled.begin(), 0x6E);

    QTest::addRow("good reply") << sensor << 10 << int(DDC_OK) << sensor;
    QTest::addRow("padded, larger room") << padded << 32 << int(DDC_OK) << sensor;
    QTest::addRow("source byte doubled") << doubled << 10 << int(DDC_OK) << sensor;
    QTest::addRow("bad checksum") << badChecksum << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("null message") << Bytes{0x6E, 0x80, 0xBE, 0xFF} << 10 << int(DDC_ERR_BAD_REPLY)
                                  << Bytes{};
    QTest::addRow("all 0x00") << Bytes(11, 0x00) << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("all 0xFF") << Bytes(11, 0xFF) << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("wrong source") << wrongSource << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("short read") << Bytes(sensor.begin(), sensor.begin() + 7) << 10
                                << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("room too small") << sensor << 8 << int(DDC_ERR_BUFFER_TOO_SMALL) << Bytes{};
    // The read asks for room + 1 bytes: a valid packet of exactly that size must not be copied.
    QTest::addRow("packet of room + 1") << sensor << 9 << int(DDC_ERR_BUFFER_TOO_SMALL) << Bytes{};
    QTest::addRow("bus error") << Bytes{} << 10 << int(DDC_ERR_IO) << Bytes{};
}

void TestI2cBackend::read()
{
    QFETCH(Bytes, onBus);
    QFETCH(int, room);
    QFETCH(int, result);
    QFETCH(Bytes, delivered);
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();
    if (!onBus.empty())
        m_io->replies[{dev(4), I2cBackend::DdcCiAddress}] = {onBus};

    // Exactly the room on the heap (AddressSanitizer sees a byte past it), and a guard copy.
    const auto size = static_cast<std::size_t>(std::clamp(room, 3, 63));
    std::vector<std::uint8_t> exact(size, 0x55);
    std::uint8_t* const buffer = exact.data();
    Bytes guarded(size + 8, 0x55);
    std::size_t count = 99;
    QCOMPARE(backend.read(h(4), buffer, size, count), result);
    QCOMPARE(count, delivered.size());
    QCOMPARE(Bytes(buffer, buffer + count), delivered);
    if (!onBus.empty())
        m_io->replies[{dev(4), I2cBackend::DdcCiAddress}] = {onBus};
    std::size_t again = 0;
    backend.read(h(4), guarded.data(), size, again);
    QVERIFY(std::all_of(guarded.begin() + static_cast<long>(size), guarded.end(),
                        [](std::uint8_t b) { return b == 0x55; }));
    QVERIFY(m_io->calls.contains("rdwr 0x37"));
    // One byte more than the room (up to a whole packet), for a doubled source byte.
    QVERIFY(m_io->calls.contains(QString("read %1").arg(std::min(room, 35) + 1)));
    QVERIFY(m_io->calls.indexOf("flock ex") < m_io->calls.indexOf(QRegularExpression("read .*")));
    QVERIFY(m_io->calls.contains("flock un"));
    QCOMPARE(m_io->calls.last(), QString("close 7"));
}

void TestI2cBackend::problemsAreNamed()
{
    // The monitor is found (its EDID is in sysfs) but its bus cannot be used: the display is
    // still given, and the problem names the device, so that the user can be told what to do.
    I2cBackend backend = makeBackend();
    m_io->denied.insert(dev(4));
    QCOMPARE(backend.enumerate(), (std::vector<std::uint32_t>{h(4), h(7)}));
    std::string detail;
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_NO_PERMISSION));
    QCOMPARE(detail, dev(4));
    QCOMPARE(backend.problem(0, detail), int(DDC_PROBLEM_NO_PERMISSION));
    QCOMPARE(backend.problem(h(7), detail), 0);
    // The DDC/CI log hears it at the enumeration already.
    QCOMPARE(m_notes, std::vector<std::string>{dev(4) + ": no permission (EACCES)"});
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    QCOMPARE(backend.write(h(4), message.data(), message.size()), int(DDC_ERR_IO));
    QVERIFY(QString::fromStdString(backend.report()).contains("no permission"));

    // No device nodes at all, no module: the module is named.
    for (int bus : {1, 4, 5, 7, 9})
        fs::remove(dev(bus));
    m_io->denied.clear();
    QCOMPARE(backend.enumerate(), std::vector<std::uint32_t>{h(4)});
    QCOMPARE(backend.problem(h(4), detail), int(DDC_PROBLEM_NO_DRIVER));
    QCOMPARE(detail, dev(4));
    for (int bus : {1, 4, 5, 7, 9})
        writeFile(dev(bus), "");

    // An MST connector whose monitor no DPMST adapter answers: listed last, with no bus.
    const fs::path drm = m_root->path().toStdString() + "/sys/class/drm";
    fs::create_directories(drm / "card0-DP-5");
    writeFile(drm / "card0-DP-5/status", "connected\n");
    const Bytes varnell = edidBytes("Varnell TLX27");
    writeFile(drm / "card0-DP-5/edid", std::string(varnell.begin(), varnell.end()));
    const std::vector<std::uint32_t> handles = backend.enumerate();
    QCOMPARE(handles.size(), std::size_t(3));
    QVERIFY(!backend.busOf(handles[2]));
    QCOMPARE(backend.problem(handles[2], detail), int(DDC_PROBLEM_NO_BUS));
    QCOMPARE(detail, std::string("card0-DP-5"));
    QVERIFY(QString::fromStdString(m_notes.back()).startsWith("card0-DP-5: no bus reaches"));
    EdidBlock edid{};
    QCOMPARE(backend.readEdid(handles[2], edid), int(DDC_OK));
    QCOMPARE(backend.write(handles[2], message.data(), message.size()), int(DDC_ERR_IO));
}

void TestI2cBackend::unknownHandleIsRefused()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    EdidBlock edid{};
    std::size_t count = 0;
    std::uint8_t buffer[16];
    for (std::uint32_t handle : {0U, 4U, h(9), 0x53494D01U}) {
        QVERIFY(!backend.knows(handle));
        QCOMPARE(backend.write(handle, message.data(), message.size()), int(DDC_ERR_BAD_HANDLE));
        QCOMPARE(backend.read(handle, buffer, sizeof buffer, count), int(DDC_ERR_BAD_HANDLE));
        QCOMPARE(backend.readEdid(handle, edid), int(DDC_ERR_BAD_HANDLE));
    }
}

void TestI2cBackend::installDriver()
{
    const fs::path module = m_root->path().toStdString() + "/sys/module/i2c_dev";
    for (int bus : {1, 4, 5, 7, 9})
        fs::remove(dev(bus));
    I2cBackend backend = makeBackend();

    // Missing, not root: the user is told what to do, nothing is run.
    QCOMPARE(backend.installDriver(), int(DDC_ERR_NO_DISPLAY));
    QVERIFY(m_io->runs.empty());
    std::string detail;
    QCOMPARE(backend.problem(0, detail), int(DDC_PROBLEM_NO_DRIVER));

    // Missing, root: modprobe by absolute path; it loads the module.
    m_io->root = true;
    m_io->runner = [&](const std::vector<std::string>&) {
        fs::create_directories(module);
        return 0;
    };
    QCOMPARE(backend.installDriver(), int(DDC_OK));
    QCOMPARE(m_io->runs, (std::vector<std::vector<std::string>>{{"/sbin/modprobe", "i2c-dev"}}));

    // Present: nothing to do.
    QCOMPARE(backend.installDriver(), int(DDC_OK));
    QCOMPARE(m_io->runs.size(), std::size_t(1));

    // A failing modprobe is a failure.
    fs::remove(module);
    m_io->runner = [](const std::vector<std::string>&) { return 1; };
    QCOMPARE(backend.installDriver(), int(DDC_ERR_IO));
}

TINTORA_TEST_MAIN(TestI2cBackend, QCoreApplication)
#include "tst_i2cBackend.moc"
