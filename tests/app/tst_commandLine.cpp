// The command line as the program reads it before Qt starts: what ends the program at once (help,
// version, bad arguments) with what it prints, and what goes on with a command for the running
// copy and Qt's own options left for Qt.
#include <QTemporaryFile>
#include <QtTest>

#include "Arguments.h"
#include "CommandLine.h"
#include "TintoraCommands.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

using tintora::bus::Command;
using tintora::test::Arguments;

namespace {

// What a stream (stdout or stderr) receives while it is caught, from its file descriptor on.
class Caught
{
public:
    Caught(std::FILE* stream) : m_stream(stream), m_fd(fileno(stream))
    {
        QVERIFY(m_file.open());
        std::fflush(m_stream);
        m_saved = dup(m_fd);
        QVERIFY(m_saved >= 0);
        QVERIFY(dup2(m_file.handle(), m_fd) >= 0);
    }
    ~Caught() { release(); }
    QByteArray text()
    {
        release();
        m_file.seek(0);
        return m_file.readAll();
    }

private:
    void release()
    {
        if (m_saved < 0)
            return;
        std::fflush(m_stream);
        dup2(m_saved, m_fd);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    std::FILE* m_stream;
    int m_fd;
    int m_saved = -1;
};

const QByteArray usage = "Usage: tintora [--help | --version | Qt options]\n";

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
};

void TestCommandLine::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: the program goes on
    QTest::addColumn<int>("kind");   // the command for the running copy, when it goes on
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const int on = -1;
    const QByteArray none;
    const auto unknown = [](const char* arg) {
        return QByteArray("tintora: unknown argument '") + arg + "'\n";
    };
    QTest::addRow("nothing") << QStringList() << on << int(Command::None) << none << none;
    QTest::addRow("--help") << QStringList{"--help"} << 0 << int(Command::None) << usage << none;
    QTest::addRow("-h after a command")
        << QStringList{"--mode", "auto", "-h"} << 0 << int(Command::None) << usage << none;
    QTest::addRow("--version") << QStringList{"--version"} << 0 << int(Command::None)
                               << QByteArray("tintora " TINTORA_VERSION "\n") << none;
    QTest::addRow("-V wins over a bad argument")
        << QStringList{"--bogus", "-V"} << 0 << int(Command::None)
        << QByteArray("tintora " TINTORA_VERSION "\n") << none;
    QTest::addRow("a command") << QStringList{"--preset", "D50-64"} << on << int(Command::Preset)
                               << none << none;
    QTest::addRow("a command among Qt options")
        << QStringList{"-platform", "offscreen", "--show", "-style=fusion", "-reverse"} << on
        << int(Command::Show) << none << none;
    QTest::addRow("Qt options with two dashes")
        << QStringList{"--session", "x", "--qwindowtitle=T", "--nograb"} << on
        << int(Command::None) << none << none;
    QTest::addRow("bad command value")
        << QStringList{"--mode", "sometimes"} << 2 << int(Command::None) << none
        << QByteArray("tintora: ");
    QTest::addRow("unknown option") << QStringList{"--bogus"} << 2 << int(Command::None) << none
                                    << unknown("--bogus");
    QTest::addRow("a plain word") << QStringList{"file.txt"} << 2 << int(Command::None) << none
                                  << unknown("file.txt");
    QTest::addRow("a lone dash") << QStringList{"-"} << 2 << int(Command::None) << none
                                 << unknown("-");
    QTest::addRow("Qt option without its value")
        << QStringList{"-style", "fusion", "-platform"} << 2 << int(Command::None) << none
        << unknown("-platform");
    QTest::addRow("Qt flag given a value") << QStringList{"-reverse=yes"} << 2
                                           << int(Command::None) << none << unknown("-reverse=yes");
    QTest::addRow("prefix of a Qt option") << QStringList{"-plat", "xcb"} << 2
                                           << int(Command::None) << none << unknown("-plat");
}

void TestCommandLine::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(int, kind);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    Arguments args(arguments);
    Command command;
    std::optional<int> ended;
    QByteArray printed;
    QByteArray complained;
    {
        Caught caughtOut(stdout);
        Caught caughtErr(stderr);
        ended = tintora::app::readCommandLine(args.argc, args.pointers.data(), &command);
        printed = caughtOut.text();
        complained = caughtErr.text();
    }
    QCOMPARE(ended.value_or(-1), status);
    if (!ended)
        QCOMPARE(int(command.kind), kind);
    // Help and version print on standard output and nothing else; a bad argument prints its
    // reason and then the usage on standard error, and nothing on standard output.
    QVERIFY2(out.isEmpty() ? printed.isEmpty() : printed.startsWith(out), printed.constData());
    if (err.isEmpty()) {
        QVERIFY2(complained.isEmpty(), complained.constData());
    } else {
        QVERIFY2(complained.startsWith(err), complained.constData());
        QVERIFY2(complained.contains(usage), complained.constData());
    }
    if (status == 0 && out == usage)
        QVERIFY(printed.contains("Exit status: 0 success"));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandLine.moc"
