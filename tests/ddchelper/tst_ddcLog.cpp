// The DDC/CI log: its line form over a real run against the simulator, restart, rotation and
// the fall-back place.
#include <QtTest>

#include <vector>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestEnv.h"
#include "ddchelper.h"
#include "ddchelper_sim.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

const QRegularExpression LinePattern(
    R"(^T\+(\d+)\.(\d{3}) (ENUM|EDID|WRITE|READ) h=0x([0-9A-F]{8}) rc=(-?\d+) : ((?:[0-9A-F]{2}(?: [0-9A-F]{2})*)?)$)");

struct LogLine
{
    double ms = 0;
    QString kind;
    quint32 handle = 0;
    int rc = 0;
    Bytes bytes;
};

// Every line of the file; a line that does not have the fixed form fails the test.
std::vector<LogLine> readLog(const QString& path)
{
    std::vector<LogLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray content = file.readAll();
    if (!content.isEmpty() && !content.endsWith('\n'))
        qWarning("log does not end with a whole line");
    for (const QByteArray& raw : content.split('\n')) {
        if (raw.isEmpty())
            continue;
        const QRegularExpressionMatch m = LinePattern.match(QString::fromLatin1(raw));
        if (!m.hasMatch()) {
            qWarning("bad log line: %s", raw.constData());
            return {};
        }
        LogLine line;
        line.ms = m.captured(1).toDouble() + m.captured(2).toDouble() / 1000.0;
        line.kind = m.captured(3);
        line.handle = m.captured(4).toUInt(nullptr, 16);
        line.rc = m.captured(5).toInt();
        for (const QString& hex : m.captured(6).split(' ', Qt::SkipEmptyParts))
            line.bytes.push_back(static_cast<std::uint8_t>(hex.toUInt(nullptr, 16)));
        lines.push_back(line);
    }
    return lines;
}

void writeWhole(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

DDCHandle startSim(const char* displays = "Varnell TLX27")
{
    qputenv("TINTORA_DDC_BACKEND", "sim");
    qputenv("TINTORA_SIM_DISPLAYS", displays);
    qunsetenv("TINTORA_SIM_AMBIENT");
    qunsetenv("TINTORA_SIM_FAULTS");
    InitDDCHelper();
    DDCHandle handle = 0;
    EnumGetFirst(&handle);
    return handle;
}

} // namespace

class TestDdcLog : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void linesOfARealRun();
    void enableLogStartsAfresh();
    void rotatesPastTheLimit();
    void limitFromTheEnvironment_data();
    void limitFromTheEnvironment();
    void aSharedFileStaysWhole();
    void aSymbolicLinkIsNotFollowed();
    void fallsBackToTheStateFolder();
    void writeErrorsAreHarmless();
    void aLineCutShortIsTakenBack();

private:
    QTemporaryDir m_dir;
};

void TestDdcLog::cleanup()
{
    DDCHelperSetLogLimit(0);
    DeinitDDCHelper();
}

void TestDdcLog::linesOfARealRun()
{
    const QString path = m_dir.filePath("IIC_Log.txt");
    qputenv("TINTORA_DDC_BACKEND", "sim");
    qputenv("TINTORA_SIM_DISPLAYS", "Other;Varnell TLX27");
    QCOMPARE(InitDDCHelper(), int(DDC_OK));
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));

    DDCHandle handles[3] = {};
    QCOMPARE(EnumGetFirst(&handles[0]), int(DDC_OK));
    QCOMPARE(EnumGetNext(&handles[1]), int(DDC_OK));
    QVERIFY(EnumGetNext(&handles[2]) != DDC_OK);
    Bytes edid(256, 0);
    QCOMPARE(ReadEDID(handles[1], edid.data()), int(DDC_OK));
    const Bytes request{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x03};
    QCOMPARE(DDCCIWrite(handles[1], request.data(), 6), int(DDC_OK));
    QTest::qWait(20);
    Bytes reply(32, 0);
    unsigned char length = 10;
    QCOMPARE(DDCCIRead(handles[1], reply.data(), &length), int(DDC_OK));
    reply.resize(length);
    length = 10;
    Bytes empty(32, 0);
    const int failedRead = DDCCIRead(handles[1], empty.data(), &length);
    QVERIFY(failedRead != DDC_OK);

    const std::vector<LogLine> lines = readLog(path);
    QCOMPARE(lines.size(), std::size_t(6));
    QStringList kinds;
    for (const LogLine& line : lines)
        kinds << line.kind;
    QCOMPARE(kinds, (QStringList{"ENUM", "ENUM", "EDID", "WRITE", "READ", "READ"}));
    QCOMPARE(lines[0].handle, handles[0]);
    QCOMPARE(lines[1].handle, handles[1]);
    QVERIFY(lines[0].bytes.empty());
    QCOMPARE(lines[2].handle, handles[1]);
    QCOMPARE(lines[2].bytes, edid);
    QCOMPARE(lines[3].bytes, request);
    QCOMPARE(lines[3].rc, 0);
    QCOMPARE(lines[4].bytes, reply);
    QCOMPARE(lines[5].rc, failedRead);
    QVERIFY(lines[5].bytes.empty());
    for (std::size_t i = 1; i < lines.size(); ++i)
        QVERIFY(lines[i].ms >= lines[i - 1].ms);
    QVERIFY(lines[4].ms - lines[3].ms >= 19.0); // milliseconds, not seconds or ticks
    QVERIFY(lines[5].ms < 5000.0);
}

void TestDdcLog::enableLogStartsAfresh()
{
    const QString path = m_dir.filePath("restart.txt");
    const DDCHandle h = startSim();
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));
    for (int i = 0; i < 5; ++i)
        DDCCIWrite(h, set.data(), 4);
    QTest::qWait(300);
    DDCCIWrite(h, set.data(), 4);
    std::vector<LogLine> lines = readLog(path);
    QCOMPARE(lines.size(), std::size_t(6));
    QVERIFY(lines.back().ms >= 290.0);

    // The log shows the sensor's readings: 0600, a fresh file and one left 0644 alike.
    const auto modeOf = [&] {
        struct stat st = {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
    };
    QCOMPARE(modeOf(), mode_t(0600));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));
    DDCCIWrite(h, set.data(), 4);
    lines = readLog(path);
    QCOMPARE(lines.size(), std::size_t(1));
    QVERIFY(lines[0].ms < 250.0);
    QCOMPARE(modeOf(), mode_t(0600));

    // Off: nothing more is written.
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 0), int(DDC_OK));
    DDCCIWrite(h, set.data(), 4);
    QCOMPARE(readLog(path).size(), std::size_t(1));
}

void TestDdcLog::rotatesPastTheLimit()
{
    const QString path = m_dir.filePath("IIC_Log.txt");
    const QString old = m_dir.filePath("IIC_Log.old.txt");
    QFile::remove(old);
    const DDCHandle h = startSim();
    constexpr unsigned long Limit = 4096;
    QCOMPARE(DDCHelperSetLogLimit(Limit), int(DDC_OK));
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));

    // About 60 bytes a line: 100 lines fill the first file and part of the second.
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    for (int i = 0; i < 100; ++i)
        QCOMPARE(DDCCIWrite(h, set.data(), 4), int(DDC_OK));

    QVERIFY(QFile::exists(old));
    QVERIFY(QFileInfo(path).size() <= qint64(Limit));
    QVERIFY(QFileInfo(old).size() <= qint64(Limit));
    QVERIFY(QFileInfo(old).size() > qint64(Limit) - 100);
    const std::vector<LogLine> before = readLog(old);
    const std::vector<LogLine> after = readLog(path);
    QVERIFY(!before.empty() && !after.empty());
    QCOMPARE(before.size() + after.size(), std::size_t(100));
    QVERIFY(after.front().ms >= before.back().ms); // one clock across the move

    // An EDID line is far longer than the others and still lands whole.
    Bytes edid(256, 0);
    for (int i = 0; i < 40; ++i)
        QCOMPARE(ReadEDID(h, edid.data()), int(DDC_OK));
    QVERIFY(QFileInfo(path).size() <= qint64(Limit));
    QVERIFY(!readLog(path).empty());
    QVERIFY(!readLog(old).empty());
}

void TestDdcLog::limitFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("taken");
    QTest::addRow("4096") << QByteArray("4096") << true;
    QTest::addRow("minus sign") << QByteArray("-4096") << false;
    QTest::addRow("plus sign") << QByteArray("+4096") << false;
    QTest::addRow("below 1024") << QByteArray("1023") << false;
    QTest::addRow("trailing text") << QByteArray("4096x") << false;
    QTest::addRow("leading space") << QByteArray(" 4096") << false;
    QTest::addRow("empty") << QByteArray("") << false;
    QTest::addRow("overflow") << QByteArray("184467440737095516160") << false;
    // Past 1 GiB a log has no useful bound: the largest value a size holds means none at all.
    QTest::addRow("above 1 GiB") << QByteArray("1073741825") << false;
    QTest::addRow("largest size") << QByteArray("18446744073709551615") << false;
}

void TestDdcLog::limitFromTheEnvironment()
{
    // A value that is not a plain number of bytes from 1024 on keeps the 4 MiB bound: a minus
    // sign must not wrap around to no bound at all.
    QFETCH(QByteArray, value);
    QFETCH(bool, taken);
    const QString path = m_dir.filePath("limit.txt");
    const QString old = m_dir.filePath("limit.old.txt");
    QFile::remove(old);
    const DDCHandle h = startSim();
    qputenv("TINTORA_DDC_LOG_LIMIT", value);
    // What the library says on standard error, caught in a file.
    const QString said = m_dir.filePath("limit-stderr.txt");
    const int saved = ::dup(STDERR_FILENO);
    const int caught =
        ::open(QFile::encodeName(said).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(saved >= 0 && caught >= 0);
    ::dup2(caught, STDERR_FILENO);
    const int result = EnableLog(path.toLocal8Bit().constData(), 1);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(caught);
    qunsetenv("TINTORA_DDC_LOG_LIMIT");
    QCOMPARE(result, int(DDC_OK));
    QFile saidFile(said);
    QVERIFY(saidFile.open(QIODevice::ReadOnly));
    const QByteArray message = "ddchelper: TINTORA_DDC_LOG_LIMIT must be a whole number of bytes "
                               "from 1024 to 1073741824 (1 GiB); the log keeps its bound of "
                               "4 MiB.\n";
    QCOMPARE(saidFile.readAll(), taken ? QByteArray() : message);
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    for (int i = 0; i < 100; ++i) // about 6000 bytes
        QCOMPARE(DDCCIWrite(h, set.data(), 4), int(DDC_OK));
    QCOMPARE(QFile::exists(old), taken);
    QCOMPARE(QFileInfo(path).size() <= 4096, taken);
}

void TestDdcLog::aSharedFileStaysWhole()
{
    // tintora-ddc starts the same log afresh while the program writes to it: the program's next
    // lines go to the new end, not to its old offset behind a run of NUL bytes.
    const QString path = m_dir.filePath("shared.txt");
    const DDCHandle h = startSim();
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    for (int i = 0; i < 20; ++i)
        DDCCIWrite(h, set.data(), 4);
    {
        QFile other(path);
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        other.write("T+0.000 ENUM h=0x00000001 rc=0 : \n");
    }
    const Bytes brightness{0x03, 0x10, 0x00, 0x40};
    DDCCIWrite(h, brightness.data(), 4);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY2(!content.contains('\0'), content.left(80).toHex().constData());
    const std::vector<LogLine> lines = readLog(path);
    QCOMPARE(lines.size(), std::size_t(2));
    QCOMPARE(lines[0].kind, QString("ENUM"));
    QCOMPARE(lines[1].bytes, brightness);
}

void TestDdcLog::aSymbolicLinkIsNotFollowed()
{
    // A link at the log's place (to a file of the user's, say) is not written through: the log
    // goes to the state folder and the link's target keeps its content.
    const QString target = m_dir.filePath("precious.txt");
    const QString link = m_dir.filePath("linked-log.txt");
    writeWhole(target, "keep me\n");
    QVERIFY(QFile::link(target, link));
    const DDCHandle h = startSim();
    QCOMPARE(EnableLog(link.toLocal8Bit().constData(), 1), int(DDC_OK));
    const QString expected = qEnvironmentVariable("XDG_STATE_HOME") + "/tintora/IIC_Log.txt";
    QCOMPARE(QString::fromLocal8Bit(DDCHelperLogPath()), expected);
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    DDCCIWrite(h, set.data(), 4);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
}

void TestDdcLog::fallsBackToTheStateFolder()
{
    const QString expected = qEnvironmentVariable("XDG_STATE_HOME") + "/tintora/IIC_Log.txt";
    QFile::remove(expected);
    QDir(qEnvironmentVariable("XDG_STATE_HOME") + "/tintora").removeRecursively();
    const DDCHandle h = startSim();
    // Under umask 002 (users with private groups) the folder is made 0700 all the same: a
    // group-writable one would be refused later as a private place.
    const mode_t umask = ::umask(002);
    const int enabled = EnableLog("/nonexistent-folder/IIC_Log.txt", 1);
    ::umask(umask);
    QCOMPARE(enabled, int(DDC_OK));
    QCOMPARE(QString::fromLocal8Bit(DDCHelperLogPath()), expected);
    struct stat folder = {};
    QCOMPARE(
        ::stat(QFile::encodeName(qEnvironmentVariable("XDG_STATE_HOME") + "/tintora").constData(),
               &folder),
        0);
    QCOMPARE(folder.st_mode & 0777, mode_t(0700));
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    DDCCIWrite(h, set.data(), 4);
    const std::vector<LogLine> lines = readLog(expected);
    QCOMPARE(lines.size(), std::size_t(1));
    QCOMPARE(lines[0].bytes, set);

    // Neither a folder nor a pipe (with or without a reader) is taken as the log file.
    QCOMPARE(EnableLog(m_dir.path().toLocal8Bit().constData(), 1), int(DDC_OK));
    QCOMPARE(QString::fromLocal8Bit(DDCHelperLogPath()), expected);
    const QByteArray fifo = m_dir.filePath("pipe").toLocal8Bit();
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    QCOMPARE(EnableLog(fifo.constData(), 1), int(DDC_OK));
    QCOMPARE(QString::fromLocal8Bit(DDCHelperLogPath()), expected);
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QCOMPARE(EnableLog(fifo.constData(), 1), int(DDC_OK));
    QCOMPARE(QString::fromLocal8Bit(DDCHelperLogPath()), expected);
    ::close(reader);
}

void TestDdcLog::writeErrorsAreHarmless()
{
    // Every write to /dev/full fails as on a full disk: the calls go on working.
    const DDCHandle h = startSim();
    QCOMPARE(EnableLog("/dev/full", 1), int(DDC_OK));
    const Bytes request{0x01, 0xFE, 0x0C, 0x00, 0x02, 0x00};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(DDCCIWrite(h, request.data(), 6), int(DDC_OK));
        Bytes reply(16, 0);
        unsigned char length = 16;
        QCOMPARE(DDCCIRead(h, reply.data(), &length), int(DDC_OK));
        QCOMPARE(length, 10);
    }
}

void TestDdcLog::aLineCutShortIsTakenBack()
{
    // A file size limit cuts a write short the way a disk that fills up does: the piece of the
    // line that made it must not stay, or the next line would start in its middle.
    const QString path = m_dir.filePath("IIC_Log.txt");
    const DDCHandle h = startSim();
    QCOMPARE(EnableLog(path.toLocal8Bit().constData(), 1), int(DDC_OK));
    const Bytes set{0x03, 0x10, 0x00, 0x20};
    QCOMPARE(DDCCIWrite(h, set.data(), 4), int(DDC_OK));
    const qint64 oneLine = QFileInfo(path).size();
    QVERIFY(oneLine > 40);

    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(oneLine + 20);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    for (int i = 0; i < 3; ++i)
        DDCCIWrite(h, set.data(), 4);
    const qint64 whileFull = QFileInfo(path).size();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(whileFull, oneLine);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(DDCCIWrite(h, set.data(), 4), int(DDC_OK));
    const std::vector<LogLine> lines = readLog(path);
    QCOMPARE(lines.size(), std::size_t(3));
    for (const LogLine& line : lines)
        QCOMPARE(line.bytes, set);
}

TINTORA_TEST_MAIN(TestDdcLog, QCoreApplication)
#include "tst_ddcLog.moc"
