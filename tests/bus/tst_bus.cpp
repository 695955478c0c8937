// The words of the D-Bus interface and the command line: modes, presets, the commands taken out of
// the arguments, the choice a start takes over, and how the status is printed.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

#include "Arguments.h"
#include "ModeWord.h"
#include "TintoraBus.h"
#include "TintoraCommands.h"

#include <vector>

using tintora::bus::Command;

class TestBus : public QObject
{
    Q_OBJECT

private slots:
    void presetNames_data();
    void presetNames();
    void badPresetsAreRefused_data();
    void badPresetsAreRefused();
    void modeNames();
    void commands_data();
    void commands();
    void badCommands_data();
    void badCommands();
    void startChoice();
    void statusLines();
    void statusJson();
    void statusLastWrite();
};

void TestBus::presetNames_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addRow("1 lux, A") << 0 << "A-1";
    QTest::addRow("1 lux, D50") << 1 << "D50-1";
    QTest::addRow("1 lux, D65") << 2 << "D65-1";
    QTest::addRow("64 lux, A") << 5 << "A-64";
    QTest::addRow("64 lux, D50") << 6 << "D50-64";
    QTest::addRow("64 lux, D65") << 7 << "D65-64";
    QTest::addRow("350 lux, A") << 10 << "A-350";
    QTest::addRow("350 lux, D50") << 11 << "D50-350";
    QTest::addRow("350 lux, D65") << 12 << "D65-350";
}

void TestBus::presetNames()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QCOMPARE(tintora::bus::presetName(code), name);
    QCOMPARE(tintora::bus::presetFromName(name), std::optional<int>(code));
    QCOMPARE(tintora::bus::presetFromName(name.toLower()), std::optional<int>(code));
    QCOMPARE(tintora::bus::presetFromName(QString::number(code)), std::optional<int>(code));
    QVERIFY(tintora::bus::acceptedPresets().contains(name));
}

void TestBus::badPresetsAreRefused_data()
{
    QTest::addColumn<QString>("text");
    for (const char* text : {"3", "4", "8", "9", "13", "15", "-1", "012", "+5", " 5", "5 ", "D65",
                             "D65-351", "D65-350 ", "D65_350", "65-350", "D75-350", "", "A-1-1"})
        QTest::addRow("'%s'", text) << QString::fromLatin1(text);
}

void TestBus::badPresetsAreRefused()
{
    QFETCH(QString, text);
    QCOMPARE(tintora::bus::presetFromName(text), std::nullopt);
}

void TestBus::modeNames()
{
    const QString names[3] = {"auto", "manual", "disable"};
    for (int mode = 0; mode < 3; ++mode) {
        QCOMPARE(tintora::bus::modeName(mode), names[mode]);
        QCOMPARE(tintora::bus::modeFromName(names[mode]), std::optional<int>(mode));
        QCOMPARE(tintora::bus::modeFromName(names[mode].toUpper()), std::optional<int>(mode));
    }
    // The mode bits hold 4 bits; the values above 2 name no mode.
    QCOMPARE(tintora::bus::modeName(3), QString());
    QCOMPARE(tintora::bus::modeName(15), QString());
    for (const char* bad : {"", "0", "1", "automatic", "off", "disabled", " auto"})
        QCOMPARE(tintora::bus::modeFromName(QString::fromLatin1(bad)), std::nullopt);
}

using tintora::test::Arguments;

void TestBus::commands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QStringList>("rest"); // what is left for Qt

    QTest::addRow("nothing") << QStringList() << int(Command::None) << 0 << false << QStringList();
    QTest::addRow("Qt options only") << QStringList{"-platform", "offscreen"} << int(Command::None)
                                     << 0 << false << QStringList{"-platform", "offscreen"};
    QTest::addRow("--mode auto") << QStringList{"--mode", "auto"} << int(Command::Mode) << 0
                                 << false << QStringList();
    QTest::addRow("--mode=disable")
        << QStringList{"--mode=disable"} << int(Command::Mode) << 2 << false << QStringList();
    QTest::addRow("--mode MANUAL")
        << QStringList{"--mode", "MANUAL"} << int(Command::Mode) << 1 << false << QStringList();
    QTest::addRow("--preset D65-350") << QStringList{"--preset", "D65-350"} << int(Command::Preset)
                                      << 12 << false << QStringList();
    QTest::addRow("--preset=6") << QStringList{"--preset=6"} << int(Command::Preset) << 6 << false
                                << QStringList();
    QTest::addRow("--show") << QStringList{"--show"} << int(Command::Show) << 0 << false
                            << QStringList();
    QTest::addRow("--quit") << QStringList{"--quit"} << int(Command::Quit) << 0 << false
                            << QStringList();
    QTest::addRow("--status") << QStringList{"--status"} << int(Command::Status) << 0 << false
                              << QStringList();
    QTest::addRow("--json --status")
        << QStringList{"--json", "--status"} << int(Command::Status) << 0 << true << QStringList();
    QTest::addRow("with Qt options")
        << QStringList{"-style", "fusion", "--mode", "auto", "-platform", "xcb"}
        << int(Command::Mode) << 0 << false << QStringList{"-style", "fusion", "-platform", "xcb"};
    // Left for the check of unknown arguments, which refuses them.
    QTest::addRow("--modes is no command") << QStringList{"--modes", "auto"} << int(Command::None)
                                           << 0 << false << QStringList{"--modes", "auto"};
}

void TestBus::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, kind);
    QFETCH(int, value);
    QFETCH(bool, json);
    QFETCH(QStringList, rest);
    Arguments args(arguments);
    Command command;
    QString error;
    QVERIFY2(tintora::bus::takeCommand(args.argc, args.pointers.data(), &command, &error),
             qPrintable(error));
    QCOMPARE(int(command.kind), kind);
    QCOMPARE(command.value, value);
    QCOMPARE(command.json, json);
    QCOMPARE(args.rest(), rest);
    QCOMPARE(args.pointers[std::size_t(args.argc)], nullptr);
}

void TestBus::badCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message"); // a part of it

    QTest::addRow("unknown mode")
        << QStringList{"--mode", "sideways"}
        << "unknown mode 'sideways' (the modes are auto, manual, disable)";
    QTest::addRow("mode missing") << QStringList{"--mode"} << "--mode needs a mode";
    QTest::addRow("empty mode") << QStringList{"--mode="} << "--mode needs a mode";
    QTest::addRow("unknown preset")
        << QStringList{"--preset", "D65-351"} << "unknown preset 'D65-351' (the presets are A-1";
    QTest::addRow("code between presets") << QStringList{"--preset", "9"} << "unknown preset '9'";
    QTest::addRow("preset missing") << QStringList{"--preset"} << "--preset needs a preset";
    QTest::addRow("two commands") << QStringList{"--show", "--quit"} << "one command at a time";
    QTest::addRow("two modes") << QStringList{"--mode", "auto", "--mode", "disable"}
                               << "one command at a time";
    QTest::addRow("--json alone") << QStringList{"--json"} << "--json goes with --status only";
    QTest::addRow("--json with --mode")
        << QStringList{"--mode", "auto", "--json"} << "--json goes with --status only";
    // A value that could rewrite the terminal is shown defused and bounded.
    QTest::addRow("control characters")
        << QStringList{"--mode", "a\x1b]0;x\x07"} << "unknown mode 'a?]0;x?'";
    QTest::addRow("long value") << QStringList{"--preset", QString(500, QLatin1Char('x'))}
                                << "unknown preset '" + QString(64, QLatin1Char('x')) + "'";
}

void TestBus::badCommands()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    Arguments args(arguments);
    Command command;
    QString error;
    QVERIFY(!tintora::bus::takeCommand(args.argc, args.pointers.data(), &command, &error));
    QVERIFY2(error.contains(message), qPrintable(error));
}

void TestBus::startChoice()
{
    namespace modeword = tintora::modeword;
    // Nothing chosen: the saved word stands.
    QCOMPARE(tintora::bus::takeStartChoice(modeword::manual(6)), std::nullopt);

    // A mode keeps the saved preset, as the radio group does.
    tintora::bus::setStartChoice({modeword::Auto, std::nullopt});
    QCOMPARE(tintora::bus::takeStartChoice(modeword::manual(6)), std::optional<std::int32_t>(96));
    // Taken once.
    QCOMPARE(tintora::bus::takeStartChoice(modeword::manual(6)), std::nullopt);

    tintora::bus::setStartChoice({modeword::Disable, std::nullopt});
    QCOMPARE(tintora::bus::takeStartChoice(modeword::manual(12)), std::optional<std::int32_t>(194));

    // A preset is manual mode with it, whatever was saved.
    tintora::bus::setStartChoice({std::nullopt, 10});
    QCOMPARE(tintora::bus::takeStartChoice(modeword::Disable), std::optional<std::int32_t>(161));
}

namespace {

tintora::bus::Status twoDisplays()
{
    tintora::bus::Status status;
    status.mode = "auto";
    status.preset = "D50-64";
    status.linked = false;
    const QDateTime written(QDate(2026, 12, 16), QTime(9, 30, 5), QTimeZone(3600));
    status.displays << tintora::bus::displayEntry(
                           1, "Varnell TLX27", "A1B2", "", true,
                           std::array<std::int32_t, 4>{1000, 1000, 1000, 3500},
                           std::array<std::uint16_t, 9>{1024, 0, 0, 0, 1024, 0, 0, 0, 1024},
                           written)
                    << tintora::bus::displayEntry(2, "Varnell TLX24", "C3", "DP-2", false,
                                                  std::nullopt, std::nullopt, QDateTime());
    return status;
}

} // namespace

void TestBus::statusLines()
{
    const QStringList lines = tintora::bus::statusText(twoDisplays()).split('\n');
    QCOMPARE(lines.size(), 3); // two lines and the end of the last
    QVERIFY2(lines[0].startsWith("Display 1: Varnell TLX27, serial A1B2, mode auto, preset "
                                 "D50-64, 350.0 lx, "),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].endsWith(", answering, matrix written 2026-12-16T09:30:05+01:00"),
             qPrintable(lines[0]));
    QCOMPARE(lines[1], "Display 2: Varnell TLX24, serial C3, on DP-2, mode auto, preset D50-64, "
                       "no reading yet, not answering, no matrix written yet");
    QCOMPARE(lines[2], QString());

    tintora::bus::Status none;
    none.mode = "disable";
    QCOMPARE(tintora::bus::statusText(none), "No corrected display: mode disable, preset none\n");
}

void TestBus::statusJson()
{
    const QByteArray text = tintora::bus::statusJson(twoDisplays());
    QVERIFY(text.endsWith('\n'));
    QCOMPARE(text.count('\n'), 1); // one line, for scripts that read lines
    QJsonParseError error;
    const QJsonObject all = QJsonDocument::fromJson(text, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(all.value("mode").toString(), "auto");
    QCOMPARE(all.value("preset").toString(), "D50-64");
    QCOMPARE(all.value("linked").toBool(true), false);
    const QJsonArray displays = all.value("displays").toArray();
    QCOMPARE(displays.size(), 2);
    const QJsonObject first = displays[0].toObject();
    QCOMPARE(first.value("index").toInt(), 1);
    QCOMPARE(first.value("serial").toString(), "A1B2");
    QCOMPARE(first.value("answering").toBool(), true);
    QCOMPARE(first.value("sensor").toArray(), (QJsonArray{1000, 1000, 1000, 3500}));
    QCOMPARE(first.value("lux").toDouble(), 350.0);
    QCOMPARE(first.value("matrix").toArray(), (QJsonArray{1024, 0, 0, 0, 1024, 0, 0, 0, 1024}));
    QCOMPARE(first.value("matrixWritten").toString(), "2026-12-16T09:30:05+01:00");
    const QJsonObject second = displays[1].toObject();
    QCOMPARE(second.value("connector").toString(), "DP-2");
    QCOMPARE(second.value("answering").toBool(true), false);
    QCOMPARE(second.value("sensor").toArray(), QJsonArray());
    QCOMPARE(second.value("cct").toDouble(-1), 0.0);
    QCOMPARE(second.value("matrix").toArray(), QJsonArray());
    QVERIFY(second.value("matrixWritten").isNull());
}


// The last write's reason and the day's count: their own clauses of the line, and JSON keys.
void TestBus::statusLastWrite()
{
    tintora::bus::Status status;
    status.mode = "auto";
    const QDateTime written(QDate(2026, 12, 16), QTime(10, 42, 5));
    const std::int32_t from[4] = {1000, 1000, 1000, 3500};
    const std::int32_t to[4] = {1429, 1001, 569, 4120};
    QVariantMap entry = tintora::bus::displayEntry(0, "Varnell TLX27", "A1B2", "", true,
                                                   std::nullopt, std::nullopt, written);
    tintora::bus::addLastWrite(entry, written, tintora::core::WriteReason::light(from, to), 12);
    QVariantMap unwritten = tintora::bus::displayEntry(1, "Varnell TLX24", "C3", "", true,
                                                       std::nullopt, std::nullopt, QDateTime());
    tintora::bus::addLastWrite(unwritten, QDateTime(), std::nullopt, 0);
    status.displays << entry << unwritten;

    const QStringList lines = tintora::bus::statusText(status).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].endsWith("; last written 10:42: light changed 18 % (350 → 412 lx, 6504 → "
                               "2856 K); 12 writes today"),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith("no matrix written yet; 0 writes today"), qPrintable(lines[1]));

    const QJsonArray displays =
        QJsonDocument::fromJson(tintora::bus::statusJson(status)).object().value("displays").toArray();
    const QJsonObject last = displays[0].toObject().value("lastWrite").toObject();
    QCOMPARE(last.value("reason").toString(), "light");
    QCOMPARE(QDateTime::fromString(last.value("time").toString(), Qt::ISODate), written);
    QVERIFY(last.value("detail").toString().startsWith("light changed 18 %"));
    QCOMPARE(displays[0].toObject().value("writesToday").toInt(), 12);
    QVERIFY(displays[1].toObject().value("lastWrite").isNull());
}

QTEST_GUILESS_MAIN(TestBus)
#include "tst_bus.moc"
