// The i2c-dev back end over a fake bus and a sysfs tree in a temporary folder.
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/file.h>

#include "I2cBackend.h"
#include "SimEdid.h"
#include "TestEnv.h"
#include "ddchelper.h"

using namespace ddchelper;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

namespace {

// Records every call as a line of text and answers reads from queues per slave address.
class FakeI2cIo : public I2cIo
{
public:
    // Tests compare whole lines and their order, so the exact wording of each entry is part of the
    // checks. A refused lock and a granted one get different text.
    QStringList calls;
    // Replies by device and slave address; nothing queued means the read fails.
    std::map<std::pair<std::string, unsigned>, std::deque<Bytes>> replies;
    std::vector<Bytes> written;
    int busyLocks = 0; // flock answers EWOULDBLOCK this many times
    bool root = false;
    // Left empty, run() returns 1, so a command counts as failed unless the test supplies a
    // runner.
    std::function<int(const std::vector<std::string>&)> runner;
    std::vector<std::vector<std::string>> runs;

    // Opening succeeds with descriptor 7, which is why the expected logs end in "close 7". The
    // slave address goes back to 0, so a reply queued for 0x50 or 0x37 is found only if the
    // address is selected again after this open.
    int open(const std::string& path) override
    {
        calls << QString("open %1").arg(QString::fromStdString(path));
        m_path = path;
        m_slave = 0;
        return 7;
    }
    int close(int fd) override
    {
        calls << QString("close %1").arg(fd);
        return 0;
    }
    int setSlave(int, unsigned address) override
    {
        calls << QString("slave 0x%1").arg(address, 2, 16, QChar('0'));
        m_slave = address;
        return 0;
    }
    // Takes one queued reply per call, chosen by the path last opened and the slave address last
    // set. An empty queue gives -1 with EIO, which is how tests stage a bus where nothing answers.
    ssize_t read(int, void* buffer, std::size_t count) override
    {
        calls << QString("read %1").arg(count);
        auto& queue = replies[{m_path, m_slave}];
        if (queue.empty()) {
            errno = EIO;
            return -1;
        }
        Bytes reply = queue.front();
        queue.pop_front();
        // A reply longer than the buffer is cut and its tail is lost with the popped entry. A
        // shorter one comes back as a short read.
        const std::size_t n = std::min(count, reply.size());
        std::memcpy(buffer, reply.data(), n);
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int, const void* buffer, std::size_t count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        written.emplace_back(bytes, bytes + count);
        calls << QString("write %1").arg(count);
        return static_cast<ssize_t>(count);
    }
    // LOCK_EX is tested as a bit, so a request that also carries LOCK_NB is still recognised. An
    // operation without that bit is logged as a release and does not use up busyLocks.
    int flock(int, int operation) override
    {
        if ((operation & LOCK_EX) != 0 && busyLocks > 0) {
            --busyLocks;
            calls << "flock busy";
            // Set after the log line, because appending to the list may allocate and change errno
            // before the caller reads it.
            errno = EWOULDBLOCK;
            return -1;
        }
        calls << ((operation & LOCK_EX) != 0 ? "flock ex" : "flock un");
        return 0;
    }
    // Logs without sleeping, so a test can make the lock busy a thousand times and still finish at
    // once.
    void pause(std::chrono::milliseconds) override { calls << "pause"; }
    bool isRoot() override { return root; }
    int run(const std::vector<std::string>& argv) override
    {
        runs.push_back(argv);
        return runner ? runner(argv) : 1;
    }

private:
    std::string m_path;
    unsigned m_slave = 0;
};

// The same name gives the same bytes on each call, so tests can queue one copy and compare the
// result with another.
Bytes edidBytes(const std::string& name)
{
    const EdidBlock block = buildSimEdid(simIdentity(name, 0));
    return Bytes(block.begin(), block.end());
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
}

} // namespace

// Q_OBJECT in a source file needs the generated .moc included at the end, after the class is
// complete.
class TestI2cBackend : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void enumeratesConnectorsWithAnEdid();
    void readsEdidFromSysfsOrFromTheBus();
    void writePutsTheFrameOnTheBusUnderALock();
    void busyLockIsRetriedThenGivenUp();
    void read_data();
    void read();
    void unknownHandleIsRefused();
    void installDriver();

private:
    // Moves m_pendingIo into the backend, so it can be called once per init(). m_io stays usable
    // only while the returned backend lives.
    I2cBackend makeBackend();
    std::string dev(int bus) const
    {
        return m_root->path().toStdString() + "/dev/i2c-" + std::to_string(bus);
    }

    std::unique_ptr<QTemporaryDir> m_root;
    FakeI2cIo* m_io = nullptr; // owned by the backend under test
    std::unique_ptr<FakeI2cIo> m_pendingIo;
};

// Qt Test runs this before each test function and each data row, so every one starts with a fresh
// folder tree, an empty call log and one queued EDID for bus 7.
void TestI2cBackend::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    const fs::path root = m_root->path().toStdString();
    const fs::path drm = root / "sys/class/drm";
    fs::create_directories(drm);
    fs::create_directories(root / "dev");

    // DP-1: bus 4 through the ddc link, EDID in sysfs.
    fs::create_directories(drm / "card0-DP-1");
    writeFile(drm / "card0-DP-1/status", "connected\n");
    // The link's target is not created in the temporary tree. The number 4 can therefore come only
    // from the link's text, not from opening the folder it points to.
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
    // One reply only, and enumerate() uses it up when it probes bus 7. A test that reads this EDID
    // again has to queue another.
    m_io->replies[{dev(7), I2cBackend::EdidAddress}] = {edidBytes("Other Monitor")};
}

I2cBackend TestI2cBackend::makeBackend()
{
    const std::string root = m_root->path().toStdString();
    return I2cBackend(std::move(m_pendingIo), {root + "/sys", root + "/dev"});
}

void TestI2cBackend::enumeratesConnectorsWithAnEdid()
{
    I2cBackend backend = makeBackend();
    const std::vector<std::uint32_t> handles = backend.enumerate();
    // The vectors are compared element by element, so the order of the handles is checked along
    // with the set.
    QCOMPARE(handles, (std::vector<std::uint32_t>{I2cBackend::handleForBus(4),
                                                  I2cBackend::handleForBus(7)}));
    // A handle is neither zero nor the plain bus number, so a caller cannot pass a bus number by
    // mistake and have it work.
    QVERIFY(handles[0] != 0 && handles[0] != 4);
    // Only the buses without a sysfs EDID were asked at 0x50; the unplugged one never.
    const QString dev = m_root->path() + "/dev/";
    QVERIFY(m_io->calls.contains("open " + dev + "i2c-7"));
    QVERIFY(m_io->calls.contains("open " + dev + "i2c-9"));
    QVERIFY(!m_io->calls.contains("open " + dev + "i2c-4"));
    QVERIFY(!m_io->calls.contains("open " + dev + "i2c-5"));
    QVERIFY(!m_io->calls.contains("open " + dev + "i2c-1"));
}

void TestI2cBackend::readsEdidFromSysfsOrFromTheBus()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();

    EdidBlock edid{};
    QCOMPARE(backend.readEdid(I2cBackend::handleForBus(4), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.end()), edidBytes("Varnell TLX27"));
    QVERIFY(m_io->calls.isEmpty());

    // Refills the queue that enumerate() emptied. The single entry also lets the later read of the
    // same handle run dry and fail.
    m_io->replies[{dev(7), I2cBackend::EdidAddress}] = {edidBytes("Other Monitor")};
    QCOMPARE(backend.readEdid(I2cBackend::handleForBus(7), edid), int(DDC_OK));
    QCOMPARE(Bytes(edid.begin(), edid.end()), edidBytes("Other Monitor"));
    const QString dev = m_root->path() + "/dev/i2c-7";
    // The lock surrounds the whole exchange, from selecting the slave to the last byte read. The
    // one-byte write sets the EDID offset to 0, so the 256 bytes that follow start at the first
    // block.
    QCOMPARE(m_io->calls, (QStringList{"open " + dev, "flock ex", "slave 0x50", "write 1",
                                       "read 256", "flock un", "close 7"}));
    QCOMPARE(m_io->written.back(), Bytes{0x00});

    // A bus that stops answering leaves the caller's buffer as it was.
    edid.fill(0xAA);
    QCOMPARE(backend.readEdid(I2cBackend::handleForBus(7), edid), int(DDC_ERR_IO));
    QVERIFY(std::all_of(edid.begin(), edid.end(), [](std::uint8_t b) { return b == 0xAA; }));
}

void TestI2cBackend::writePutsTheFrameOnTheBusUnderALock()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    m_io->calls.clear();
    const Bytes message{0x03, 0x10, 0x00, 0xC8};
    QCOMPARE(backend.write(I2cBackend::handleForBus(4), message.data(), message.size()),
             int(DDC_OK));
    // 0x51 is the host's source byte, 0x84 is 0x80 plus the message length 4, and the last byte is
    // a checksum. The checksum starts from 0x6E, the address 0x37 shifted left by one, which is
    // not among the written bytes: 6E^51^84^03^10^00^C8 = 60.
    QCOMPARE(m_io->written.back(), (Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0xC8, 0x60}));
    const QString dev = m_root->path() + "/dev/i2c-4";
    QCOMPARE(m_io->calls, (QStringList{"open " + dev, "flock ex", "slave 0x37", "write 7",
                                       "flock un", "close 7"}));

    const Bytes tooLong(33, 0x00);
    QCOMPARE(backend.write(I2cBackend::handleForBus(4), tooLong.data(), tooLong.size()),
             int(DDC_ERR_BAD_ARGUMENT));
}

void TestI2cBackend::busyLockIsRetriedThenGivenUp()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    // enumerate() has already written offset bytes to the buses it probed, so the checks below
    // count from here and not from zero.
    const std::size_t writesBefore = m_io->written.size();

    // The first two attempts are refused and the third gets the lock, so exactly one frame may
    // reach the bus.
    m_io->busyLocks = 2;
    QCOMPARE(backend.write(I2cBackend::handleForBus(4), message.data(), message.size()),
             int(DDC_OK));
    QCOMPARE(m_io->calls.count("flock busy"), 2);
    QCOMPARE(m_io->written.size(), writesBefore + 1);

    // Held by someone else for good: the transfer fails, nothing reaches the bus, the fd is
    // closed and the lock (never taken) is not released.
    m_io->calls.clear();
    // Far more refusals than the backend has retries, so it must run out of attempts before the
    // fake runs out of refusals.
    m_io->busyLocks = 1000;
    QCOMPARE(backend.write(I2cBackend::handleForBus(4), message.data(), message.size()),
             int(DDC_ERR_IO));
    QCOMPARE(m_io->written.size(), writesBefore + 1);
    QVERIFY(!m_io->calls.contains("flock un"));
    QVERIFY(!m_io->calls.contains("slave 0x37"));
    QCOMPARE(m_io->calls.last(), QString("close 7"));
}

void TestI2cBackend::read_data()
{
    QTest::addColumn<Bytes>("onBus");
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("result");
    QTest::addColumn<Bytes>("delivered");
    // A full sensor reply: 0x87 is 0x80 plus 7 payload bytes, so the packet is 7 + 3 = 10 bytes
    // long. E8 03 is 1000, low byte first. The checksum starts from 0x50, and XOR over the first
    // nine bytes gives A3.
    const Bytes sensor{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03, 0xA3};
    Bytes badChecksum = sensor;
    badChecksum[9] = 0xA2;
    Bytes wrongSource = sensor;
    wrongSource[0] = 0x6C;
    // Twenty bytes on the bus, of which the length byte claims ten. The trailing 0xFF must not be
    // delivered.
    Bytes padded = sensor;
    padded.insert(padded.end(), 10, 0xFF);

    QTest::addRow("good reply") << sensor << 10 << int(DDC_OK) << sensor;
    QTest::addRow("padded, larger room") << padded << 32 << int(DDC_OK) << sensor;
    QTest::addRow("bad checksum") << badChecksum << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    // A well-formed empty reply: length 0, and the checksum 50^6E^80 = BE is right. It still
    // counts as a bad reply, because it carries no answer.
    QTest::addRow("null message") << Bytes{0x6E, 0x80, 0xBE, 0xFF} << 10 << int(DDC_ERR_BAD_REPLY)
                                  << Bytes{};
    QTest::addRow("wrong source") << wrongSource << 10 << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("short read") << Bytes(sensor.begin(), sensor.begin() + 7) << 10
                                << int(DDC_ERR_BAD_REPLY) << Bytes{};
    QTest::addRow("room too small") << sensor << 8 << int(DDC_ERR_BUFFER_TOO_SMALL) << Bytes{};
    // An empty entry means that read() queues nothing, so the fake's read fails with EIO.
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

    // The fill value and the 99 are markers. A failed read has to set count to 0 itself, or the
    // comparison with the empty delivered bytes fails.
    Bytes buffer(64, 0x55);
    std::size_t count = 99;
    QCOMPARE(backend.read(I2cBackend::handleForBus(4), buffer.data(), std::size_t(room), count),
             result);
    QCOMPARE(count, delivered.size());
    QCOMPARE(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(count)), delivered);
    QVERIFY(m_io->calls.contains("slave 0x37"));
    // These checks run for the failing rows too, so the lock must be released and the descriptor
    // closed on each error path.
    QVERIFY(m_io->calls.indexOf("flock ex") < m_io->calls.indexOf(QRegularExpression("read .*")));
    QVERIFY(m_io->calls.contains("flock un"));
    QCOMPARE(m_io->calls.last(), QString("close 7"));
}

void TestI2cBackend::unknownHandleIsRefused()
{
    I2cBackend backend = makeBackend();
    backend.enumerate();
    const Bytes message{0x03, 0x10, 0x00, 0x10};
    EdidBlock edid{};
    std::size_t count = 0;
    std::uint8_t buffer[16];
    // Zero, a bare bus number, a bus that was probed but gave no EDID, and the first handle of the
    // simulated back end.
    for (std::uint32_t handle : {0U, 4U, I2cBackend::handleForBus(9), 0x53494D01U}) {
        QVERIFY(!backend.knows(handle));
        QCOMPARE(backend.write(handle, message.data(), message.size()), int(DDC_ERR_BAD_HANDLE));
        QCOMPARE(backend.read(handle, buffer, sizeof buffer, count), int(DDC_ERR_BAD_HANDLE));
        QCOMPARE(backend.readEdid(handle, edid), int(DDC_ERR_BAD_HANDLE));
    }
}

void TestI2cBackend::installDriver()
{
    // The presence of this folder is what tells the backend that the module is loaded. It is
    // absent at the start, since init() does not create it.
    const fs::path module = m_root->path().toStdString() + "/sys/module/i2c_dev";
    I2cBackend backend = makeBackend();

    // Missing, not root: the user is told what to do, nothing is run.
    QCOMPARE(backend.installDriver(), int(DDC_ERR_NO_DISPLAY));
    QVERIFY(m_io->runs.empty());

    // Missing, root: modprobe by absolute path; it loads the module.
    m_io->root = true;
    // Creates the folder as a loaded module would, so the next call finds it present and runs
    // nothing.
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
    // Removing the folder makes the module missing again, while root is still true from above, so
    // modprobe is tried and its exit code 1 is passed on as an error.
    m_io->runner = [](const std::vector<std::string>&) { return 1; };
    QCOMPARE(backend.installDriver(), int(DDC_ERR_IO));
}

TINTORA_TEST_MAIN(TestI2cBackend, QCoreApplication)
#include "tst_i2cbackend.moc"
