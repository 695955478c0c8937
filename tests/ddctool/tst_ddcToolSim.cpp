// tintora-ddc as users run it: a copy of the program folder against the simulated monitor,
// checked through its output and the DDC/CI log it leaves beside it.
#include "PresetWire.h"
#include "TestEnv.h"

#include <QtTest>

#include <optional>

namespace {

// One transfer or query from the log, split into fields: the time in milliseconds, the kind of
// call, its result code and the bytes that went over the wire.
struct LogLine
{
    double ms;
    QString kind;
    int result;
    QList<int> bytes;
};

// Turns one log line into a LogLine, or nothing if it departs from the expected form at any point.
// For example, "T+12.345 WRITE h=0x00000101 rc=0 : 03 10 00 C8" gives 12.345, WRITE, 0 and the
// bytes 3, 16, 0, 200. The handle is checked for its form but not kept.
std::optional<LogLine> parseLogLine(const QString& line)
{
    static const QRegularExpression form(
        R"(^T\+(\d+\.\d{3}) (ENUM|EDID|WRITE|READ) h=0x[0-9A-F]{8} rc=(-?\d+) :((?: [0-9A-F]{2})*)\s*$)");
    const auto m = form.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    LogLine l{m.captured(1).toDouble(), m.captured(2), m.captured(3).toInt(), {}};
    for (const QString& b : m.captured(4).split(' ', Qt::SkipEmptyParts))
        l.bytes << b.toInt(nullptr, 16);
    return l;
}

} // namespace

// The tests share one copied program folder and one base environment, both prepared by
// initTestCase(). A test calls run() and then log(), in that order, because the log on disk is
// that of the latest run.
class TestDdcToolSim : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;

    struct Result
    {
        int status;
        QString out, err;
    };

    // Runs the copied program to its end. The status -1 covers a run that did not finish within 60
    // seconds and one that crashed, where exitCode() has no meaning, so neither can pass for the
    // tool's own 0, 1 or 2.
    Result run(const QStringList& arguments, const QProcessEnvironment& env)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(m_dir.filePath("tintora-ddc"), arguments);
        if (!p.waitForFinished(60000))
            return {-1, {}, "did not finish"};
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Reads the log of the last run. One unexpected line discards the whole list, so a test that
    // counts entries fails instead of working with part of the log; a log that cannot be opened
    // gives an empty list too.
    QList<LogLine> log()
    {
        QFile f(m_dir.filePath("IIC_Log.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<LogLine> lines;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            // Splitting at newlines leaves an empty piece after the final one.
            if (raw.trimmed().isEmpty())
                continue;
            const auto l = parseLogLine(QString::fromLatin1(raw));
            if (!l) {
                qWarning() << "unexpected log line" << raw;
                return {};
            }
            lines << *l;
        }
        return lines;
    }

private slots:
    void initTestCase()
    {
        const QString bin = qEnvironmentVariable("TINTORA_PROGRAM_DIR");
        QVERIFY2(!bin.isEmpty(), "TINTORA_PROGRAM_DIR is not set");
        // A copy of the program folder must run as it is ($ORIGIN run path), its log beside it.
        for (const char* name : {"tintora-ddc", "libddchelper.so", "Language.ini"})
            QVERIFY2(QFile::copy(bin + "/" + name, m_dir.filePath(name)), name);
        QFile::setPermissions(m_dir.filePath("tintora-ddc"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        // With LD_LIBRARY_PATH gone, the loader cannot pick up another libddchelper.so through it.
        // The simulator's variables are cleared as well, so that settings in the caller's shell
        // cannot change the results; tests add them to their own copy of m_env.
        m_env.remove("LD_LIBRARY_PATH");
        m_env.remove("TINTORA_PROGRAM_DIR");
        m_env.remove("TINTORA_SIM_FAULTS");
        m_env.remove("TINTORA_SIM_AMBIENT");
        m_env.insert("TINTORA_DDC_BACKEND", "sim");
        m_env.insert("TINTORA_SIM_DISPLAYS", "Other Monitor;Varnell TLX27");
    }

    void detect()
    {
        const Result r = run({"detect"}, m_env);
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[1].startsWith("  0  "));
        QVERIFY(lines[1].contains("name \"Other Monitor\""));
        QVERIFY(lines[2].startsWith("* 1  "));
        QVERIFY(lines[2].contains("name \"Varnell TLX27\""));
        QCOMPARE(lines[3], "Selected display: 1");
    }

    // Takes its rows from the shared PresetWires table, so a preset added there is tested here
    // without further changes.
    void presets_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<int>>("sent");
        for (const tintora::test::PresetWireRow& row : tintora::test::PresetWires)
            QTest::addRow("%d", row.code) << row.code << tintora::test::presetWire(row.code);
    }
    void presets()
    {
        QFETCH(int, code);
        QFETCH(QList<int>, sent);
        const Result r = run({"preset", QString::number(code)}, m_env);
        QCOMPARE(r.status, 0);
        QList<LogLine> writes;
        for (const LogLine& l : log())
            if (l.kind == "WRITE")
                writes << l;
        QCOMPARE(writes.size(), 1); // the log starts afresh with every run
        const QList<int>& b = writes[0].bytes;
        // 5 leading bytes and 9 values of 2 bytes each make 23.
        QCOMPARE(b.size(), 23);
        QCOMPARE(b.mid(0, 5), (QList<int>{0x03, 0xFE, 0x08, 0x00, 0x05}));
        QList<int> values;
        // Each value is sent high byte first, starting at index 5: the bytes 04 00 give 4 * 256 +
        // 0 = 1024.
        for (int i = 0; i < 9; ++i)
            values << b[5 + 2 * i] * 256 + b[6 + 2 * i];
        QCOMPARE(values, sent);
        QCOMPARE(writes[0].result, 0);
    }

    // The sensor read's transfers keep the monitor's gaps: 40 ms from request to reply, 80 ms
    // after each reply.
    void sensorAndPauses()
    {
        QTemporaryFile ambient;
        QVERIFY(ambient.open());
        ambient.write("1436 1249 0 254\n");
        // The program reads this file from another process, so the buffered text must be on disk
        // before it starts.
        ambient.flush();
        QProcessEnvironment env = m_env;
        env.insert("TINTORA_SIM_AMBIENT", ambient.fileName());
        const Result r = run({"sensor"}, env);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, "R = 1436, G = 1249, B = 1, L = 254 (25.4 lux)\n");
        QList<LogLine> transfers;
        for (const LogLine& l : log())
            if (l.kind == "WRITE" || l.kind == "READ")
                transfers << l;
        // A sensor read is four requests with one reply each, so even positions are writes and odd
        // ones reads.
        QCOMPARE(transfers.size(), 8);
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(transfers[i].kind, i % 2 ? "READ" : "WRITE");
            if (i > 0) {
                const double gap = transfers[i].ms - transfers[i - 1].ms;
                // A gap that ends in a read is the wait for the reply, and one that ends in a
                // write is the pause after the previous reply. Half a millisecond of tolerance
                // makes the limits 39.5 and 79.5 ms; longer gaps are accepted.
                QVERIFY2(gap >= (i % 2 ? 40 : 80) - 0.5, qPrintable(QString::number(gap)));
            }
        }
    }

    // Status 1 stands for a command that could not be carried out, 2 for a command line that was
    // refused. The fault rows make every transfer of one kind fail, so retries cannot hide the
    // failure.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("displays");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<int>("status");
        QTest::addRow("no supported display") << QStringList{"preset", "6"} << "Other Monitor"
                                              << "" << 1;
        QTest::addRow("every write fails") << QStringList{"identity"} << "Varnell TLX27"
                                           << "write=1,seed=1" << 1;
        QTest::addRow("every read fails") << QStringList{"sensor"} << "Varnell TLX27"
                                          << "read=1,seed=1" << 1;
        QTest::addRow("bad argument") << QStringList{"brightness", "999"} << "Varnell TLX27"
                                      << "" << 2;
    }
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, displays);
        QFETCH(QString, faults);
        QFETCH(int, status);
        QProcessEnvironment env = m_env;
        env.insert("TINTORA_SIM_DISPLAYS", displays);
        // An empty column leaves the variable unset, as initTestCase() prepared it, instead of
        // passing an empty value.
        if (!faults.isEmpty())
            env.insert("TINTORA_SIM_FAULTS", faults);
        const Result r = run(arguments, env);
        QCOMPARE(r.status, status);
        QVERIFY(r.err.startsWith("tintora-ddc: "));
    }
};

TINTORA_TEST_MAIN(TestDdcToolSim, QCoreApplication)
#include "tst_ddcToolSim.moc"
