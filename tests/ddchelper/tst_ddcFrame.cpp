// DDC/CI framing: host writes and monitor replies checked against frames worked out by hand.
#include <QtTest>

#include <vector>

#include "DdcFrame.h"
#include "TestEnv.h"

using namespace ddchelper;
using Bytes = std::vector<std::uint8_t>;

// QFETCH and addColumn need the type known to Qt's meta-type system. The macro has to stand
// outside any namespace, hence the full name.
Q_DECLARE_METATYPE(ddchelper::ReplyStatus)

class TestDdcFrame : public QObject
{
    Q_OBJECT

private slots:
    void encodeWrite_data();
    void encodeWrite();
    void encodeWriteRejectsEmptyAndOversized();
    void decodeReply_data();
    void decodeReply();
    void encodeReplyRoundTrips();
};

void TestDdcFrame::encodeWrite_data()
{
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<Bytes>("wire");
    // The Get VCP brightness request as the DDC/CI standard shows it (6E 51 82 01 10 AC, where
    // 6E is the slave address the adapter sends itself).
    QTest::addRow("get brightness") << Bytes{0x01, 0x10} << Bytes{0x51, 0x82, 0x01, 0x10, 0xAC};
    // The length byte is 0x80 plus the message size, here 4. The last byte is the XOR of 0x6E,
    // which is not in the frame, with all bytes before it: 6E ^ 51 ^ 84 ^ 03 ^ 10 ^ 00 ^ C8 = 60.
    QTest::addRow("set brightness 200")
        << Bytes{0x03, 0x10, 0x00, 0xC8} << Bytes{0x51, 0x84, 0x03, 0x10, 0x00, 0xC8, 0x60};
    QTest::addRow("sensor request channel 3")
        << Bytes{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x03}
        << Bytes{0x51, 0x86, 0x01, 0xFE, 0x0C, 0x00, 0x02, 0x03, 0x4B};
}

void TestDdcFrame::encodeWrite()
{
    QFETCH(Bytes, message);
    QFETCH(Bytes, wire);
    // The namespace must be spelled out: inside the class the plain name finds the test slot of
    // the same name.
    QCOMPARE(ddchelper::encodeWrite(message.data(), message.size()), wire);
}

void TestDdcFrame::encodeWriteRejectsEmptyAndOversized()
{
    const Bytes largest(MaxPayload, 0x11);
    // Source, length and checksum add three bytes, and a message of exactly MaxPayload is still
    // accepted.
    QCOMPARE(ddchelper::encodeWrite(largest.data(), largest.size()).size(), MaxPayload + 3);
    const Bytes tooLong(MaxPayload + 1, 0x11);
    QVERIFY(ddchelper::encodeWrite(tooLong.data(), tooLong.size()).empty());
    QVERIFY(ddchelper::encodeWrite(largest.data(), 0).empty());
    // A null pointer gives an empty frame even when the size claims four bytes.
    QVERIFY(ddchelper::encodeWrite(nullptr, 4).empty());
}

void TestDdcFrame::decodeReply_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<ReplyStatus>("status");
    // The column is int because the rows stream plain int literals; decodeReply() casts it to
    // std::size_t to compare.
    QTest::addColumn<int>("packetSize");
    // A reply's checksum starts from 0x50 instead: 50 ^ 6E ^ 88 ^ 02 ^ 10 ^ 64 ^ 32 = F2, leaving
    // out the zeros. The packet size is the length without its 0x80 flag plus three, so 0x88 gives
    // 11.
    const Bytes brightness{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2};
    const Bytes sensor{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03, 0xA3};

    QTest::addRow("good brightness reply") << brightness << ReplyStatus::Ok << 11;
    QTest::addRow("good sensor reply") << sensor << ReplyStatus::Ok << 10;
    Bytes padded = sensor;
    padded.insert(padded.end(), {0xFF, 0xFF, 0x6E});
    QTest::addRow("padding after the packet") << padded << ReplyStatus::Ok << 10;
    Bytes badChecksum = sensor;
    badChecksum[9] ^= 0x01;
    QTest::addRow("bad checksum") << badChecksum << ReplyStatus::BadChecksum << 10;
    Bytes badPayload = sensor;
    // With E9 in place of E8 the XOR comes to A2, while the packet still carries A3. The size
    // stays 10, as it comes from the length byte alone.
    badPayload[7] = 0xE9;
    QTest::addRow("payload changed in transit") << badPayload << ReplyStatus::BadChecksum << 10;
    QTest::addRow("null message") << Bytes{0x6E, 0x80, 0xBE} << ReplyStatus::NullMessage << 3;
    Bytes wrongSource = sensor;
    // Without the right source byte the length is not used, so the packet size stays 0.
    wrongSource[0] = 0x6F;
    QTest::addRow("wrong source") << wrongSource << ReplyStatus::BadSource << 0;
    QTest::addRow("echo of the host's own write")
        << Bytes{0x51, 0x82, 0x01, 0x10, 0xAC} << ReplyStatus::BadSource << 0;
    Bytes noFlag = sensor;
    noFlag[1] = 0x07;
    QTest::addRow("length without 0x80") << noFlag << ReplyStatus::BadLength << 0;
    Bytes tooLong = sensor;
    // 0xFF has the 0x80 flag set, but the remaining 0x7F promises 127 bytes.
    tooLong[1] = 0xFF;
    QTest::addRow("length beyond 32 (idle bus)") << tooLong << ReplyStatus::BadLength << 0;
    Bytes longer = sensor;
    longer[1] = 0x88; // promises one byte more than arrived
    QTest::addRow("length mismatch") << longer << ReplyStatus::Truncated << 11;
    // Six bytes are enough to read the length, so the full size of 10 is reported although the
    // packet is cut short. In the next row the length byte itself is absent and the size is 0.
    QTest::addRow("truncated") << Bytes(sensor.begin(), sensor.begin() + 6)
                               << ReplyStatus::Truncated << 10;
    QTest::addRow("one byte") << Bytes{0x6E} << ReplyStatus::Truncated << 0;
}

void TestDdcFrame::decodeReply()
{
    QFETCH(Bytes, data);
    QFETCH(ReplyStatus, status);
    QFETCH(int, packetSize);
    const DecodedReply reply = ddchelper::decodeReply(data.data(), data.size());
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.packetSize, std::size_t(packetSize));
}

void TestDdcFrame::encodeReplyRoundTrips()
{
    const Bytes payload{0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03};
    const Bytes packet = ddchelper::encodeReply(payload.data(), payload.size());
    // These are the bytes of the good sensor reply above, which decodeReply() accepts; that closes
    // the round trip.
    QCOMPARE(packet, (Bytes{0x6E, 0x87, 0x02, 0x00, 0xFE, 0x0C, 0x01, 0xE8, 0x03, 0xA3}));
    // Unlike encodeWrite(), an empty payload is valid here and makes the null message: 50 ^ 6E ^
    // 80 = BE.
    QCOMPARE(ddchelper::encodeReply(nullptr, 0), (Bytes{0x6E, 0x80, 0xBE}));
}

TINTORA_TEST_MAIN(TestDdcFrame, QCoreApplication)
#include "tst_ddcFrame.moc"
