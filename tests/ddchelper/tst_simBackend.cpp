// The simulated displays through the library's C entry points, as the program sees them.
#include <QtTest>

#include <cstdlib>

#include <sys/stat.h>
#include <vector>

#include "TestEnv.h"
#include "ddchelper.h"
#include "ddchelper_sim.h"
#include "ddchelper_simfaults.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// displays is a pointer because unset and empty differ: unset gives the one default display, an
// empty string gives none. For the other two, empty simply means that the variable is removed.
struct SimEnvironment
{
    const char* displays = nullptr; // nullptr: unset
    QByteArray ambient;             // empty: unset
    QByteArray faults;              // empty: unset
};

// Sets or clears each variable before InitDDCHelper(), so nothing from an earlier start leaks in.
// Tests call it repeatedly without a DeinitDDCHelper() between, and each call must take up the new
// settings. A failed start and an empty display list both return an empty vector.
// TINTORA_SIM_SERIALS is not touched here; a test sets it beforehand and cleanup() removes it.
std::vector<DDCHandle> startSim(const SimEnvironment& env)
{
    qputenv("TINTORA_DDC_BACKEND", "sim");
    if (env.displays)
        qputenv("TINTORA_SIM_DISPLAYS", env.displays);
    else
        qunsetenv("TINTORA_SIM_DISPLAYS");
    if (!env.ambient.isEmpty())
        qputenv("TINTORA_SIM_AMBIENT", env.ambient);
    else
        qunsetenv("TINTORA_SIM_AMBIENT");
    if (!env.faults.isEmpty())
        qputenv("TINTORA_SIM_FAULTS", env.faults);
    else
        qunsetenv("TINTORA_SIM_FAULTS");
    std::vector<DDCHandle> handles;
    if (InitDDCHelper() != DDC_OK)
        return handles;
    DDCHandle handle = 0;
    if (EnumGetFirst(&handle) != DDC_OK)
        return handles;
    do {
        handles.push_back(handle);
    } while (EnumGetNext(&handle) == DDC_OK);
    return handles;
}

// Part of the program's own reading of an EDID, enough to check what the simulator put there.
std::string descriptorText(const Bytes& edid, std::uint8_t tag)
{
    // The four descriptors start at 54, 72, 90 and 108, and the last ends right before byte 126. A
    // text descriptor begins 00 00 00, tag, 00 and then has 13 bytes of text, ended early by 0x0A.
    for (std::size_t start = 54; start + 18 <= 126; start += 18) {
        const std::uint8_t* b = edid.data() + start;
        if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == tag && b[4] == 0) {
            std::string text;
            for (int i = 5; i < 18 && b[i] != 0x0A; ++i)
                text.push_back(static_cast<char>(b[i]));
            return text;
        }
    }
    // A marker instead of an empty string, so that a missing descriptor can be told from one with
    // empty text.
    return "(none)";
}

// Bytes 8 and 9, high byte first, hold three letters of five bits each, with A as 1. VRN is 22,
// 18, 14, which packs to 0x5A4E; '@' + 22 gives V again.
std::string manufacturer(const Bytes& e)
{
    const unsigned packed = (unsigned(e[8]) << 8) | e[9];
    return {char('@' + ((packed >> 10) & 0x1F)), char('@' + ((packed >> 5) & 0x1F)),
            char('@' + (packed & 0x1F))};
}

// The sum wraps at 256. A valid EDID block adds up to 0, because its last byte is chosen to make
// it so.
std::uint8_t blockSum(const Bytes& e, std::size_t start)
{
    unsigned sum = 0;
    for (std::size_t i = start; i < start + 128; ++i)
        sum += e[i];
    return static_cast<std::uint8_t>(sum);
}

// ReadEDID() is given no size, so the buffer must have room for both blocks, 256 bytes. Without a
// result pointer a failure shows only as an EDID full of zeros.
Bytes readEdid(DDCHandle handle, int* result = nullptr)
{
    Bytes edid(256, 0);
    const int rc = ReadEDID(handle, edid.data());
    if (result)
        *result = rc;
    return edid;
}

// The length travels as an unsigned char. The longest message built here is a matrix of 23 bytes,
// far from the point where the cast would cut it.
int write(DDCHandle handle, const Bytes& message)
{
    return DDCCIWrite(handle, message.data(), static_cast<unsigned char>(message.size()));
}

// Sends the sensor request and reads the reply; the value, or -1 when any step failed.
int readSensor(DDCHandle handle, std::uint8_t channel, Bytes* packet = nullptr)
{
    if (write(handle, {0x01, 0xFE, 0x0C, 0x00, 0x02, channel}) != DDC_OK)
        return -1;
    Bytes reply(32, 0);
    // Length is the room on the way in and the delivered size on the way out. Ten is exactly one
    // sensor packet, so a longer reply would be refused.
    unsigned char length = 10;
    if (DDCCIRead(handle, reply.data(), &length) != DDC_OK)
        return -1;
    reply.resize(length);
    if (packet)
        *packet = reply;
    // The value is sent low byte first: E8 03 is 232 + 3 * 256 = 1000. A reply of another size
    // gives -2, to keep it apart from the -1 of a failed call.
    return reply.size() == 10 ? reply[7] | (reply[8] << 8) : -2;
}

// A five-byte command followed by the values, high byte first, the opposite of the sensor reply:
// 1024 becomes 04 00. Nine values make a message of 5 + 18 = 23 bytes.
Bytes matrixWrite(const std::vector<std::uint16_t>& values)
{
    Bytes message{0x03, 0xFE, 0x08, 0x00, 0x05};
    for (std::uint16_t v : values) {
        message.push_back(static_cast<std::uint8_t>(v >> 8));
        message.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return message;
}

// QVERIFY inside a helper marks the test as failed but returns only from the helper, so the
// calling test runs on. The file is closed on return, so the simulator sees the full text.
void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

} // namespace

class TestSimBackend : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, also when one has failed, so
    // the next one starts with the library shut down and no fixed serials.
    void cleanup()
    {
        DeinitDDCHelper();
        qunsetenv("TINTORA_SIM_SERIALS");
    }
    void displaysFromTheEnvironment_data();
    void displaysFromTheEnvironment();
    void edidIsWellFormed_data();
    void edidIsWellFormed();
    void sensorAnswersFromTheAmbientFile();
    void brokenAmbientFileFailsTheRead();
    void replyIsDeliveredOnceAndNeedsRoom();
    void vendorCommandsOnlyForVarnell();
    void faultsAreReproducibleFromTheSeed();
    void badFaultItemsAreSkipped();
    void offlineFileStopsEveryTransfer();
    void movedFileMovesTheDisplays();
    void ambientPathsOnePerDisplay_data();
    void ambientPathsOnePerDisplay();
    void faultsForOneDisplay();
    void displaySwitchesOfTheFaultList_data();
    void displaySwitchesOfTheFaultList();
    void serialsMakeTwins_data();
    void serialsMakeTwins();
    void callsBeforeInitFail();

private:
    // Shared by the whole test object, so files outlive the test that made them. That is why tests
    // use names of their own and remove switch files before they start.
    QTemporaryDir m_dir;
};

void TestSimBackend::displaysFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("displays"); // "(unset)" leaves the variable out
    QTest::addColumn<QStringList>("names");
    QTest::addRow("unset") << QByteArray("(unset)") << QStringList{"Varnell TLX27"};
    QTest::addRow("empty") << QByteArray("") << QStringList{};
    QTest::addRow("only separators") << QByteArray(";;") << QStringList{};
    QTest::addRow("two, empty entries skipped") << QByteArray(";Other Monitor;;Varnell TLX27;")
                                                << QStringList{"Other Monitor", "Varnell TLX27"};
    // An EDID text descriptor holds 13 characters, and "Varnell TLX27" is exactly that long, so
    // the rest of the name is dropped.
    QTest::addRow("cut at 13") << QByteArray("Varnell TLX27 Pro Max")
                               << QStringList{"Varnell TLX27"};
}

void TestSimBackend::displaysFromTheEnvironment()
{
    QFETCH(QByteArray, displays);
    QFETCH(QStringList, names);
    const std::vector<DDCHandle> handles =
        startSim({displays == "(unset)" ? nullptr : displays.constData(), {}, {}});
    QCOMPARE(int(handles.size()), names.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        QVERIFY2(handles[i] > 16, "handles are opaque values, not positions");
        // Each handle is compared with those before it, which covers every pair once.
        for (std::size_t j = 0; j < i; ++j)
            QVERIFY(handles[i] != handles[j]);
        QCOMPARE(QString::fromStdString(descriptorText(readEdid(handles[i]), 0xFC)), names[int(i)]);
    }
    if (handles.empty()) {
        DDCHandle slot = 0;
        QVERIFY(EnumGetFirst(&slot) != DDC_OK);
    } else {
        DDCHandle slot = 0;
        // startSim() has already run through the list, so one more step must fail again and not
        // begin anew.
        QVERIFY(EnumGetNext(&slot) != DDC_OK); // the list stays ended
    }
}

// The expected codes show the rule: the first three letters of the name in upper case, skipping
// other characters and filling up with X. "27 4K" has only the K, so it becomes KXX. A name that
// starts with Varnell, in that exact case, gets VRN and not VAR.
void TestSimBackend::edidIsWellFormed_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("maker");
    QTest::addRow("Varnell") << QByteArray("Varnell TLX27") << "VRN";
    QTest::addRow("other maker") << QByteArray("Other Monitor") << "OTH";
    QTest::addRow("short name, lower case") << QByteArray("ab") << "ABX";
    QTest::addRow("no letters") << QByteArray("27 4K") << "KXX";
    QTest::addRow("lower-case varnell is not Varnell") << QByteArray("varnell x") << "VAR";
}

void TestSimBackend::edidIsWellFormed()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, maker);
    // Two displays of the same name must still be told apart by their serial numbers.
    const std::vector<DDCHandle> handles = startSim({(name + ";" + name).constData(), {}, {}});
    QCOMPARE(handles.size(), std::size_t(2));
    const Bytes e = readEdid(handles[0]);
    const Bytes second = readEdid(handles[1]);

    // The fixed eight bytes with which an EDID begins.
    QCOMPARE(Bytes(e.begin(), e.begin() + 8),
             (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    QCOMPARE(blockSum(e, 0), std::uint8_t(0));
    // Byte 126 counts the extension blocks. One extension makes the EDID 256 bytes long, and each
    // of the two blocks has its own checksum.
    QCOMPARE(e[126], std::uint8_t(1));
    QCOMPARE(e[128], std::uint8_t(0x02)); // CTA extension
    QCOMPARE(blockSum(e, 128), std::uint8_t(0));
    // Bytes 18 and 19 are the EDID version and revision, here 1.4.
    QCOMPARE(e[18], std::uint8_t(1));
    QCOMPARE(e[19], std::uint8_t(4));
    QCOMPARE(QString::fromStdString(manufacturer(e)), maker);
    QCOMPARE(descriptorText(e, 0xFC), name.toStdString());
    QVERIFY(descriptorText(e, 0xFD) != "(none)");
    // Names shorter than 13 end with 0A and are padded with spaces; 13 fill the descriptor.
    const auto nameAt = std::search(e.begin(), e.end(), name.begin(), name.end());
    QVERIFY(nameAt != e.end());
    // For "27 4K" the 0x0A stands at offset 5 and the seven bytes from 6 to 12 are spaces. A
    // 13-character name leaves no room for the terminator.
    if (name.size() < 13) {
        QCOMPARE(*(nameAt + name.size()), std::uint8_t(0x0A));
        QVERIFY(std::all_of(nameAt + name.size() + 1, nameAt + 13,
                            [](std::uint8_t b) { return b == 0x20; }));
    }

    const std::string serialText = descriptorText(e, 0xFF);
    QVERIFY(serialText != "(none)" && !serialText.empty());
    QVERIFY(serialText != descriptorText(second, 0xFF));
    // Bytes 12 to 15 are the numeric serial number, which must differ as the serial text does.
    // Bytes 8 to 11, the maker and the product code, must agree, since both are the same model.
    QVERIFY(Bytes(e.begin() + 12, e.begin() + 16) !=
            Bytes(second.begin() + 12, second.begin() + 16));
    QCOMPARE(Bytes(e.begin() + 8, e.begin() + 12), Bytes(second.begin() + 8, second.begin() + 12));
}

void TestSimBackend::sensorAnswersFromTheAmbientFile()
{
    // Unset: the fixed reading.
    std::vector<DDCHandle> handles = startSim({"Varnell TLX27", {}, {}});
    // Without a file, channels 0 to 2 read 1000 and channel 3 reads 3500. Other tests here rely on
    // these values as the sign of a healthy display.
    QCOMPARE(readSensor(handles[0], 0), 1000);
    QCOMPARE(readSensor(handles[0], 3), 3500);

    const QString path = m_dir.filePath("ambient.txt");
    // Numbers may be split by any blanks and line ends. 70000 does not fit in 16 bits and is held
    // at 65535, and -3 is raised to 0.
    writeText(path, "12 70000 -3\n 258\n");
    handles = startSim({"Varnell TLX27", path.toUtf8(), {}});
    Bytes packet;
    QCOMPARE(readSensor(handles[0], 0, &packet), 12);
    QCOMPARE(packet, (Bytes{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x00, 0x0C, 0x00, 0x45}));
    QCOMPARE(readSensor(handles[0], 1), 65535);
    QCOMPARE(readSensor(handles[0], 2), 0);
    // 258 is 0x0102, so the low byte 02 comes first and 01 second. Two different bytes make a
    // swapped order visible.
    QCOMPARE(readSensor(handles[0], 3, &packet), 258);
    QCOMPARE(packet[6], std::uint8_t(3));
    QCOMPARE(packet[7], std::uint8_t(0x02));
    QCOMPARE(packet[8], std::uint8_t(0x01));
    // The checksum starts from 0x50, a value that is not itself in the packet, and runs over the
    // nine bytes before it.
    std::uint8_t checksum = 0x50;
    for (std::size_t i = 0; i < 9; ++i)
        checksum ^= packet[i];
    QCOMPARE(packet[9], checksum);

    // Read again at every request.
    writeText(path, "1 2 3 40000");
    QCOMPARE(readSensor(handles[0], 3), 40000);
    QCOMPARE(readSensor(handles[0], 0), 1);

    // No such channel: the monitor says nothing.
    QCOMPARE(readSensor(handles[0], 4), -1);
}

void TestSimBackend::brokenAmbientFileFailsTheRead()
{
    const QString path = m_dir.filePath("broken.txt");
    // The file does not exist yet, and starting still succeeds: the path is looked at when a
    // sensor request comes in, not at init.
    const std::vector<DDCHandle> handles = startSim({"Varnell TLX27", path.toUtf8(), {}});
    // Too few numbers, too many, a word and a fraction are each refused. The file has to hold
    // exactly four integers, and a fault in one spoils the reading of the others.
    for (const QByteArray& content :
         {QByteArray("(missing)"), QByteArray(""), QByteArray("1 2 3"), QByteArray("1 2 x 4"),
          QByteArray("1 2 3 4 5"), QByteArray("1.5 2 3 4")}) {
        QFile::remove(path);
        if (content != "(missing)")
            writeText(path, content);
        QVERIFY2(readSensor(handles[0], 0) == -1, content.constData());
    }
    writeText(path, "5 6 7 8");
    QCOMPARE(readSensor(handles[0], 2), 7); // mended: answers again

    // Read on the GUI thread: a FIFO must not block it, a device or a huge file must not be
    // read without end. Each is refused at once, and the read fails.
    QFile::remove(path);
    // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test here
    // instead of failing it.
    QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    QCOMPARE(readSensor(handles[0], 0), -1);
    // The FIFO must go before writeText() uses the path again, because opening a FIFO only for
    // writing waits for a reader.
    QFile::remove(path);
    QCOMPARE(readSensor(startSim({"Varnell TLX27", "/dev/zero", {}})[0], 0), -1);
    // The numbers are valid, so only the size can cause the refusal: 7 + 300 = 307 bytes is too
    // much, while 7 + 200 = 207 bytes is still read below.
    writeText(path, "1 2 3 4" + QByteArray(300, ' '));
    const std::vector<DDCHandle> again = startSim({"Varnell TLX27", path.toUtf8(), {}});
    QCOMPARE(readSensor(again[0], 0), -1);
    writeText(path, "1 2 3 4" + QByteArray(200, ' '));
    QCOMPARE(readSensor(again[0], 3), 4);
}

void TestSimBackend::replyIsDeliveredOnceAndNeedsRoom()
{
    const std::vector<DDCHandle> handles = startSim({"Varnell TLX27", {}, {}});
    const DDCHandle h = handles[0];
    // 0xEE marks bytes that the library has not written, so a stray write beyond the packet or on
    // a failed read shows up.
    Bytes buffer(32, 0xEE);
    unsigned char length = 32;

    // Nothing asked: a null message, nothing delivered, and the room left as it was so that the
    // caller can read again at once.
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_ERR_BAD_REPLY));
    QCOMPARE(length, 32);

    QCOMPARE(write(h, {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x01}), int(DDC_OK));
    length = 32;
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_OK));
    QCOMPARE(length, 10);
    QCOMPARE(buffer[10], std::uint8_t(0xEE)); // no more than the packet
    // Length now holds the delivered 10, so the room has to be set again before each read.
    length = 32;
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_ERR_BAD_REPLY));

    QCOMPARE(write(h, {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x01}), int(DDC_OK));
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // One byte less than the packet needs. Nothing is copied, not even the part that would fit,
    // and length keeps the caller's value.
    length = 9;
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_ERR_BUFFER_TOO_SMALL));
    QCOMPARE(length, 9);
    QCOMPARE(buffer[0], std::uint8_t(0xEE));

    // A new request replaces a reply nobody fetched.
    QCOMPARE(write(h, {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00}), int(DDC_OK));
    // Setting the brightness has no reply of its own, so the sensor reply still waiting from the
    // line before must be gone and not be taken for its answer.
    QCOMPARE(write(h, {0x03, 0x10, 0x00, 0x20}), int(DDC_OK));
    length = 32;
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_ERR_BAD_REPLY));

    // Messages the library cannot frame.
    QCOMPARE(DDCCIWrite(h, buffer.data(), 0), int(DDC_ERR_BAD_ARGUMENT));
    QCOMPARE(DDCCIWrite(h, buffer.data(), 33), int(DDC_ERR_BAD_ARGUMENT));
    QCOMPARE(DDCCIWrite(h, nullptr, 4), int(DDC_ERR_BAD_ARGUMENT));
    QCOMPARE(DDCCIRead(h, buffer.data(), nullptr), int(DDC_ERR_BAD_ARGUMENT));
}

void TestSimBackend::vendorCommandsOnlyForVarnell()
{
    const std::vector<DDCHandle> handles = startSim({"Other Monitor;Varnell TLX27", {}, {}});
    QCOMPARE(handles.size(), std::size_t(2));
    const DDCHandle other = handles[0];
    const DDCHandle varnell = handles[1];
    // The last value is unlike the others and has two different bytes. It shows a swapped byte
    // order, and later proves that a refused matrix left the old one in place.
    const std::vector<std::uint16_t> matrix{1024, 0, 0, 0, 1024, 0, 0, 0, 0x1234};

    for (DDCHandle h : handles) {
        QCOMPARE(write(h, matrixWrite(matrix)), int(DDC_OK)); // the bus takes it either way
        QCOMPARE(write(h, {0x03, 0x10, 0x00, 0xC8}), int(DDC_OK));
    }
    DDCSimState state{};
    QCOMPARE(DDCSimGetState(varnell, &state), int(DDC_OK));
    QCOMPARE(state.matrixWritten, 1);
    QCOMPARE(std::vector<std::uint16_t>(state.matrix, state.matrix + 9), matrix);
    QCOMPARE(state.brightness, 200);

    QCOMPARE(DDCSimGetState(other, &state), int(DDC_OK));
    QCOMPARE(state.matrixWritten, 0);
    QCOMPARE(state.brightness, 200);
    // The write to the other display succeeds but leaves no reply, so it is the read that fails.
    QCOMPARE(readSensor(other, 0), -1);
    QCOMPARE(readSensor(varnell, 0), 1000);

    // A matrix message of the wrong length is not a matrix.
    Bytes shortMatrix = matrixWrite({1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Leaves 22 bytes instead of 23. The write still reports success, as the bus took it, so only
    // the stored matrix shows that the message was ignored: its last value stays 0x1234 and does
    // not become 9.
    shortMatrix.pop_back();
    QCOMPARE(write(varnell, shortMatrix), int(DDC_OK));
    QCOMPARE(DDCSimGetState(varnell, &state), int(DDC_OK));
    QCOMPARE(state.matrix[8], std::uint16_t(0x1234));

    // The standard brightness query answers on every display with the value last set.
    QCOMPARE(write(other, {0x01, 0x10}), int(DDC_OK));
    Bytes reply(32, 0);
    unsigned char length = 32;
    QCOMPARE(DDCCIRead(other, reply.data(), &length), int(DDC_OK));
    reply.resize(length);
    // 0x88 announces 8 payload bytes, 11 in total. The maximum 00 FF and the current value 00 C8,
    // which is 200, are sent high byte first here, unlike the sensor value. The checksum from 0x50
    // comes out as 93.
    QCOMPARE(reply, (Bytes{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0xFF, 0x00, 0xC8, 0x93}));
}

void TestSimBackend::faultsAreReproducibleFromTheSeed()
{
    // Each run starts the simulator anew, so the random sequence begins again from the seed. The
    // result is a string with two letters per round, a capital marking a failure, so two runs can
    // be compared call by call.
    const auto run = [](const QByteArray& faults) {
        const std::vector<DDCHandle> handles = startSim({"Varnell TLX27", {}, faults});
        QString outcome;
        for (int i = 0; i < 200; ++i) {
            const int w = write(handles[0], {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00});
            Bytes buffer(16, 0);
            unsigned char length = 16;
            const int r = DDCCIRead(handles[0], buffer.data(), &length);
            outcome += w == DDC_OK ? 'w' : 'W';
            outcome += r == DDC_OK ? 'r' : 'R';
        }
        return outcome;
    };
    const QString first = run("write=0.3,read=0.5,seed=7");
    QCOMPARE(run("write=0.3,read=0.5,seed=7"), first);
    QVERIFY(run("write=0.3,read=0.5,seed=8") != first);
    // A failed write leaves no reply, so reads fail more often than their own 50 %.
    const auto writeFailures = first.count('W');
    const auto readFailures = first.count('R');
    // About 0.3 * 200 = 60 writes should fail. Reads should fail in 0.3 + 0.7 * 0.5 = 65 % of the
    // rounds, about 130. The wide limits hold for an ordinary random sequence, while still
    // catching rates that are ignored or swapped.
    QVERIFY2(writeFailures > 30 && writeFailures < 90, qPrintable(first));
    QVERIFY2(readFailures > 100 && readFailures < 180, qPrintable(first));
    QVERIFY(!run("write=0,read=0,seed=7").contains(QRegularExpression("[WR]")));
}

void TestSimBackend::badFaultItemsAreSkipped()
{
    // Every item but the last is bad; each is skipped and the good one still counts.
    const std::vector<DDCHandle> handles =
        startSim({"Varnell TLX27", {}, "write=2,write=-0.1,read=abc,bogus,seed=-1,,=,write"});
    // A faulty list does not stop the library from starting.
    QCOMPARE(handles.size(), std::size_t(1));
    // Fifty good readings in a row show that none of the refused rates took effect. Had write=2
    // been cut down to 1, the first request would already fail.
    for (int i = 0; i < 50; ++i)
        QCOMPARE(readSensor(handles[0], 0), 1000);

    const std::vector<DDCHandle> again = startSim({"Varnell TLX27", {}, "junk,write=1"});
    QCOMPARE(write(again[0], {0x03, 0x10, 0x00, 0x01}), int(DDC_ERR_IO));
}

void TestSimBackend::offlineFileStopsEveryTransfer()
{
    const QString flag = m_dir.filePath("offline");
    QFile::remove(flag);
    const std::vector<DDCHandle> handles =
        startSim({"Varnell TLX27", {}, "offline=" + flag.toUtf8()});
    const DDCHandle h = handles[0];
    QCOMPARE(readSensor(h, 1), 1000);
    // The command bytes of a matrix, filled up to the full 23 bytes, so it is accepted as nine
    // values of 0x0101.
    Bytes matrix{0x03, 0xFE, 0x08, 0x00, 0x05};
    matrix.resize(23, 0x01);
    QCOMPARE(write(h, matrix), int(DDC_OK));

    // The existence of the file is the switch and its content does not matter. It takes effect on
    // the next call, without a new init.
    writeText(flag, "");
    QCOMPARE(write(h, {0x03, 0x10, 0x00, 0x20}), int(DDC_ERR_IO));
    Bytes buffer(16, 0);
    unsigned char length = 16;
    QCOMPARE(DDCCIRead(h, buffer.data(), &length), int(DDC_ERR_IO));
    Bytes edid(256, 0xAA);
    QCOMPARE(ReadEDID(h, edid.data()), int(DDC_ERR_IO));
    QVERIFY(std::all_of(edid.begin(), edid.end(), [](std::uint8_t b) { return b == 0xAA; }));
    // The state can still be asked for while the display is offline, since this call looks into
    // the simulator and does not go over the simulated bus. A brightness of -1 means that none was
    // ever set.
    DDCSimState state{};
    QCOMPARE(DDCSimGetState(h, &state), int(DDC_OK));
    QCOMPARE(state.brightness, -1);   // the lost command did not arrive
    QCOMPARE(state.matrixWritten, 0); // switched off, the monitor forgot its matrix

    QVERIFY(QFile::remove(flag));
    QCOMPARE(readSensor(h, 1), 1000);
    int result = -1;
    readEdid(h, &result);
    QCOMPARE(result, int(DDC_OK));
}

// A re-plug: while the file exists the display answers under another handle, and only there.
void TestSimBackend::movedFileMovesTheDisplays()
{
    const QString flag = m_dir.filePath("moved");
    QFile::remove(flag);
    const QByteArray faults = "moved=" + flag.toUtf8();
    const std::vector<DDCHandle> before = startSim({"Other;Varnell TLX27", {}, faults});
    // A handle is a fixed base plus the position counted from 1. Moving adds 0x10, so 0x53494D02
    // becomes 0x53494D12 and the position can still be read from the last digit.
    QCOMPARE(before, (std::vector<DDCHandle>{0x53494D01, 0x53494D02}));
    Bytes edidBefore(256, 0);
    QCOMPARE(ReadEDID(before[1], edidBefore.data()), int(DDC_OK));

    writeText(flag, "");
    // The old handle is refused as soon as the file exists, before the program has enumerated
    // again.
    QCOMPARE(write(before[1], {0x03, 0x10, 0x00, 0x20}), int(DDC_ERR_BAD_HANDLE));
    DDCHandle slot = 0;
    QCOMPARE(EnumGetFirst(&slot), int(DDC_OK));
    QCOMPARE(slot, DDCHandle{0x53494D11});
    QCOMPARE(EnumGetNext(&slot), int(DDC_OK));
    QCOMPARE(slot, DDCHandle{0x53494D12});
    Bytes edidAfter(256, 0);
    QCOMPARE(ReadEDID(slot, edidAfter.data()), int(DDC_OK));
    // The EDID stays the same across the move, which is what lets a caller recognise the display
    // under its new handle.
    QCOMPARE(edidAfter, edidBefore);
    QCOMPARE(readSensor(slot, 2), 1000);

    QVERIFY(QFile::remove(flag));
    QCOMPARE(EnumGetFirst(&slot), int(DDC_OK));
    QCOMPARE(slot, DDCHandle{0x53494D01});
}

// A single path without a separator serves all displays. Once there is a list, it is matched by
// position and not repeated: with "b;a" the third display has no entry and gives the default 1000,
// as does one whose entry is empty.
void TestSimBackend::ambientPathsOnePerDisplay_data()
{
    QTest::addColumn<QString>("paths"); // a, b: the two files; "-" for no variable at all
    QTest::addColumn<QList<int>>("red"); // channel 0 of the three displays
    QTest::addRow("one each") << "a;b;a" << QList<int>{11, 22, 11};
    QTest::addRow("one for all") << "b" << QList<int>{22, 22, 22};
    QTest::addRow("empty is the default") << "a;;b" << QList<int>{11, 1000, 22};
    QTest::addRow("fewer than displays") << "b;a" << QList<int>{22, 11, 1000};
    QTest::addRow("unset") << "-" << QList<int>{1000, 1000, 1000};
}

// TINTORA_SIM_AMBIENT gives each display of TINTORA_SIM_DISPLAYS its own light, in order.
void TestSimBackend::ambientPathsOnePerDisplay()
{
    QFETCH(QString, paths);
    QFETCH(QList<int>, red);
    const QString a = m_dir.filePath("light-a.txt");
    const QString b = m_dir.filePath("light-b.txt");
    writeText(a, "11 12 13 14\n");
    writeText(b, "22 23 24 25\n");
    // split() keeps empty parts, so "a;;b" stays three entries and the middle one still belongs to
    // the second display.
    QStringList items = paths.split(';');
    for (QString& item : items)
        item = item == "a" ? a : item == "b" ? b : item;
    const QString variable = items.join(';');
    const std::vector<DDCHandle> handles = startSim(
        {"Varnell A;Varnell B;Varnell C", paths == "-" ? QByteArray() : variable.toUtf8(), {}});
    QCOMPARE(handles.size(), 3u);
    QList<int> got;
    for (const DDCHandle h : handles)
        got << readSensor(h, 0);
    QCOMPARE(got, red);
}

// offline.N and moved.N concern the N-th display only; the others go on as they were.
void TestSimBackend::faultsForOneDisplay()
{
    const QString off = m_dir.filePath("off2");
    const QString moved = m_dir.filePath("moved3");
    QFile::remove(off);
    QFile::remove(moved);
    const std::vector<DDCHandle> handles =
        startSim({"Varnell A;Varnell B;Varnell C", {},
                  "offline.2=" + off.toUtf8() + ",moved.3=" + moved.toUtf8()});
    QCOMPARE(handles, (std::vector<DDCHandle>{0x53494D01, 0x53494D02, 0x53494D03}));
    // Given to each display first, so that a matrix lost later can be put down to the switch and
    // not to a write that never came.
    const Bytes identity = matrixWrite({1024, 0, 0, 0, 1024, 0, 0, 0, 1024});
    for (const DDCHandle h : handles)
        QCOMPARE(write(h, identity), int(DDC_OK));

    writeText(off, "");
    QCOMPARE(readSensor(handles[1], 0), -1);
    int result = DDC_OK;
    readEdid(handles[1], &result);
    QCOMPARE(result, int(DDC_ERR_IO));
    QCOMPARE(readSensor(handles[0], 0), 1000);
    QCOMPARE(readSensor(handles[2], 0), 1000);
    DDCSimState state{};
    QCOMPARE(DDCSimGetState(handles[1], &state), int(DDC_OK));
    QCOMPARE(state.matrixWritten, 0); // switched off: it forgot its matrix
    QCOMPARE(DDCSimGetState(handles[0], &state), int(DDC_OK));
    QCOMPARE(state.matrixWritten, 1);
    QVERIFY(QFile::remove(off));
    QCOMPARE(readSensor(handles[1], 0), 1000);

    writeText(moved, "");
    DDCHandle slot = 0;
    std::vector<DDCHandle> now;
    QCOMPARE(EnumGetFirst(&slot), int(DDC_OK));
    do {
        now.push_back(slot);
    } while (EnumGetNext(&slot) == DDC_OK);
    // Only the third handle has moved, from 0x03 to 0x13 in its last byte, and the order of the
    // list is unchanged.
    QCOMPARE(now, (std::vector<DDCHandle>{0x53494D01, 0x53494D02, 0x53494D13}));
    QCOMPARE(write(handles[2], identity), int(DDC_ERR_BAD_HANDLE));
    QCOMPARE(readSensor(0x53494D13, 3), 3500);

    // Bad positions are reported and skipped, never taken for the whole set.
    qputenv("TINTORA_SIM_FAULTS", "offline.0=" + off.toUtf8() + ",moved.x=" + moved.toUtf8());
    // The new fault list is taken up only by a fresh start of the library.
    DeinitDDCHelper();
    QCOMPARE(InitDDCHelper(), int(DDC_OK));
    QCOMPARE(EnumGetFirst(&slot), int(DDC_OK));
    // The file for the moved entry still exists. If moved.x were read as plain moved, this handle
    // would be 0x53494D11.
    QCOMPARE(slot, DDCHandle{0x53494D01});
}

void TestSimBackend::displaySwitchesOfTheFaultList_data()
{
    // The files that switch one display, as both the simulator and the program's display
    // watch read them: "base position path" for each, in order.
    QTest::addColumn<QByteArray>("faults");
    QTest::addColumn<QStringList>("switches");
    QTest::newRow("one of each") << QByteArray("offline.2=/t/off,moved.13=/t/mv")
                                 << QStringList{"offline 2 /t/off", "moved 13 /t/mv"};
    // Blanks and tabs are trimmed at both ends of key and value, but a blank inside a path belongs
    // to the path and stays.
    QTest::newRow("blanks around key and value")
        << QByteArray(" offline.3 =  /t/a b ,\tmoved.1\t=/t/c")
        << QStringList{"offline 3 /t/a b", "moved 1 /t/c"};
    // Without a position these entries concern the whole set, so they are not switches of one
    // display.
    QTest::newRow("every display, other faults")
        << QByteArray("offline=/t/a,moved=/t/b,write=0.5,seed=4") << QStringList{};
    // Positions run from 1 to 99 and are written without a leading zero, so 0, 100, x, 02 and an
    // empty position are refused. An entry needs a path as well, and a position on write does not
    // make it a switch.
    QTest::newRow("bad positions and empty paths")
        << QByteArray("offline.0=/t/a,offline.100=/t/a,offline.x=/t/a,offline.02=/t/a,"
                      "moved.=/t/a,offline.2=,offline.2,write.3=/t/a")
        << QStringList{};
    QTest::newRow("empty items between") << QByteArray(",,seed=3,,offline.99=/t/z,")
                                         << QStringList{"offline 99 /t/z"};
}

void TestSimBackend::displaySwitchesOfTheFaultList()
{
    QFETCH(QByteArray, faults);
    QFETCH(QStringList, switches);
    QStringList found;
    // Calls the parser directly, with no library started, so the paths need not exist.
    for (const ddchelper::SimFaultItem& item : ddchelper::simFaultItems(faults.toStdString()))
        if (item.isDisplaySwitch())
            found << QStringLiteral("%1 %2 %3")
                         .arg(QString::fromStdString(item.base))
                         .arg(item.position)
                         .arg(QString::fromStdString(item.value));
    QCOMPARE(found, switches);
}

void TestSimBackend::serialsMakeTwins_data()
{
    QTest::addColumn<QByteArray>("serials"); // "-": unset
    QTest::addColumn<bool>("same");
    QTest::addRow("unset: each its own") << QByteArray("-") << false;
    QTest::addRow("one serial for both") << QByteArray("TWIN0001;TWIN0001") << true;
    QTest::addRow("two serials") << QByteArray("TWIN0001;TWIN0002") << false;
    // The second display has no entry and falls back to a serial of its own, so the two still
    // differ.
    QTest::addRow("only the first given") << QByteArray("TWIN0001") << false;
}

// Two displays of one name differ unless TINTORA_SIM_SERIALS gives them one serial: then their
// EDIDs are the same, and only the handle (the port) tells them apart.
void TestSimBackend::serialsMakeTwins()
{
    QFETCH(QByteArray, serials);
    QFETCH(bool, same);
    // Has to happen before startSim(), which starts the library and leaves this variable alone.
    if (serials != "-")
        qputenv("TINTORA_SIM_SERIALS", serials);
    const std::vector<DDCHandle> handles = startSim({"Varnell TLX27;Varnell TLX27", {}, {}});
    QCOMPARE(handles.size(), 2u);
    const Bytes first = readEdid(handles[0]);
    const Bytes second = readEdid(handles[1]);
    QCOMPARE(first == second, same);
    // Still zero with a given serial, so the checksum is worked out after the serial has been put
    // in.
    QCOMPARE(blockSum(first, 0), std::uint8_t(0));
    if (serials != "-")
        QCOMPARE(QByteArray::fromStdString(descriptorText(first, 0xFF)),
                 serials.split(';').first());
    // The simulator names no connector.
    char text[16] = "x";
    // Returns length 0 and writes an empty string. The "x" put there first shows that the
    // terminator really was written.
    QCOMPARE(DDCHelperDisplayConnector(handles[0], text, sizeof text), 0u);
    QCOMPARE(text[0], '\0');
}

void TestSimBackend::callsBeforeInitFail()
{
    DeinitDDCHelper();
    DDCHandle slot = 0;
    Bytes buffer(256, 0);
    unsigned char length = 10;
    QCOMPARE(EnumGetFirst(&slot), int(DDC_ERR_NOT_INITIALISED));
    // This is the handle the simulator gives its first display, so the error comes from the
    // missing init and not from the handle.
    QCOMPARE(ReadEDID(0x53494D01, buffer.data()), int(DDC_ERR_NOT_INITIALISED));
    QCOMPARE(DDCCIWrite(0x53494D01, buffer.data(), 4), int(DDC_ERR_NOT_INITIALISED));
    QCOMPARE(DDCCIRead(0x53494D01, buffer.data(), &length), int(DDC_ERR_NOT_INITIALISED));
    // Setting an option is the one call here that works without an init.
    QCOMPARE(SetLibraryOption(0, 3), int(DDC_OK));

    const std::vector<DDCHandle> handles = startSim({"Varnell TLX27", {}, {}});
    QCOMPARE(InstallDriver(0, 1), int(DDC_OK));
    // One past the only display, so the handle looks right but belongs to nothing.
    QCOMPARE(DDCCIWrite(handles[0] + 1, buffer.data(), 4), int(DDC_ERR_BAD_HANDLE));
    QCOMPARE(EnumGetFirst(nullptr), int(DDC_ERR_BAD_ARGUMENT));

    qputenv("TINTORA_DDC_BACKEND", "bogus");
    // The library was running until now. A failed init does not keep the earlier back end, so the
    // next call reports that nothing is initialised.
    QCOMPARE(InitDDCHelper(), int(DDC_ERR_BAD_ARGUMENT));
    QCOMPARE(EnumGetFirst(&slot), int(DDC_ERR_NOT_INITIALISED));
}

TINTORA_TEST_MAIN(TestSimBackend, QCoreApplication)
#include "tst_simBackend.moc"
