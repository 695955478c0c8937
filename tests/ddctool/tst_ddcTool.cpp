// Tests of tintora-ddc's commands against the faked helper library.
#include "DdcTool.h"
#include "FakeDdc.h"
#include "MonitorLink.h"
#include "PresetWire.h"
#include "TestEnv.h"

#include <QtTest>

#include <memory>

using namespace tintora;
using tintora::test::FakeDdc;
using Kind = FakeDdc::Kind;

namespace {

// The outcome of one in-process call of the tool: its exit status and the text it wrote to the
// output and the error stream, kept apart so that tests can check which stream a message went to.
struct Run
{
    int status;
    QString out, err;
};

// Calls runDdcTool directly instead of starting a process, so the commands reach the FakeDdc
// installed by init() and their calls can be inspected afterwards. The log path is fixed because
// detect() compares it with what the library was given.
Run run(const QStringList& arguments)
{
    Run r;
    QTextStream out(&r.out), err(&r.err);
    r.status = runDdcTool(arguments, "/tmp/tintora-test-log/IIC_Log.txt", out, err);
    return r;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. The tests share only m_fake, which is replaced for every test and every row, so
// recorded calls, matrices and injected failures do not carry over.
class TestDdcTool : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDdc> m_fake;

private slots:
    // The Varnell display is deliberately second: a command that simply took index 0 would reach
    // the other maker's monitor, and the tests that expect handle FirstHandle + 1 would fail.
    // Tests needing another set of displays call setDisplays() again before run().
    void init()
    {
        m_fake = std::make_unique<FakeDdc>();
        m_fake->setDisplays({"Other Monitor", "Varnell TLX27"});
        m_fake->install();
    }
    void cleanup() { m_fake.reset(); }

    void help()
    {
        const Run r = run({"--help"});
        QCOMPARE(r.status, 0);
        for (const char* word : {"detect", "sensor", "matrix", "--write", "preset", "identity",
                                 "brightness", "Exit status"})
            QVERIFY2(r.out.contains(word), word);
        QVERIFY(m_fake->calls().empty());
    }

    // Each row is one command line that must be refused while parsing. The rows pair near misses
    // with plain nonsense, so that a looser parser shows up as a failing row named after the case.
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("nothing") << QStringList{};
        QTest::addRow("unknown command") << QStringList{"frobnicate"};
        QTest::addRow("detect with extra") << QStringList{"detect", "1"};
        QTest::addRow("preset missing") << QStringList{"preset"};
        // Preset codes have gaps: 0, 6 and 7 are accepted elsewhere in this class but 3 is not, so
        // a mere range check would not do.
        QTest::addRow("preset 3 is no preset") << QStringList{"preset", "3"};
        QTest::addRow("preset 13") << QStringList{"preset", "13"};
        QTest::addRow("preset -1") << QStringList{"preset", "-1"};
        // The whole argument must be the number. Reading just the leading digits would accept
        // "7x", and skipping blanks would accept " 7".
        QTest::addRow("preset trailing garbage") << QStringList{"preset", "7x"};
        QTest::addRow("preset with space") << QStringList{"preset", " 7"};
        QTest::addRow("preset two codes") << QStringList{"preset", "6", "7"};
        // 256 is the first value that no longer fits in one byte; 200 is accepted in
        // identityAndBrightness(). The next two rows hold brightness to whole decimal numbers.
        QTest::addRow("brightness 256") << QStringList{"brightness", "256"};
        QTest::addRow("brightness fraction") << QStringList{"brightness", "1.5"};
        QTest::addRow("brightness hex") << QStringList{"brightness", "0x10"};
        QTest::addRow("matrix three numbers") << QStringList{"matrix", "1", "2", "3"};
        QTest::addRow("matrix five numbers") << QStringList{"matrix", "1", "2", "3", "4", "5"};
        QTest::addRow("matrix not a number") << QStringList{"matrix", "a", "2", "3", "4"};
        QTest::addRow("matrix negative") << QStringList{"matrix", "1", "-2", "3", "4"};
        // 65536 is one more than the largest unsigned 16-bit value, 65535.
        QTest::addRow("matrix too big") << QStringList{"matrix", "1", "2", "65536", "4"};
        QTest::addRow("matrix nan") << QStringList{"matrix", "nan", "2", "3", "4"};
        // The fourth number must be whole, whereas the first may be written with a decimal point:
        // matrixPrintsWithoutTouchingTheMonitor() passes 1436.0.
        QTest::addRow("matrix fractional luminance") << QStringList{"matrix", "1", "2", "3", "4.5"};
        QTest::addRow("matrix --write twice")
            << QStringList{"matrix", "1", "2", "3", "4", "--write", "--write"};
        QTest::addRow("matrix unknown option")
            << QStringList{"matrix", "1", "2", "3", "4", "--writ"};
        QTest::addRow("--display without number") << QStringList{"sensor", "--display"};
        QTest::addRow("--display not a number") << QStringList{"sensor", "--display", "x"};
        QTest::addRow("--display negative") << QStringList{"sensor", "--display=-1"};
        QTest::addRow("--display twice")
            << QStringList{"identity", "--display", "1", "--display", "2"};
        // The option --all goes with commands that write a matrix, such as preset and identity. It
        // is refused for sensor and brightness, and also together with --display, since the two
        // contradict each other.
        QTest::addRow("--all with sensor") << QStringList{"sensor", "--all"};
        QTest::addRow("--all with brightness") << QStringList{"brightness", "3", "--all"};
        QTest::addRow("--all and --display") << QStringList{"preset", "7", "--all", "--display=1"};
        QTest::addRow("detect --display") << QStringList{"detect", "--display", "1"};
    }
    // A refused command line has its own status, distinct from DdcToolFailed, and puts its message
    // with the pointer to --help on the error stream. Standard output stays empty, so a script
    // reading it gets no half result.
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        const Run r = run(arguments);
        QCOMPARE(r.status, int(DdcToolBadArguments));
        QVERIFY(r.err.contains("--help"));
        QVERIFY(r.out.isEmpty());
        QVERIFY(m_fake->calls().empty()); // nothing reached the library
    }

    // Expects four lines for two displays: the count, one line per display and the selection. The
    // '*' and the last line must name the same display, here 1.
    void detect()
    {
        const Run r = run({"detect"});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[0], "Displays found: 2");
        QVERIFY(lines[1].startsWith("  0  handle 0x00000100"));
        QVERIFY(lines[1].contains("\"Other Monitor\""));
        QVERIFY2(lines[2].startsWith("* 1  handle 0x00000101  manufacturer VRN  product 2701  "
                                     "name \"Varnell TLX27\"  serial SN0001"),
                 qPrintable(lines[2]));
        QCOMPARE(lines[3], "Selected display: 1");
        // The library's log must be switched on exactly once, with the path run() handed in, and
        // the library must be shut down exactly once by the end of the command.
        const auto log = m_fake->callsOf(Kind::EnableLog);
        QCOMPARE(log.size(), 1u);
        QCOMPARE(log[0].text, "/tmp/tintora-test-log/IIC_Log.txt");
        QCOMPARE(log[0].arg1, 1);
        QCOMPARE(m_fake->callsOf(Kind::Deinit).size(), 1u);
    }

    // One row for each command that needs a monitor. The matrix command appears with --write
    // because without it the command only calculates and succeeds with no display.
    void noSupportedDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addRow("detect") << QStringList{"detect"};
        QTest::addRow("sensor") << QStringList{"sensor"};
        QTest::addRow("preset") << QStringList{"preset", "6"};
        QTest::addRow("identity") << QStringList{"identity"};
        QTest::addRow("brightness") << QStringList{"brightness", "10"};
        QTest::addRow("matrix --write") << QStringList{"matrix", "1", "2", "3", "4", "--write"};
    }
    void noSupportedDisplay()
    {
        QFETCH(QStringList, arguments);
        m_fake->setDisplays({"Other Monitor"});
        const Run r = run(arguments);
        QCOMPARE(r.status, int(DdcToolFailed));
        QVERIFY(r.err.contains("no supported Varnell display"));
        // Nothing but detect's read-only question (Get VCP Feature, brightness) reaches it.
        for (const auto& write : m_fake->callsOf(Kind::Write))
            QCOMPARE(write.bytes, (std::vector<unsigned char>{0x01, 0x10}));
        // Checks both directions at once: for detect the list of writes must not be empty, because
        // it does ask the monitor, and for the other commands it must be empty.
        QCOMPARE(m_fake->callsOf(Kind::Write).empty(), arguments.first() != "detect");
    }

    // With real monitors detect adds the library's diagnosis of every display bus, and says
    // why the monitor's bus cannot be used.
    void detectDiagnosesTheBuses()
    {
        m_fake->setDisplays({"Varnell TLX27"});
        m_fake->busReport = "card0-DP-1: i2c-5 \"AMDGPU DM aux hw bus 0\" /dev/i2c-5, no "
                            "permission (EACCES); EDID \"Varnell TLX27\"; DDC/CI not tried\n"
                            "card0-eDP-1: i2c-6 \"AUX A\" /dev/i2c-6; laptop panel\n";
        // The problem is tied to the handle of the only display. Detect still returns 0, because
        // the display was found and is supported even though its bus cannot be used; the reason
        // goes to the error stream.
        m_fake->setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-5");
        const Run r = run({"detect"});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // The count, the display, the heading and the two bus lines make five; one more line is
        // expected after them.
        QCOMPARE(lines.size(), 6);
        QVERIFY2(lines[1].endsWith("DDC/CI no answer"), qPrintable(lines[1]));
        QCOMPARE(lines[2], "Display buses:");
        QVERIFY(lines[3].startsWith("  card0-DP-1: i2c-5 "));
        QVERIFY(lines[4].startsWith("  card0-eDP-1: "));
        QVERIFY2(r.err.contains("tintora-ddc: no permission to use /dev/i2c-5."),
                 qPrintable(r.err));

        // With no display there is no display handle to attach a problem to, so it is set for
        // handle 0. Here detect must fail and still tell the user the cause.
        m_fake->setDisplays({});
        m_fake->setProblem(0, DDC_PROBLEM_NO_DRIVER, "i2c-dev");
        const Run none = run({"detect"});
        QCOMPARE(none.status, int(DdcToolFailed));
        QVERIFY2(none.err.contains("tintora-ddc: the i2c-dev kernel module is not loaded"),
                 qPrintable(none.err));
    }

    // Two Varnell displays and another maker's between them: detect marks the first with '*'
    // and the other corrected one with '+'; --display and --all choose where commands go, and
    // the other maker's display never gets a vendor command.
    void severalVarnellDisplays()
    {
        m_fake->setDisplays({"Varnell TLX27", "Other Monitor", "Varnell TLX27"});
        // Only this display is given a connector, so the checks below cover both forms of the
        // line: with the connector shown, and with the field left out.
        m_fake->displays()[2].connector = "DP-2";
        const Run d = run({"detect"});
        QCOMPARE(d.status, 0);
        const QStringList lines = d.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines[0], "Displays found: 3");
        QVERIFY2(lines[1].startsWith("* 0  handle 0x00000100"), qPrintable(lines[1]));
        QVERIFY2(lines[2].startsWith("  1  handle 0x00000101"), qPrintable(lines[2]));
        QVERIFY2(lines[3].startsWith("+ 2  handle 0x00000102"), qPrintable(lines[3]));
        QVERIFY2(lines[3].contains("  connector DP-2  DDC/CI"), qPrintable(lines[3]));
        QVERIFY(!lines[1].contains("connector"));

        // Reads the matrix the fake currently holds for display i, as a QList so that it compares
        // directly with presetWire(). An empty list means that no matrix has been written to that
        // display.
        const auto matrixOf = [&](int i) {
            const auto& m = m_fake->displays()[static_cast<std::size_t>(i)].matrix;
            return QList<int>(m.begin(), m.end());
        };
        const Run one = run({"preset", "7", "--display", "2"});
        QCOMPARE(one.status, 0);
        QVERIFY(one.out.contains("Matrix written to display 2."));
        QCOMPARE(matrixOf(2), tintora::test::presetWire(7));
        QVERIFY(matrixOf(0).isEmpty());

        const Run all = run({"preset", "6", "--all"});
        QCOMPARE(all.status, 0);
        // The two messages are matched as one string, which proves the order 0, 2 and that nothing
        // is reported for display 1 between them.
        QVERIFY(all.out.contains("Matrix written to display 0.\nMatrix written to display 2.\n"));
        QCOMPARE(matrixOf(0), tintora::test::presetWire(6));
        QCOMPARE(matrixOf(2), tintora::test::presetWire(6));
        QCOMPARE(run({"identity", "--all"}).status, 0);
        // In the values sent, 1024 stands for a gain of one: the identity has it on the diagonal
        // and zeros elsewhere.
        QCOMPARE(matrixOf(0), (QList<int>{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
        QCOMPARE(matrixOf(2), matrixOf(0));

        // The sensor and the brightness of the second one; without the option, the first.
        m_fake->clearCalls();
        QCOMPARE(run({"sensor", "--display=2"}).status, 0);
        for (const auto& c : m_fake->callsOf(Kind::Write))
            QCOMPARE(c.handle, FakeDdc::FirstHandle + 2);
        // The earlier calls are dropped so that at(0) below is the first write of the brightness
        // command and not one from the sensor read.
        m_fake->clearCalls();
        QCOMPARE(run({"brightness", "9"}).status, 0);
        QCOMPARE(m_fake->callsOf(Kind::Write).at(0).handle, FakeDdc::FirstHandle);

        // Not a Varnell display, or no display at all: refused before anything is sent.
        for (const char* display : {"1", "3", "200"}) {
            m_fake->clearCalls();
            const Run r = run({"identity", "--display", display});
            QCOMPARE(r.status, int(DdcToolFailed));
            QVERIFY2(r.err.contains("is not a Varnell display"), qPrintable(r.err));
            QVERIFY(m_fake->callsOf(Kind::Write).empty());
        }
        QVERIFY(m_fake->displays()[1].matrix.empty());
        QCOMPARE(m_fake->displays()[1].brightness, -1);
    }

    // Twelve displays: the table holds ten; the other two are listed as ignored, and nothing is
    // sent to them or kept past the table.
    void displaysPastTheTable()
    {
        // All twelve names begin with Varnell, so the last two can only be left out because of
        // their position, not because of their maker.
        std::vector<std::string> names;
        for (int i = 0; i < 12; ++i)
            names.push_back("Varnell " + std::to_string(i));
        m_fake->setDisplays(names);
        const Run d = run({"detect"});
        QCOMPARE(d.status, 0);
        const QStringList lines = d.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines[0], "Displays found: 12");
        QVERIFY(lines[1].startsWith("* 0  "));
        for (int i = 1; i < 10; ++i)
            QVERIFY2(lines[1 + i].startsWith(QString("+ %1  ").arg(i)), qPrintable(lines[1 + i]));
        for (int i = 10; i < 12; ++i) {
            QVERIFY2(lines[1 + i].startsWith(QString("  %1  handle").arg(i)),
                     qPrintable(lines[1 + i]));
            QVERIFY(lines[1 + i].contains(QString("name \"Varnell %1\"").arg(i)));
            QVERIFY(lines[1 + i].contains("ignored"));
        }
        // Handles count up from FirstHandle, so the ten places of the table are FirstHandle to
        // FirstHandle + 9.
        for (const auto& c : m_fake->callsOf(Kind::Write))
            QVERIFY(c.handle < FakeDdc::FirstHandle + 10);
        // Checks both sides of the limit: display 9 gets all nine values and display 10 none.
        // Naming display 11 explicitly must not get round the limit either.
        QCOMPARE(run({"identity", "--all"}).status, 0);
        QCOMPARE(int(m_fake->displays()[9].matrix.size()), 9);
        QVERIFY(m_fake->displays()[10].matrix.empty());
        QCOMPARE(run({"identity", "--display", "11"}).status, int(DdcToolFailed));
        QVERIFY(m_fake->displays()[11].matrix.empty());
    }

    // Follows one preset from the printed text to the monitor: the description, the values as
    // text, and the same values in the fake. With no option given, the write must go to the
    // selected display, index 1.
    void presetWritesTheMatrix()
    {
        const Run r = run({"preset", "7"});
        QCOMPARE(r.status, 0);
        QVERIFY(r.out.contains("64 lux, illuminant D65"));
        QVERIFY(r.out.contains(tintora::test::presetWireText(7)));
        const auto& shown = m_fake->displays()[1].matrix;
        QCOMPARE(QList<int>(shown.begin(), shown.end()), tintora::test::presetWire(7));
        QCOMPARE(m_fake->callsOf(Kind::Write).at(0).handle, FakeDdc::FirstHandle + 1);
    }

    void identityAndBrightness()
    {
        QCOMPARE(run({"identity"}).status, 0);
        const auto& shown = m_fake->displays()[1].matrix;
        QCOMPARE(std::vector<int>(shown.begin(), shown.end()),
                 (std::vector<int>{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
        QCOMPARE(run({"brightness", "200"}).status, 0);
        // The bytes are Set VCP Feature (0x03), the brightness code (0x10) and the value as high
        // and low byte: 200 is 0x00 0xC8.
        QCOMPARE(m_fake->callsOf(Kind::Write).back().bytes,
                 (std::vector<unsigned char>{0x03, 0x10, 0x00, 0xC8}));
    }

    void matrixPrintsWithoutTouchingTheMonitor()
    {
        const Run r = run({"matrix", "1436", "1249", "677", "254"});
        QCOMPARE(r.status, 0);
        // The values sent are the printed table read down its columns, each rounded to the nearest
        // whole number. The RGain column 1029.241467, 59.283603, 37.311467 becomes 1029, 59, 37,
        // and 896.549826 at the bottom right becomes 897. Sending the table row by row would swap
        // the off-diagonal gains.
        QCOMPARE(r.out, "RGain = 1029.241467, GGain = 58.938891, BGain = 54.767136\n"
                        "RGain = 59.283603, GGain = 977.482739, BGain = 53.704224\n"
                        "RGain = 37.311467, GGain = 34.950388, BGain = 896.549826\n"
                        "Values sent (output R, G, B; inputs R, G, B each): "
                        "1029, 59, 37; 59, 977, 35; 55, 54, 897\n");
        QVERIFY(m_fake->calls().empty());

        // The same input with --write must store exactly the values printed above, and 1436.0 must
        // count as 1436.
        const Run w = run({"matrix", "1436.0", "1249", "677", "254", "--write"});
        QCOMPARE(w.status, 0);
        const auto& shown = m_fake->displays()[1].matrix;
        QCOMPARE(std::vector<int>(shown.begin(), shown.end()),
                 (std::vector<int>{1029, 59, 37, 59, 977, 35, 55, 54, 897}));
    }

    // A single failed write must be enough to make a writing command fail, so a silent retry would
    // break these rows. The sensor row fails 100 reads, far more than the four of a normal sensor
    // read, so that no later read can succeed.
    void failedTransfers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("failWrites");
        QTest::addColumn<int>("failReads");
        QTest::addRow("preset") << QStringList{"preset", "0"} << 1 << 0;
        QTest::addRow("identity") << QStringList{"identity"} << 1 << 0;
        QTest::addRow("brightness") << QStringList{"brightness", "3"} << 1 << 0;
        QTest::addRow("matrix --write")
            << QStringList{"matrix", "1", "2", "3", "4", "--write"} << 1 << 0;
        QTest::addRow("sensor") << QStringList{"sensor"} << 0 << 100;
    }
    void failedTransfers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, failWrites);
        QFETCH(int, failReads);
        m_fake->failNextWrites(failWrites);
        m_fake->failNextReads(failReads);
        const Run r = run(arguments);
        QCOMPARE(r.status, int(DdcToolFailed));
        QVERIFY2(r.err.contains("failed"), qPrintable(r.err));
    }

    // A blue reading of 0 is reported as 1, while the other values pass unchanged. L counts tenths
    // of a lux, so 254 is shown as 25.4 lux.
    void sensor()
    {
        m_fake->setSensor(1436, 1249, 0, 254);
        const Run r = run({"sensor"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, "R = 1436, G = 1249, B = 1, L = 254 (25.4 lux)\n");
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included after
// it; without that the test would not link.
TINTORA_TEST_MAIN(TestDdcTool, QCoreApplication)
#include "tst_ddcTool.moc"
