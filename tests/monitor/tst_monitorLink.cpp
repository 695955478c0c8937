// Tests of display discovery and the command channel, with the helper library faked below.
#include "ColourModel.h"
#include "DelayMs.h"
#include "FakeDdc.h"
#include "MonitorLink.h"
#include "TestClock.h"
#include "TestEnv.h"

#include <QtTest>

#include <memory>
#include <set>

using namespace tintora;
using tintora::test::FakeDdc;
using tintora::test::TestClock;
using Kind = FakeDdc::Kind;

namespace {

using Bytes = std::vector<unsigned char>;

QStringList kinds(const std::vector<FakeDdc::Call>& calls)
{
    QStringList out;
    for (const auto& c : calls)
        out << FakeDdc::kindName(c.kind);
    return out;
}

// Milliseconds since `since` on the clock the link waits on.
double elapsedMs(WaitClock::TimePoint since)
{
    return FakeDdc::msBetween(since, WaitClockNow());
}

} // namespace

class TestMonitorLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDdc> m_fake;
    // The link's pauses pass on this clock without waiting, unless a test drops it.
    std::unique_ptr<TestClock> m_clock;

    void bringUp(const std::vector<std::string>& names)
    {
        m_fake->setDisplays(names);
        DisplayCount = EnumerateDisplays();
        SelectedDisplay = FindSupportedDisplay(DisplayCount);
        m_fake->clearCalls();
    }

private slots:
    void init()
    {
        m_clock = std::make_unique<TestClock>();
        m_fake = std::make_unique<FakeDdc>();
        m_fake->install();
        OpenMonitorLink();
    }
    void cleanup()
    {
        // A hook refers to its test's locals, which are gone by now; closing still calls in.
        m_fake->onCall = nullptr;
        CloseMonitorLink();
        m_fake.reset();
        m_clock.reset();
        QCOMPARE(DelayDepth, 0);
    }

    void openAndClose()
    {
        DisplayCount = 3;
        SelectedDisplay = 1;
        ReplyLength = 9;
        OpenMonitorLink();
        QCOMPARE(DisplayCount, 0);
        QCOMPARE(SelectedDisplay, -1);
        QCOMPARE(ReplyLength, 0);
        QVERIFY(Edid);
        QCOMPARE(Edid->Length, 256);
        for (int i = 0; i < 256; ++i)
            QCOMPARE(Edid->Buffer[i], 0);
        CloseMonitorLink();
        QVERIFY(!Edid);
        QCOMPARE(kinds(m_fake->calls()),
                 (QStringList{"Init", "Init", "Deinit"})); // init() opened it once already
        OpenMonitorLink();
    }

    // The start as the program and the diagnostic tool make it: the library is set up and asked
    // to log before anything else, then enumerated, then searched for the first Varnell display.
    void startLink()
    {
        CloseMonitorLink();
        m_fake->setDisplays({"Other Monitor", "Varnell TLX27", "Varnell TLX27"});
        m_fake->clearCalls();
        StartMonitorLink("/run/tintora/IIC_Log.txt");
        QCOMPARE(kinds(m_fake->calls()),
                 (QStringList{"Init", "EnableLog", "InstallDriverByName", "SetLibraryOption",
                              "EnumGetFirst", "EnumGetNext", "EnumGetNext", "EnumGetNext",
                              "ReadEDID", "ReadEDID"}));
        const auto log = m_fake->callsOf(Kind::EnableLog).at(0);
        QCOMPARE(log.text, "/run/tintora/IIC_Log.txt");
        QCOMPARE(log.arg1, 1);
        QCOMPARE(DisplayCount, 3);
        QCOMPARE(SelectedDisplay, 1);
        QCOMPARE(EdidMonitorName(*Edid), "Varnell TLX27");
    }

    void enumeration_data()
    {
        QTest::addColumn<int>("displays");
        QTest::addColumn<int>("firstFailures");
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("calls");
        const QStringList head{"InstallDriverByName", "SetLibraryOption", "EnumGetFirst"};
        QTest::addRow("none") << 0 << 0 << 0 << head + QStringList{"InstallDriver", "EnumGetFirst"};
        QTest::addRow("found after the driver install")
            << 2 << 1 << 2
            << head + QStringList{"InstallDriver", "EnumGetFirst", "EnumGetNext", "EnumGetNext"};
        QTest::addRow("still none after the driver install")
            << 2 << 2 << 0 << head + QStringList{"InstallDriver", "EnumGetFirst"};
        QTest::addRow("one") << 1 << 0 << 1 << head + QStringList{"EnumGetNext"};
        QTest::addRow("three") << 3 << 0 << 3
                               << head + QStringList{"EnumGetNext", "EnumGetNext", "EnumGetNext"};
        QStringList nineNext;
        for (int i = 0; i < 9; ++i)
            nineNext << "EnumGetNext";
        // The table is full after ten: no further slot is handed out.
        QTest::addRow("ten") << 10 << 0 << 10 << head + nineNext;
        QTest::addRow("twelve stop at ten") << 12 << 0 << 10 << head + nineNext;
    }
    void enumeration()
    {
        QFETCH(int, displays);
        QFETCH(int, firstFailures);
        QFETCH(int, count);
        QFETCH(QStringList, calls);
        std::vector<std::string> names;
        for (int i = 0; i < displays; ++i)
            names.push_back("Display " + std::to_string(i));
        m_fake->setDisplays(names);
        m_fake->failEnumFirst(firstFailures);
        m_fake->clearCalls();
        QCOMPARE(EnumerateDisplays(), count);
        QCOMPARE(kinds(m_fake->calls()), calls);
        const auto option = m_fake->callsOf(Kind::SetLibraryOption).at(0);
        QCOMPARE(option.arg1, 0);
        QCOMPARE(option.arg2, 3);
        for (const auto& c : m_fake->callsOf(Kind::InstallDriver)) {
            QCOMPARE(c.arg1, 0);
            QCOMPARE(c.arg2, 1);
        }
        for (int i = 0; i < count; ++i)
            QCOMPARE(DisplayHandles[i], FakeDdc::FirstHandle + static_cast<DDCHandle>(i));
    }

    void findSupported_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("edidReads");
        QTest::addRow("second of two") << QStringList{"Other Monitor", "Varnell TLX27"} << 1 << 2;
        QTest::addRow("first of two Varnell")
            << QStringList{"Varnell A", "Varnell B", "Other"} << 0 << 1;
        QTest::addRow("prefix only") << QStringList{"Varnell"} << 0 << 1;
        QTest::addRow("lower case") << QStringList{"varnell TLX27", "VARNELL"} << -1 << 2;
        QTest::addRow("space before") << QStringList{" Varnell TLX"} << -1 << 1;
        QTest::addRow("inside the name") << QStringList{"My Varnell"} << -1 << 1;
        QTest::addRow("none at all") << QStringList{} << -1 << 0;
    }
    void findSupported()
    {
        QFETCH(QStringList, names);
        QFETCH(int, selected);
        QFETCH(int, edidReads);
        std::vector<std::string> list;
        for (const auto& n : names)
            list.push_back(n.toStdString());
        m_fake->setDisplays(list);
        const int count = EnumerateDisplays();
        m_fake->clearCalls();
        QCOMPARE(FindSupportedDisplay(count), selected);
        QCOMPARE(int(m_fake->callsOf(Kind::ReadEDID).size()), edidReads);
        // The buffer keeps the EDID read last.
        if (edidReads > 0)
            QCOMPARE(QString::fromStdString(EdidMonitorName(*Edid)).trimmed(),
                     names[edidReads - 1].trimmed());
    }

    // Every Varnell display after the selected one is corrected too; Edid keeps the selected
    // display's EDID.
    void correctedDisplays()
    {
        bringUp({"Other", "Varnell A", "Another", "Varnell B", "Varnell C"});
        QCOMPARE(SelectedDisplay, 1);
        // The first's number is the selected display's before the others are listed; a number
        // that names no listed display stands for itself.
        QCOMPARE(CorrectedIndex(0), 1);
        QCOMPARE(CorrectedIndex(2), 2);
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 3);
        QCOMPARE(CorrectedCount(), 3);
        QCOMPARE(CorrectedDisplays[0].index, 1);
        QCOMPARE(CorrectedDisplays[1].index, 3);
        QCOMPARE(CorrectedDisplays[2].index, 4);
        QCOMPARE(CorrectedIndex(2), 4);
        QCOMPARE(CorrectedIndex(3), 3);
        QCOMPARE(QString::fromStdString(EdidMonitorName(*Edid)), QString("Varnell A"));
        // Only the displays after the selected one are read again.
        QCOMPARE(m_fake->callsOf(Kind::ReadEDID).size(), 3u);
        DDCHandle handle = 0;
        QVERIFY(CorrectedHandle(2, handle));
        QCOMPARE(handle, FakeDdc::FirstHandle + 4);
        QVERIFY(!CorrectedHandle(3, handle));

        // A write to the second goes there alone.
        m_fake->clearCalls();
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        QCOMPARE(SendMatrixTo(1, identity, 1024.0), 0);
        QCOMPARE(m_fake->callsOf(Kind::Write).size(), 1u);
        QCOMPARE(m_fake->callsOf(Kind::Write)[0].handle, FakeDdc::FirstHandle + 3);
        QVERIFY(m_fake->displays()[1].matrix.empty());

        // No Varnell display: nothing corrected.
        bringUp({"Other"});
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 0);
        QCOMPARE(CorrectedCount(), 0);
    }

    // A number past the corrected displays (or below them) names no display: it never stands
    // for the first, whose answering it would report and change, and its sensor read ends at
    // once instead of spending the first display's retries.
    void numberPastTheCorrectedDisplays()
    {
        bringUp({"Varnell A", "Varnell B"});
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 2);
        m_fake->clearCalls();
        MonitorAnswering = true;
        for (const int n : {2, 5, MaxDisplays, -1}) {
            QVERIFY(!CorrectedAnswering(n));
            CorrectedAnswering(n) = false;
            QVERIFY(MonitorAnswering);
            QVERIFY(CorrectedDisplays[1].answering);
            std::int32_t values[4] = {7, 7, 7, 7};
            const auto t = WaitClockNow();
            QCOMPARE(ReadAmbientSensorOf(n, values), -1);
            QCOMPARE(elapsedMs(t), 80.0);
            QCOMPARE(values[0], 7);
        }
        QCOMPARE(m_fake->calls().size(), 0u);
    }

    // Three twins (one EDID): after a re-plug they are told apart by their connectors; a
    // Varnell display plugged in later is added at the end.
    void twinsFoundAgainByConnector()
    {
        bringUp({"Varnell TLX27", "Varnell TLX27", "Varnell TLX27"});
        m_fake->displays()[0].connector = "DP-1";
        m_fake->displays()[1].connector = "DP-2";
        m_fake->displays()[2].connector = "HDMI-A-1";
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 3);
        QCOMPARE(CorrectedDisplays[1].connector, std::string("DP-2"));

        // The two after the first change places.
        std::swap(m_fake->displays()[1].connector, m_fake->displays()[2].connector);
        std::vector<int> changed = RefindCorrectedDisplays();
        QCOMPARE(changed, (std::vector<int>{1, 2}));
        QCOMPARE(CorrectedDisplays[1].handle, FakeDdc::FirstHandle + 2);
        QCOMPARE(CorrectedDisplays[1].connector, std::string("DP-2"));
        QCOMPARE(CorrectedDisplays[2].handle, FakeDdc::FirstHandle + 1);

        // Nothing moved: nothing to do.
        QVERIFY(RefindCorrectedDisplays().empty());

        // One unplugged: it keeps its old handle, the others stay as they are.
        m_fake->displays().pop_back();
        QVERIFY(RefindCorrectedDisplays().empty());
        QCOMPARE(CorrectedCount(), 3);

        // A new one, and another maker's that is never taken.
        m_fake->addDisplay(FakeDdc::makeEdid("Other"), false);
        m_fake->addDisplay(FakeDdc::makeEdid("Varnell New"), true);
        changed = RefindCorrectedDisplays();
        QCOMPARE(changed, (std::vector<int>{3}));
        QCOMPARE(CorrectedCount(), 4);
        QCOMPARE(CorrectedDisplays[3].index, 3);
        // The unplugged one's old handle now reaches the other maker's monitor: it gets nothing.
        DDCHandle handle = 0;
        QVERIFY(!CorrectedHandle(1, handle));
        m_fake->clearCalls();
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        QVERIFY(SendMatrixTo(1, identity, 1024.0) != 0);
        QVERIFY(m_fake->callsOf(Kind::Write).empty());
    }

    // Twins churned (one unplugged, another moved onto its port): a display not found never
    // keeps a handle that now reaches its twin, which would then be listed and written twice.
    void twinNotFoundKeepsNoTwinsHandle()
    {
        bringUp({"Varnell TLX27", "Varnell TLX27", "Varnell TLX27"});
        m_fake->displays()[0].connector = "DP-1";
        m_fake->displays()[1].connector = "DP-2";
        m_fake->displays()[2].connector = "HDMI-A-1";
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 3);
        // DP-2's monitor goes; the HDMI twin comes back on the port it had.
        m_fake->displays().pop_back();
        m_fake->displays()[1].connector = "HDMI-A-1";
        QCOMPARE(RefindCorrectedDisplays(), (std::vector<int>{2}));
        QCOMPARE(CorrectedDisplays[2].handle, FakeDdc::FirstHandle + 1);
        DDCHandle handle = 0;
        QVERIFY(!CorrectedHandle(1, handle));
        m_fake->clearCalls();
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        for (int n = 0; n < CorrectedCount(); ++n)
            SendMatrixTo(n, identity, 1024.0);
        std::vector<DDCHandle> written;
        for (const auto& call : m_fake->callsOf(Kind::Write))
            written.push_back(call.handle);
        QCOMPARE(written, (std::vector<DDCHandle>{FakeDdc::FirstHandle, FakeDdc::FirstHandle + 1}));
    }

    // The selected display found again at another place: its number, handle and connector are
    // those of the first corrected display, which the link's names for it are. Answering is not
    // the search's to decide; a search that finds nothing changes nothing.
    void selectedDisplayFoundElsewhere()
    {
        bringUp({"Varnell A", "Varnell B"});
        m_fake->displays()[0].connector = "DP-1";
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 2);
        MonitorAnswering = false;
        const FakeDdc::Edid identity = FakeDdc::makeEdid("Varnell A");

        // Another maker's monitor comes in front; the first moves to another port.
        FakeDdc::Display other;
        other.handle = 0x200;
        other.edid = FakeDdc::makeEdid("Other");
        m_fake->displays().insert(m_fake->displays().begin(), other);
        m_fake->displays()[1].connector = "DP-3";
        QVERIFY(SelectDisplayWithEdid(identity.data(), 128));
        QCOMPARE(SelectedDisplay, 1);
        QCOMPARE(CorrectedDisplays[0].index, 1);
        QCOMPARE(DisplayCount, 3);
        QCOMPARE(DisplayHandles[0], DDCHandle(0x200));
        DDCHandle handle = 0;
        QVERIFY(CorrectedHandle(0, handle));
        QCOMPARE(handle, FakeDdc::FirstHandle);
        QCOMPARE(CorrectedDisplays[0].connector, std::string("DP-3"));
        QVERIFY(!CorrectedAnswering(0));
        QCOMPARE(QString::fromStdString(EdidMonitorName(*Edid)), QString("Varnell A"));

        // Gone: the old table stays.
        m_fake->displays().erase(m_fake->displays().begin() + 1);
        QVERIFY(!SelectDisplayWithEdid(identity.data(), 128));
        QCOMPARE(SelectedDisplay, 1);
        QCOMPARE(DisplayCount, 3);
        QCOMPARE(DisplayHandles[1], FakeDdc::FirstHandle);
        QCOMPARE(CorrectedDisplays[0].connector, std::string("DP-3"));

        // Listing the corrected displays again keeps the first display's answering too.
        m_fake->displays().insert(m_fake->displays().begin() + 1, FakeDdc::Display{});
        m_fake->displays()[1].handle = FakeDdc::FirstHandle;
        m_fake->displays()[1].edid = identity;
        QCOMPARE(FindCorrectedDisplays(DisplayCount), 2);
        QVERIFY(!MonitorAnswering);
        QVERIFY(CorrectedAnswering(1));
        MonitorAnswering = true;
    }

    // Ten corrected displays fill the table: a Varnell display that then comes in the place of
    // one of them is not listed, and the one it replaced gets nothing more.
    void aFullTableTakesNoMore()
    {
        std::vector<std::string> names;
        for (int i = 0; i < MaxDisplays; ++i)
            names.push_back("Varnell " + std::to_string(i));
        bringUp(names);
        QCOMPARE(FindCorrectedDisplays(DisplayCount), MaxDisplays);
        m_fake->displays().pop_back();
        m_fake->addDisplay(FakeDdc::makeEdid("Varnell New"), true);
        QVERIFY(RefindCorrectedDisplays().empty());
        QCOMPARE(CorrectedCount(), MaxDisplays);
        DDCHandle handle = 0;
        QVERIFY(!CorrectedHandle(MaxDisplays - 1, handle));
        QVERIFY(CorrectedHandle(MaxDisplays - 2, handle));
        QCOMPARE(handle, FakeDdc::FirstHandle + MaxDisplays - 2);
    }

    // A display whose EDID cannot be read is judged by what the buffer still holds.
    void unreadableEdidIsNotChosen()
    {
        m_fake->setDisplays({"Other", "Varnell TLX27", "Varnell Two"});
        m_fake->displays()[1].edidReadable = false;
        QCOMPARE(FindSupportedDisplay(EnumerateDisplays()), 2);
    }

    void setVcpFeature()
    {
        bringUp({"Other", "Varnell TLX27"});
        QCOMPARE(SetVCPFeature(0x10, 200), 0);
        QCOMPARE(SetVCPFeature(0x10, 0x1234), 0);
        const auto writes = m_fake->callsOf(Kind::Write);
        QCOMPARE(writes.size(), 2u);
        QCOMPARE(writes[0].handle, FakeDdc::FirstHandle + 1);
        QCOMPARE(writes[0].bytes, (Bytes{0x03, 0x10, 0x00, 0xC8}));
        QCOMPARE(writes[1].bytes, (Bytes{0x03, 0x10, 0x12, 0x34}));
        QCOMPARE(m_fake->displays()[1].brightness, 0x1234);
        QCOMPARE(m_fake->callsOf(Kind::Read).size(), 0u);
    }

    void matrixBytes()
    {
        bringUp({"Varnell TLX27"});
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        QCOMPARE(WriteMatrixToMonitor(identity, 1024.0), 0);
        const double odd[3][3] = {{2.5, 0.49, -7}, {65536, 65535, 0}, {-0.6, 4660.4, 1.5}};
        WriteMatrixToMonitor(odd, 1024.0);
        const auto writes = m_fake->callsOf(Kind::Write);
        QCOMPARE(writes.size(), 2u);
        QCOMPARE(writes[0].bytes,
                 (Bytes{0x03, 0xFE, 0x08, 0x00, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}));
        // Column by column: [0][0] 2.5, [1][0] 65536, [2][0] -0.6, [0][1] 0.49, [1][1] 65535, ...
        QCOMPARE(writes[1].bytes,
                 (Bytes{0x03, 0xFE, 0x08, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                        0x00, 0xFF, 0xFF, 0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}));
    }

    // The matrix write reports nothing; SendMonitorCommand reports the write and never retries.
    void writeFailures()
    {
        bringUp({"Varnell TLX27"});
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        m_fake->failNextWrites(1);
        QCOMPARE(WriteMatrixToMonitor(identity, 1024.0), 0);
        m_fake->failNextWrites(1);
        QCOMPARE(SetVCPFeature(0x10, 5), 0);
        const unsigned char message[4] = {0x03, 0x10, 0x00, 0x01};
        m_fake->failNextWrites(1);
        QCOMPARE(SendMonitorCommand(message, 4), int(DDC_ERR_IO));
        QCOMPARE(SendMonitorCommand(message, 4), 0);
        QCOMPARE(m_fake->callsOf(Kind::Write).size(), 4u);
    }

    void sensorValues()
    {
        bringUp({"Varnell TLX27"});
        m_fake->setSensor(1436, 0, 65535, 254);
        std::int32_t c[4] = {-5, -5, -5, -5};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), 0);
        QCOMPARE(c[0], 1436);
        QCOMPARE(c[1], 1); // a zero reading is reported as 1
        QCOMPARE(c[2], 65535);
        QCOMPARE(c[3], 254);
        const auto writes = m_fake->callsOf(Kind::Write);
        QCOMPARE(writes.size(), 4u);
        for (int ch = 0; ch < 4; ++ch)
            QCOMPARE(writes[ch].bytes,
                     (Bytes{0x01, 0xFE, 0x0C, 0x00, 0x02, static_cast<unsigned char>(ch)}));
        for (const auto& read : m_fake->callsOf(Kind::Read))
            QCOMPARE(read.arg2, 10); // room for the reply
    }

    // One budget of retries serves the whole read.
    void retryBudget_data()
    {
        QTest::addColumn<QList<int>>("failedQueries"); // per channel
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("channelsStored");
        QTest::addRow("no failures") << QList<int>{0, 0, 0, 0} << 0 << 4;
        QTest::addRow("four retries on channel 0") << QList<int>{4, 0, 0, 0} << 0 << 4;
        QTest::addRow("four retries spread") << QList<int>{1, 1, 1, 1} << 0 << 4;
        QTest::addRow("five retries on channel 0") << QList<int>{5, 0, 0, 0} << -1 << 0;
        QTest::addRow("fifth retry on channel 3") << QList<int>{2, 0, 2, 1} << -1 << 3;
        QTest::addRow("fifth retry on channel 2") << QList<int>{0, 4, 1, 0} << -1 << 2;
        QTest::addRow("never answers") << QList<int>{99, 0, 0, 0} << -1 << 0;
    }
    void retryBudget()
    {
        QFETCH(QList<int>, failedQueries);
        QFETCH(int, result);
        QFETCH(int, channelsStored);
        bringUp({"Varnell TLX27"});
        m_fake->setSensor(11, 22, 33, 44);
        QList<int> left = failedQueries;
        QList<int> writes{0, 0, 0, 0};
        int allWrites = 0;
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (c.kind != Kind::Write || c.bytes.size() != 6)
                return;
            ++allWrites;
            // The read after the request and the one after the request sent again both fail,
            // so the query fails.
            const int ch = c.bytes[5];
            if (left[ch] > 0) {
                m_fake->failNextReads(1);
                if (++writes[ch] % 2 == 0)
                    --left[ch];
            }
        };
        std::int32_t c[4] = {-5, -5, -5, -5};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), result);
        const std::int32_t expected[4] = {11, 22, 33, 44};
        for (int ch = 0; ch < 4; ++ch)
            QCOMPARE(c[ch], ch < channelsStored ? expected[ch] : -5);
        QVERIFY(allWrites <= 2 * (4 + 5));
    }

    // A read that fails once (the null message, a spoiled reply) is saved by sending the
    // request again inside the query, a write that fails once by its second write: neither
    // spends the sensor read's retries. Reading again without a new request would get nothing.
    void queryRetriesInside()
    {
        bringUp({"Varnell TLX27"});
        m_fake->setSensor(1, 2, 3, 4);
        std::set<int> spoiled;
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (c.kind == Kind::Write && c.bytes.size() == 6 && c.result == 0 &&
                c.bytes[5] % 2 == 0 && spoiled.insert(c.bytes[5]).second)
                m_fake->failNextReads(1);
        };
        m_fake->failNextWrites(1);
        std::int32_t c[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), 0);
        QCOMPARE(c[0], 1);
        QCOMPARE(c[3], 4);
        // Channel 0: write fails, write again, read fails, the request again, its reply.
        QCOMPARE(kinds(m_fake->transfers()).mid(0, 5),
                 (QStringList{"Write", "Write", "Read", "Write", "Read"}));
        QCOMPARE(m_fake->callsOf(Kind::Write).size(), 7u);
        QCOMPARE(m_fake->callsOf(Kind::Read).size(), 6u);
    }

    // Two refused writes: nothing was asked, so nothing is read.
    void twoFailedWritesReadNothing()
    {
        bringUp({"Varnell TLX27"});
        m_fake->failNextWrites(2);
        unsigned char message[32] = {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00};
        unsigned char length = 10;
        QVERIFY(QueryMonitorCommand(message, 6, &length) != 0);
        QCOMPARE(kinds(m_fake->transfers()), (QStringList{"Write", "Write"}));
    }

    // A well-formed reply refused because it answers something else (here a shorter one) does
    // not shrink the room of the read after the request is sent again.
    void aRefusedReplyKeepsTheRoom()
    {
        bringUp({"Varnell TLX27"});
        m_fake->setSensor(11, 22, 33, 44);
        bool spoiled = false;
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (spoiled || c.kind != Kind::Write || c.bytes.size() != 6 || c.bytes[5] != 0)
                return;
            spoiled = true;
            Bytes& p = m_fake->display(c.handle)->pending;
            p = {0x6E, 0x84, 0x02, 0x00, 0x10, 0x00};
            unsigned char sum = 0x50;
            for (unsigned char b : p)
                sum ^= b;
            p.push_back(sum);
        };
        std::int32_t c[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), 0);
        QCOMPARE(c[0], 11);
        const auto reads = m_fake->callsOf(Kind::Read);
        QVERIFY(reads.size() >= 2);
        QCOMPARE(reads[0].arg2, int(SensorReplySize));
        QCOMPARE(reads[1].arg2, int(SensorReplySize));
        QCOMPARE(reads[1].result, 0);
    }

    // A reply that does not echo the request (FE 0C and the channel asked for), e.g. a stale one
    // meant for another channel, is a failed read: channel 2's value is never stored as red.
    void aReplyMustAnswerTheRequest_data()
    {
        QTest::addColumn<int>("byteIndex");
        QTest::addColumn<int>("value");
        QTest::addRow("another channel") << 6 << 2;
        QTest::addRow("another vendor command") << 5 << 0x0D;
        QTest::addRow("another VCP code") << 4 << 0x10;
        QTest::addRow("not a Get VCP reply") << 2 << 0x03;
    }
    void aReplyMustAnswerTheRequest()
    {
        QFETCH(int, byteIndex);
        QFETCH(int, value);
        bringUp({"Varnell TLX27"});
        m_fake->setSensor(11, 22, 33, 44);
        bool spoiled = false;
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (spoiled || c.kind != Kind::Write || c.bytes.size() != 6 || c.bytes[5] != 0)
                return;
            spoiled = true;
            // The packet stays well formed (checksum mended), only its meaning is wrong.
            Bytes& p = m_fake->display(c.handle)->pending;
            p[std::size_t(byteIndex)] = static_cast<unsigned char>(value);
            unsigned char sum = 0x50;
            for (std::size_t i = 0; i + 1 < p.size(); ++i)
                sum ^= p[i];
            p.back() = sum;
        };
        std::int32_t c[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), 0);
        QCOMPARE(c[0], 11);
        QCOMPARE(c[2], 33);
        // Channel 0: the wrong reply, then the request again and its right reply.
        QCOMPARE(kinds(m_fake->transfers()).mid(0, 4),
                 (QStringList{"Write", "Read", "Write", "Read"}));
        QCOMPARE(m_fake->callsOf(Kind::Write).size(), 5u);
    }

    // The monitor needs these gaps; measured from the fake's timestamps. On the test's clock
    // each gap is exactly the pause the link waits; on the steady clock, at least that.
    void pauses_data()
    {
        QTest::addColumn<bool>("realTime");
        QTest::addRow("test clock") << false;
        QTest::addRow("steady clock") << true;
    }
    void pauses()
    {
        QFETCH(bool, realTime);
        if (realTime)
            m_clock.reset();
        const auto atLeast = [&](double measured, double pause) {
            return realTime ? measured >= pause : measured == pause;
        };
        bringUp({"Varnell TLX27"});
        m_fake->failNextWrites(1);
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            // Channel 0: the first read fails twice (the query fails, one sensor retry), and
            // the next query's write was already made to fail above.
            if (c.kind == Kind::Write && c.bytes.size() == 6 && c.bytes[5] == 0 &&
                m_fake->callsOf(Kind::Write).size() == 2)
                m_fake->failNextReads(2);
        };
        const auto start = WaitClockNow();
        std::int32_t c[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), 0);
        const double total = elapsedMs(start);
        const auto t = m_fake->transfers();
        QCOMPARE(kinds(t), (QStringList{"Write", "Write", "Read",   // write retry
                                        "Write", "Read",            // the request again
                                        "Write", "Read",            // after a sensor retry
                                        "Write", "Read", "Write", "Read", "Write", "Read"}));
        const auto gap = [&](int a, int b) { return FakeDdc::msBetween(t[a].time, t[b].time); };
        QVERIFY2(atLeast(gap(0, 1), 100), qPrintable(QString::number(gap(0, 1))));
        QVERIFY(atLeast(gap(1, 2), 40));
        QVERIFY(atLeast(gap(2, 3), 40));  // the request again
        QVERIFY(atLeast(gap(3, 4), 100)); // a longer wait for its reply
        QVERIFY(atLeast(gap(4, 5), 80 + 100)); // the query's pause, then the sensor retry's
        QVERIFY(atLeast(gap(5, 6), 40));
        for (int i = 7; i < 13; i += 2) {
            QVERIFY(atLeast(gap(i - 1, i), 80));
            QVERIFY(atLeast(gap(i, i + 1), 40));
        }
        // Five queries of 120 ms (40 before the read, 80 after it), three retries of 100 and
        // the request sent again (40 before it, 100 before its read).
        QVERIFY2(atLeast(total, 5 * 120 + 3 * 100 + 40), qPrintable(QString::number(total)));

        m_fake->clearCalls();
        const auto before = WaitClockNow();
        SetVCPFeature(0x10, 1);
        QVERIFY(atLeast(elapsedMs(before), 80));
    }

    // Nothing reaches the library without a selected display, but every pause is kept.
    void noSelectedDisplay()
    {
        bringUp({"Other Monitor"});
        QCOMPARE(SelectedDisplay, -1);
        const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
        unsigned char message[32] = {0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00};
        unsigned char length = 10;
        std::int32_t c[4] = {-5, -6, -7, -8};

        auto t = WaitClockNow();
        QCOMPARE(SetVCPFeature(0x10, 9), 0);
        QCOMPARE(elapsedMs(t), 80.0);
        t = WaitClockNow();
        QCOMPARE(WriteMatrixToMonitor(identity, 1024), 0);
        QCOMPARE(elapsedMs(t), 80.0);
        t = WaitClockNow();
        QCOMPARE(SendMonitorCommand(message, 6), 0);
        QCOMPARE(elapsedMs(t), 80.0);
        t = WaitClockNow();
        QCOMPARE(QueryMonitorCommand(message, 6, &length), 0);
        QCOMPARE(elapsedMs(t), 80.0);
        QCOMPARE(message[0], 0x01); // untouched: no reply
        t = WaitClockNow();
        QCOMPARE(ReadAmbientSensor(c[0], c[1], c[2], c[3]), -1);
        QCOMPARE(elapsedMs(t), 4 * 80.0);
        QCOMPARE(c[0], -5);
        QCOMPARE(c[3], -8);
        QCOMPARE(m_fake->calls().size(), 0u);
    }

    // A command that a timer starts inside a pause of the sensor read, right after the read
    // delivered its reply, leaves that reply alone.
    // The handler hears of each kind of problem once, when the link meets it: at the report
    // after the enumeration and at a failed transfer, never for a display that is not selected.
    void problemsAreReportedOncePerKind()
    {
        static std::vector<std::pair<int, std::string>> told;
        told.clear();
        SetMonitorProblemHandler(
            [](int problem, const std::string& detail) { told.emplace_back(problem, detail); });
        bringUp({"Varnell TLX27"});
        ReportMonitorProblem();
        QVERIFY(told.empty());

        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-5");
        ReportMonitorProblem();
        ReportMonitorProblem();
        QCOMPARE(told.size(), std::size_t(1));
        QCOMPARE(told[0], (std::pair<int, std::string>{DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-5"}));

        // A transfer that works says nothing, nor does a lock that is given up within the wait;
        // a failed one with a new kind of problem does.
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_BUS_BUSY, "/dev/i2c-5");
        SetVCPFeature(BrightnessVcpCode, 1);
        m_fake->failNextWrites(3);
        SetVCPFeature(BrightnessVcpCode, 1);
        QCOMPARE(told.size(), std::size_t(1));
        m_fake->failNextWrites(1000);
        SetVCPFeature(BrightnessVcpCode, 1);
        m_fake->failNextWrites(0);
        QCOMPARE(told.size(), std::size_t(2));
        QCOMPARE(told[1].first, int(DDC_PROBLEM_BUS_BUSY));
        // A query whose reads fail reports as well, but a kind already told is not told again.
        m_fake->failNextReads(2);
        unsigned char message[CommandBufferSize] = {GetVcpFeatureOpcode, BrightnessVcpCode};
        unsigned char room = 11;
        QVERIFY(QueryMonitorCommand(message, 2, &room) != 0);
        QCOMPARE(told.size(), std::size_t(2));

        // No display selected: nothing is told here (the start-up check says it), and the
        // enumeration's own problem is what MonitorProblem gives.
        SelectedDisplay = -1;
        m_fake->setProblem(0, DDC_PROBLEM_NO_DRIVER, "i2c-dev");
        ReportMonitorProblem();
        QCOMPARE(told.size(), std::size_t(2));
        std::string detail;
        QCOMPARE(MonitorProblem(detail), int(DDC_PROBLEM_NO_DRIVER));
        QCOMPARE(detail, std::string("i2c-dev"));

        // A link opened again may tell again.
        OpenMonitorLink();
        bringUp({"Varnell TLX27", "Varnell TLX27"});
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-5");
        ReportMonitorProblem();
        QCOMPARE(told.size(), std::size_t(3));
        // Each display tells its own: the second's is not the first's, told already.
        FindCorrectedDisplays(DisplayCount);
        DDCHandle second = 0;
        QVERIFY(CorrectedHandle(1, second));
        m_fake->setProblem(second, DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-6");
        m_fake->failNextWrites(2);
        SetVCPFeature(BrightnessVcpCode, 1);
        const unsigned char set[SetVcpMessageSize] = {SetVcpFeatureOpcode, BrightnessVcpCode, 0, 1};
        SendMonitorCommandTo(1, set, SetVcpMessageSize);
        QCOMPARE(told.size(), std::size_t(4));
        QCOMPARE(told[3], (std::pair<int, std::string>{DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-6"}));
        // A device node udev has not granted yet is waited out, never told.
        m_fake->setProblem(second, DDC_PROBLEM_NOT_YET, "/dev/i2c-6");
        m_fake->failNextWrites(1000);
        SendMonitorCommandTo(1, set, SetVcpMessageSize);
        m_fake->failNextWrites(0);
        QCOMPARE(told.size(), std::size_t(4));
        SetMonitorProblemHandler(nullptr);
    }

    // A monitor that needs 120 ms before its reply: the display's pause grows when its replies
    // are not ready (40, 80, 120 ms) and stays; the reads then come once, after 120 ms.
    void aSlowMonitorGetsLongerPauses()
    {
        bringUp({"Varnell TLX27", "Varnell TLX27"});
        FindCorrectedDisplays(DisplayCount);
        m_fake->display(FakeDdc::FirstHandle)->replyDelayMs = 120;
        m_fake->setSensor(11, 22, 33, 44);
        std::int32_t values[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensorOf(0, values), 0);
        QCOMPARE(values[3], 44);
        m_fake->clearCalls();
        QCOMPARE(ReadAmbientSensorOf(0, values), 0);
        const auto calls = m_fake->calls();
        QCOMPARE(m_fake->callsOf(Kind::Read).size(), 4u);
        for (std::size_t i = 0; i + 1 < calls.size(); ++i)
            if (calls[i].kind == Kind::Write && calls[i + 1].kind == Kind::Read)
                QCOMPARE(FakeDdc::msBetween(calls[i].time, calls[i + 1].time), 120.0);
        // The other display, which answers in time, keeps the standard pause.
        m_fake->clearCalls();
        QCOMPARE(ReadAmbientSensorOf(1, values), 0);
        const auto other = m_fake->calls();
        for (std::size_t i = 0; i + 1 < other.size(); ++i)
            if (other[i].kind == Kind::Write && other[i + 1].kind == Kind::Read)
                QCOMPARE(FakeDdc::msBetween(other[i].time, other[i + 1].time),
                         double(WriteToReadPause));
    }

    // Another program's lock on the bus, and a node udev has not granted yet, are waited out in
    // the event loop (the library tries once): at most the wait, and once a wait for a lock ran
    // out, the display's next writes do not wait again until one goes through.
    void passingProblemsAreWaitedOutInTheEventLoop()
    {
        bringUp({"Varnell TLX27"});
        const unsigned char set[SetVcpMessageSize] = {SetVcpFeatureOpcode, BrightnessVcpCode, 0, 1};
        const auto writes = [&] {
            return std::count_if(m_fake->calls().begin(), m_fake->calls().end(),
                                 [](const FakeDdc::Call& c) { return c.kind == Kind::Write; });
        };
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_BUS_BUSY, "/dev/i2c-5");
        m_fake->failNextWrites(4);
        // The second write comes after the event loop ran: no plain sleep in between.
        bool eventsRan = false;
        std::vector<bool> eventsBeforeWrite;
        QTimer::singleShot(0, [&] { eventsRan = true; });
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (c.kind == Kind::Write)
                eventsBeforeWrite.push_back(eventsRan);
        };
        auto t = WaitClockNow();
        QCOMPARE(SendMonitorCommand(set, SetVcpMessageSize), 0);
        m_fake->onCall = nullptr;
        QCOMPARE(writes(), 5);
        QCOMPARE(elapsedMs(t), 4.0 * BusyRetryPause + PostTransferPause);
        QCOMPARE(eventsBeforeWrite, (std::vector<bool>{false, true, true, true, true}));

        m_fake->failNextWrites(100000);
        t = WaitClockNow();
        QVERIFY(SendMonitorCommand(set, SetVcpMessageSize) != 0);
        QCOMPARE(elapsedMs(t), double(BusyWaitMs + PostTransferPause));
        t = WaitClockNow();
        QVERIFY(SendMonitorCommand(set, SetVcpMessageSize) != 0);
        QCOMPARE(elapsedMs(t), double(PostTransferPause));
        m_fake->failNextWrites(0);
        QCOMPARE(SendMonitorCommand(set, SetVcpMessageSize), 0);
        m_fake->failNextWrites(1);
        t = WaitClockNow();
        QCOMPARE(SendMonitorCommand(set, SetVcpMessageSize), 0);
        QCOMPARE(elapsedMs(t), double(BusyRetryPause + PostTransferPause));

        // Not yet granted: the rest of udev's grace, then no more.
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NOT_YET, "/dev/i2c-5");
        m_fake->failNextWrites(100000);
        t = WaitClockNow();
        QVERIFY(SendMonitorCommand(set, SetVcpMessageSize) != 0);
        QCOMPARE(elapsedMs(t), double(NotYetWaitMs + PostTransferPause));
        m_fake->failNextWrites(0);
        // Any other failure is not waited for.
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_ANSWER, "card0-DP-1");
        m_fake->failNextWrites(1);
        t = WaitClockNow();
        QVERIFY(SendMonitorCommand(set, SetVcpMessageSize) != 0);
        QCOMPARE(elapsedMs(t), double(PostTransferPause));
    }

    void nestedCommandKeepsOuterReply()
    {
        bringUp({"Varnell TLX27"});
        int depth = 0; // 0 outer read, 1 inner commands
        m_fake->setSensorFunction(
            [&](DDCHandle, int ch) { return std::uint16_t((depth ? 7000 : 100) + ch); });
        std::int32_t inner[4] = {0, 0, 0, 0};
        int innerResult = 99, depthSeen = 0;
        bool armed = false;
        m_fake->onCall = [&](const FakeDdc::Call& c) {
            if (c.kind != Kind::Read || armed || depth)
                return;
            armed = true;
            QTimer::singleShot(0, [&] {
                depth = 1;
                depthSeen = DelayDepth;
                SetVCPFeature(0x10, 50);
                const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
                WriteMatrixToMonitor(identity, 1024);
                innerResult = ReadAmbientSensor(inner[0], inner[1], inner[2], inner[3]);
                depth = 0;
            });
        };
        std::int32_t outer[4] = {0, 0, 0, 0};
        QCOMPARE(ReadAmbientSensor(outer[0], outer[1], outer[2], outer[3]), 0);
        QCOMPARE(depthSeen, 1); // it ran inside the outer read's pause
        QCOMPARE(innerResult, 0);
        for (int ch = 0; ch < 4; ++ch) {
            QCOMPARE(outer[ch], 100 + ch);
            QCOMPARE(inner[ch], 7000 + ch);
        }
        // The outer read's later requests went out intact after the nested commands.
        const auto writes = m_fake->callsOf(Kind::Write);
        QCOMPARE(writes.size(), 4u + 2u + 4u);
        QCOMPARE(writes.back().bytes, (Bytes{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x03}));
    }
};

TINTORA_TEST_MAIN(TestMonitorLink, QCoreApplication)
#include "tst_monitorLink.moc"
