// Tests of the four EDID identity texts and the descriptor scan.
#include "FakeDdc.h"
#include "MonitorLink.h"
#include "TestEnv.h"

#include <QtTest>

using namespace tintora;
using tintora::test::FakeDdc;

namespace {

struct EdidBuffer
{
    TEDID edid{256};
    explicit EdidBuffer(const FakeDdc::Edid& bytes)
    {
        // The copy has no bound check, so bytes must not be longer than the 256 bytes the buffer
        // is made for.
        std::copy(bytes.begin(), bytes.end(), edid.Buffer);
    }
    EdidBuffer() = default;
};

// A descriptor block with the given header bytes and 13 text bytes at offset.
void putBlock(TEDID& e, int offset, const QByteArray& header, const QByteArray& text)
{
    // The header must hold five bytes, and offset + 18 must stay within the buffer; the highest
    // offset used here, 234, ends at byte 251.
    for (int i = 0; i < 5; ++i)
        e.Buffer[offset + i] = static_cast<unsigned char>(header[i]);
    // Shorter text is filled up with zeros and longer text is cut at 13, so a block is 18 bytes
    // whatever is passed.
    for (int i = 0; i < 13; ++i)
        e.Buffer[offset + 5 + i] = static_cast<unsigned char>(i < text.size() ? text[i] : 0);
}

// The length is given because the literal begins with a zero byte: without it QByteArray would
// stop there and be empty.
const QByteArray NameHeader("\0\0\0\xFC\0", 5);
const QByteArray SerialHeader("\0\0\0\xFF\0", 5);

} // namespace

// Most cases start from a zeroed EDID and plant only the bytes under test, so whatever is not
// planted reads as its empty value. FakeDdc lends only makeEdid; the fake library is not
// installed.
class TestEdidIdentity : public QObject
{
    Q_OBJECT

private slots:
    void allZero()
    {
        TEDID e(256);
        QCOMPARE(e.Length, 256);
        // Each letter is a 5-bit value plus 0x40, so three zero values give 0x40 three times, not
        // an empty text.
        QCOMPARE(QByteArray::fromStdString(EdidManufacturer(e)), QByteArray("\x40\x40\x40"));
        QCOMPARE(EdidProductCode(e), "0000");
        QCOMPARE(EdidMonitorName(e), "");
        QCOMPARE(EdidSerialNumber(e), "00000000");
    }

    void wellFormedEdid()
    {
        EdidBuffer b(FakeDdc::makeEdid("Varnell TLX27", "A1B2C3", 0x0, 0x2701));
        QCOMPARE(EdidManufacturer(b.edid), "VRN");
        QCOMPARE(EdidProductCode(b.edid), "2701");
        QCOMPARE(EdidMonitorName(b.edid), "Varnell TLX27");
        QCOMPARE(EdidSerialNumber(b.edid), "A1B2C3");
    }

    void numericFields_data()
    {
        QTest::addColumn<QByteArray>("bytes8to15");
        QTest::addColumn<QString>("manufacturer");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("serial");
        // The manufacturer is read high byte first: 0x0443 splits into 1, 2, 3, hence ABC. Product
        // and serial are low byte first: 2A 79 gives 792A, and 78 56 34 12 gives 12345678.
        QTest::addRow("ABC, 792A, 12345678")
            << QByteArray("\x04\x43\x2A\x79\x78\x56\x34\x12", 8) << "ABC"
            << "792A"
            << "12345678";
        QTest::addRow("bit 7 of byte 8 ignored")
            << QByteArray("\x84\x43\x05\x00\x01\x00\x00\x00", 8) << "ABC"
            << "0005"
            << "00000001";
        // 0x7FFF holds 31 three times, and 31 + 0x40 is 0x5F, the underscore: values beyond Z are
        // not rejected.
        QTest::addRow("all bits") << QByteArray("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) << "___"
                                  << "FFFF"
                                  << "FFFFFFFF";
        QTest::addRow("leading zeros kept")
            << QByteArray("\x04\x43\x00\x01\x0A\x00\x00\x00", 8) << "ABC"
            << "0100"
            << "0000000A";
    }
    void numericFields()
    {
        QFETCH(QByteArray, bytes8to15);
        QFETCH(QString, manufacturer);
        QFETCH(QString, product);
        QFETCH(QString, serial);
        TEDID e(256);
        // Everything after byte 15 stays zero, so there is no serial descriptor and the serial
        // comes from bytes 12 to 15.
        for (int i = 0; i < 8; ++i)
            e.Buffer[8 + i] = static_cast<unsigned char>(bytes8to15[i]);
        QCOMPARE(QString::fromStdString(EdidManufacturer(e)), manufacturer);
        QCOMPARE(QString::fromStdString(EdidProductCode(e)), product);
        QCOMPARE(QString::fromStdString(EdidSerialNumber(e)), serial);
    }

    void monitorName_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addRow("13 characters, no terminator")
            << 72 << NameHeader << QByteArray("Varnell TLX27") << QByteArray("Varnell TLX27");
        QTest::addRow("name, 0x0A, spaces")
            << 72 << NameHeader << QByteArray("Name\n        ") << QByteArray("Name");
        // Nothing but the line feed and padding is here, so the name is empty, unlike the next
        // row, where text follows the line feed.
        QTest::addRow("0x0A then spaces is empty")
            << 90 << NameHeader << QByteArray("\n            ") << QByteArray("");
        QTest::addRow("leading 0x0A is kept before text")
            << 72 << NameHeader << QByteArray("\nAB          ") << QByteArray("\nAB");
        QTest::addRow("stops before the first later 0x0A")
            << 72 << NameHeader << QByteArray("AB\nCD\n      ") << QByteArray("AB");
        QTest::addRow("trailing spaces and controls trimmed")
            << 72 << NameHeader << QByteArray("Name \t\x01      ") << QByteArray("Name");
        QTest::addRow("text padded with zeros")
            << 72 << NameHeader << QByteArray("Zero", 4) << QByteArray("Zero");
        QTest::addRow("first block")
            << 54 << NameHeader << QByteArray("Block0") << QByteArray("Block0");
        // Blocks are looked for from 54 in steps of 18; 234 is 54 + 10 * 18, well past the 128
        // bytes of the base block.
        QTest::addRow("last block in the extension area")
            << 234 << NameHeader << QByteArray("LastBlock") << QByteArray("LastBlock");
        // The scan looks at 72, where it finds four zeros and then 0xFC: the tag is one byte late
        // and does not match.
        QTest::addRow("not on an 18-byte boundary")
            << 73 << NameHeader << QByteArray("Shifted") << QByteArray("");
        QTest::addRow("byte 4 not zero")
            << 72 << QByteArray("\0\0\0\xFC\x01", 5) << QByteArray("Nope") << QByteArray("");
        QTest::addRow("byte 0 not zero (a timing block)")
            << 72 << QByteArray("\x01\0\0\xFC\0", 5) << QByteArray("Nope") << QByteArray("");
        QTest::addRow("serial tag is not a name")
            << 72 << SerialHeader << QByteArray("Serial") << QByteArray("");
    }
    void monitorName()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, name);
        TEDID e(256);
        putBlock(e, offset, header, text);
        QCOMPARE(QByteArray::fromStdString(EdidMonitorName(e)), name);
    }

    // One rule for the library and the program: the library looks at the base block alone
    // (size 128), the program at both blocks it reads (256).
    void varnellRule_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("inBaseBlock");
        QTest::addColumn<bool>("inBothBlocks");
        QTest::addRow("name in the base block")
            << 72 << QByteArray("Varnell TLX27") << true << true;
        QTest::addRow("name padded") << 108 << QByteArray("Varnell\n     ") << true << true;
        // The block starts at 126, inside the base block, but its text starts at 131, so a reader
        // limited to 128 bytes must not accept it.
        QTest::addRow("name across the blocks' border")
            << 126 << QByteArray("Varnell TLX27") << false << true;
        QTest::addRow("name in the extension") << 234 << QByteArray("Varnell") << false << true;
        // The leading 0x0A stays part of the name, which therefore does not begin with Varnell.
        QTest::addRow("0x0A before the name") << 72 << QByteArray("\nVarnell") << false << false;
        QTest::addRow("cut by 0x0A") << 72 << QByteArray("Varne\nll") << false << false;
        QTest::addRow("space before") << 72 << QByteArray(" Varnell") << false << false;
        QTest::addRow("lower case") << 72 << QByteArray("varnell") << false << false;
    }
    void varnellRule()
    {
        QFETCH(int, offset);
        QFETCH(QByteArray, text);
        QFETCH(bool, inBaseBlock);
        QFETCH(bool, inBothBlocks);
        TEDID e(256);
        putBlock(e, offset, NameHeader, text);
        // The same buffer is judged at both sizes, so only the size limit can make the two results
        // differ.
        QCOMPARE(ddchelper::isVarnellEdid(e.Buffer, 128), inBaseBlock);
        QCOMPARE(ddchelper::isVarnellEdid(e.Buffer, 256), inBothBlocks);
        QCOMPARE(IsVarnellEdid(e.Buffer), inBothBlocks);
        QCOMPARE(IsVarnellMonitor(e), inBothBlocks);
        // The name shown and the rule agree.
        QCOMPARE(ddchelper::isVarnellName(EdidMonitorName(e)), inBothBlocks);
    }

    void firstMatchingDescriptorWins()
    {
        TEDID e(256);
        // The later block is written first, so the result shows that position in the EDID decides,
        // not the order of writing.
        putBlock(e, 90, NameHeader, "Second");
        putBlock(e, 72, NameHeader, "First");
        putBlock(e, 108, SerialHeader, "S-1\n");
        putBlock(e, 126, SerialHeader, "S-2\n");
        QCOMPARE(EdidMonitorName(e), "First");
        QCOMPARE(EdidSerialNumber(e), "S-1");
    }

    // An empty serial descriptor still wins over the number in bytes 12 to 15.
    void serialDescriptorPreferred()
    {
        TEDID e(256);
        e.Buffer[12] = 0x78;
        // Checked before the descriptor is planted, to show that the number is there to fall back
        // on: byte 12 is the lowest, so 0x78 gives 00000078.
        QCOMPARE(EdidSerialNumber(e), "00000078");
        putBlock(e, 54, SerialHeader, "\n           ");
        QCOMPARE(EdidSerialNumber(e), "");
    }
};

TINTORA_TEST_MAIN(TestEdidIdentity, QCoreApplication)
#include "tst_edidIdentity.moc"
