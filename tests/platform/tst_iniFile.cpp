// Tests of the INI store: reading rules, encodings, byte-preserving writes, failures, caching.
#include "IniFile.h"

#include "TestEnv.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

using tintora::IniFile;

namespace {

// Encodes the text with its byte-order mark in front. Each QChar is one 16-bit unit split into two
// bytes: '[' is U+005B, so it becomes 5B 00 in little-endian order and 00 5B in big-endian. A
// character outside the basic plane is two QChars and comes out as a surrogate pair.
QByteArray utf16(const QString& text, bool littleEndian)
{
    QByteArray out = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (const QChar c : text) {
        const char lo = char(c.unicode() & 0xFF);
        const char hi = char(c.unicode() >> 8);
        out.append(littleEndian ? lo : hi);
        out.append(littleEndian ? hi : lo);
    }
    return out;
}

} // namespace

// Most tests build a file from raw bytes, act on it through an IniFile and compare either values
// or the exact bytes left on disk. A function ending in _data supplies the rows for the test of
// the same name, which runs once per row. Where a test opens a second IniFile on the same path,
// the answer has to come from the file and not from what the first object remembers.
class TestIniFile : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run and is removed with the test object.
    QTemporaryDir m_dir;
    // Not reset between tests or rows, because they share the folder: a reused number would let
    // one row find another row's file.
    int m_fileNo = 0;

    // Returns the path of a new file holding exactly these bytes. The QFile is destroyed on
    // return, which flushes and closes it before the caller opens the path. A failure ends the run
    // through qFatal, since QVERIFY expands to a bare return that a function with a result cannot
    // contain.
    QString writeFixture(const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(QStringLiteral("f%1.ini").arg(++m_fileNo));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the fixture %s", qPrintable(path));
        return path;
    }

    // Reads the raw bytes, past the store under test. A file that cannot be opened gives a marker
    // text, so it does not compare equal to an empty file.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

private slots:
    void readsByProfileRules_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Must be the same text the test function passes as its default. A row that expects it
        // says the key is not found.
        const QString def = QStringLiteral("<default>");
        QTest::addRow("names ignore case") << QByteArray("[Current]\nColorMode=97\n") << "cURRENT"
                                           << "colormode"
                                           << "97";
        QTest::addRow("absent key") << QByteArray("[s]\nk=1\n") << "s"
                                    << "other" << def;
        QTest::addRow("absent section") << QByteArray("[s]\nk=1\n") << "t"
                                        << "k" << def;
        QTest::addRow("empty value is not absent") << QByteArray("[s]\nk=\n") << "s"
                                                   << "k"
                                                   << "";
        QTest::addRow("blanks around names and value")
            << QByteArray("  [ s ]  \n\t k \t=  two words \t\n") << "s"
            << "k"
            << "two words";
        // The blanks outside the quotes are dropped first, then the one pair of quotes, and what
        // stood between them stays as it is.
        QTest::addRow("quotes keep inner blanks") << QByteArray("[s]\nk = \"  x  \"  \n") << "s"
                                                  << "k"
                                                  << "  x  ";
        QTest::addRow("empty quotes") << QByteArray("[s]\nk=\"\"\n") << "s"
                                      << "k"
                                      << "";
        QTest::addRow("one quote is text") << QByteArray("[s]\nk=\"x\n") << "s"
                                           << "k"
                                           << "\"x";
        // The line splits at its first equals sign, so the second one belongs to the value.
        QTest::addRow("equals sign inside value") << QByteArray("[s]\nk=a=b\n") << "s"
                                                  << "k"
                                                  << "a=b";
        QTest::addRow("first key wins") << QByteArray("[s]\nk=1\nK=2\n") << "s"
                                        << "k"
                                        << "1";
        // [S] is the same name as [s] when case is ignored, but the two are not merged: j stands
        // only in the second block, so it is not found.
        QTest::addRow("first section wins") << QByteArray("[s]\nk=1\n[S]\nj=2\n") << "s"
                                            << "j" << def;
        // Neither commented line supplies a value, "k" alone has no equals sign and "=3" has no
        // name, which leaves k=4 as the first real key.
        QTest::addRow("comments and odd lines skipped")
            << QByteArray("[s]\n;k=1\n#k=2\nk\nno equals here\n=3\nk=4\n") << "s"
            << "k"
            << "4";
        QTest::addRow("key before any section") << QByteArray("k=1\n[s]\n") << "s"
                                                << "k" << def;
        QTest::addRow("text after the header") << QByteArray("[s] ; note\nk=1\n") << "s"
                                               << "k"
                                               << "1";
        QTest::addRow("CRLF endings") << QByteArray("[s]\r\nk=v\r\n") << "s"
                                      << "k"
                                      << "v";
        // The last line has no ending at all and must still be read.
        QTest::addRow("lone CR endings") << QByteArray("[s]\rk=v\rj=w") << "s"
                                         << "j"
                                         << "w";
        // The length is given because a plain char pointer would end at the NUL: 4 bytes of
        // header, 4 of "k=ab", the NUL, 3 of "cd" with its line end and 4 of "j=1" make 16.
        QTest::addRow("NUL ends the line") << QByteArray("[s]\nk=ab\0cd\nj=1\n", 16) << "s"
                                           << "k"
                                           << "ab";
        QTest::addRow("value cut at 2047")
            << QByteArray("[s]\nk=" + QByteArray(3000, 'x') + "\n") << "s"
            << "k" << QString(2047, QLatin1Char('x'));
    }

    void readsByProfileRules()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        const IniFile ini(writeFixture(file));
        QCOMPARE(ini.readString(section, key, QStringLiteral("<default>")), expected);
        // Existence is derived from the expected value. The row with an empty value expects "",
        // which differs from the default, so there the key must be reported as existing.
        QCOMPARE(ini.keyExists(section, key), expected != QStringLiteral("<default>"));
    }

    void readsIntegersAndBools_data()
    {
        QTest::addColumn<QString>("value");
        // No row holds a value that really reads as -7, so this result can only mean that the text
        // was refused.
        QTest::addColumn<int>("expected"); // -7 is the default

        QTest::addRow("decimal") << "42" << 42;
        QTest::addRow("negative") << "-42" << -42;
        QTest::addRow("plus sign") << "+5" << 5;
        QTest::addRow("0x hex") << "0x1F" << 31;
        QTest::addRow("0X hex lower digits") << "0X1f" << 31;
        QTest::addRow("dollar hex") << "$ff" << 255;
        // All 32 bits are set, which as a signed int is -1: hex fills the whole word, while
        // decimal stops at 2147483647. The next row needs a 33rd bit and is refused.
        QTest::addRow("hex full 32 bits") << "$FFFFFFFF" << -1;
        QTest::addRow("hex over 32 bits") << "0x100000000" << -7;
        QTest::addRow("largest") << "2147483647" << 2147483647;
        // Written as a long long because 2147483648 does not fit an int before the minus is
        // applied to it.
        QTest::addRow("smallest") << "-2147483648" << int(-2147483648LL);
        QTest::addRow("overflow") << "2147483648" << -7;
        QTest::addRow("huge overflow") << "99999999999999999999999" << -7;
        QTest::addRow("trailing garbage") << "12abc" << -7;
        QTest::addRow("blank inside") << "1 2" << -7;
        QTest::addRow("text") << "two" << -7;
        QTest::addRow("empty") << "" << -7;
        QTest::addRow("prefix alone") << "0x" << -7;
        QTest::addRow("signed hex") << "-0x10" << -7;
        QTest::addRow("blanks around") << "  17  " << 17;
        QTest::addRow("quoted") << "\"5\"" << 5;
        // U+0663 is the Arabic-Indic digit three. Unicode calls it a digit, but only 0 to 9 count
        // here.
        QTest::addRow("other digit set") << QString::fromUtf8("\u0663") << -7;
    }

    void readsIntegersAndBools()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        const IniFile ini(writeFixture("[s]\nk=" + value.toUtf8() + "\n"));
        QCOMPARE(ini.readInteger(QStringLiteral("s"), QStringLiteral("k"), -7), expected);
        // A boolean is an integer read: non-zero is true, unreadable keeps the default.
        const bool parsed = expected != -7;
        // Both defaults are tried, because one alone could not tell a refused text from a parsed
        // one: "12abc" must give false here and true in the next check, while "42" gives true in
        // both.
        QCOMPARE(ini.readBool(QStringLiteral("s"), QStringLiteral("k"), false),
                 parsed && expected != 0);
        QCOMPARE(ini.readBool(QStringLiteral("s"), QStringLiteral("k"), true),
                 !parsed || expected != 0);
    }

    void readsEveryEncoding_data()
    {
        QTest::addColumn<QByteArray>("file");
        // One text in four encodings, so the checks can be the same for all rows. It has names and
        // values outside ASCII, in a section name as well.
        const QString text = QString::fromUtf8("; languages\r\n[SupportedLanguages]\r\n"
                                               "LanguageComboBox.Items.0=English\r\n"
                                               "LanguageComboBox.Items.1=繁體中文\r\n"
                                               "[日本語]\r\nFont.Name=メイリオ\r\n");
        QTest::addRow("UTF-8") << text.toUtf8();
        QTest::addRow("UTF-8 with BOM") << "\xEF\xBB\xBF" + text.toUtf8();
        QTest::addRow("UTF-16LE") << utf16(text, true);
        QTest::addRow("UTF-16BE") << utf16(text, false);
    }

    void readsEveryEncoding()
    {
        QFETCH(QByteArray, file);
        const IniFile ini(writeFixture(file));
        QCOMPARE(ini.readString("supportedlanguages", "LanguageComboBox.Items.0", ""), "English");
        QCOMPARE(ini.readString("SupportedLanguages", "LanguageComboBox.Items.1", ""),
                 QString::fromUtf8("繁體中文"));
        // The section name is matched after decoding, and the key differs in case from the
        // Font.Name in the file.
        QCOMPARE(ini.readString(QString::fromUtf8("日本語"), "font.name", ""),
                 QString::fromUtf8("メイリオ"));
    }

    void invalidUtf8OnlySpoilsItsOwnLine()
    {
        // FF cannot occur in UTF-8, and C3 starts a two-byte character that "(" cannot complete.
        // E6 97 A5 on the next line is well formed and must come through untouched.
        const IniFile ini(writeFixture("[s]\nbad=\xFF\xC3(\nj=\xE6\x97\xA5\n"));
        QCOMPARE(ini.readString("s", "j", ""), QString::fromUtf8("日"));
        QVERIFY(ini.readString("s", "bad", "").contains(QChar(QChar::ReplacementCharacter)));
    }

    void writesKeepEveryOtherByte_data()
    {
        QTest::addColumn<QByteArray>("eol");
        QTest::addRow("LF") << QByteArray("\n");
        QTest::addRow("CRLF") << QByteArray("\r\n");
    }

    void writesKeepEveryOtherByte()
    {
        QFETCH(QByteArray, eol);
        // A file a user has edited by hand, with the oddities such files collect.
        const QByteArrayList lines = {"; Tintora settings, kept by hand",
                                      "",
                                      "[CurrentUserSettings]",
                                      "VersionInfo = 20140915",
                                      "  stray text without equals",
                                      "colormode =  2",
                                      "# off for now",
                                      "",
                                      "[CurrentLanguageSettings]",
                                      "CurrentLanguage=English",
                                      "\t;trailing comment"};
        // Puts the ending after the last line too, so the fixture ends with a complete line.
        auto join = [&](const QByteArrayList& l) { return l.join(eol) + eol; };
        const QString path = writeFixture(join(lines));
        IniFile ini(path);

        QVERIFY(ini.writeInteger("CurrentUserSettings", "ColorMode", 97));
        // This list is carried through all three writes, so each comparison also shows that the
        // earlier changes are still in place.
        QByteArrayList expected = lines;
        // Only the digits change. The key keeps the spelling it has in the file, not the caller's
        // "ColorMode", and both blanks after the equals sign stay.
        expected[5] = "colormode =  97";
        QCOMPARE(contents(path), join(expected));

        // A new key goes after the section's last key line, before its comment and blank line.
        QVERIFY(ini.writeBool("CurrentUserSettings", "AutoStartEnabled", true));
        // Index 6 is the place of "# off for now", right below the colormode line. True is stored
        // as 1.
        expected.insert(6, "AutoStartEnabled=1");
        QCOMPARE(contents(path), join(expected));

        QVERIFY(ini.writeString("Extra", "Note", QString::fromUtf8("日本語")));
        // A section that does not exist yet is added at the end of the file, below the trailing
        // comment, and its text is written as UTF-8.
        expected << "[Extra]" << QString::fromUtf8("Note=日本語").toUtf8();
        QCOMPARE(contents(path), join(expected));

        QCOMPARE(IniFile(path).readInteger("currentusersettings", "COLORMODE", 0), 97);
        QVERIFY(ini.lastError().isEmpty());
    }

    void writesPlaceNewLinesWhereTheyBelong_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QByteArray>("after");

        // Empty bytes stand for a file that does not exist, not for an empty one: the test then
        // skips the fixture and lets the write create the file, with LF endings.
        QTest::addRow("new file") << QByteArray() << "s" << QByteArray("[s]\nk=v\n");
        // With no key line to follow, the new line goes directly below the header and above the
        // comment.
        QTest::addRow("section without keys")
            << QByteArray("[s]\n; c\n[t]\n") << "s" << QByteArray("[s]\nk=v\n; c\n[t]\n");
        // The old last line gets the ending it lacked, and the new last line is left without one,
        // as the file was before.
        QTest::addRow("last line without ending, same section")
            << QByteArray("[s]\nj=1") << "s" << QByteArray("[s]\nj=1\nk=v");
        // j=1 is ended first, or the header would run into its value. The new lines take the CRLF
        // already used in the file.
        QTest::addRow("last line without ending, new section")
            << QByteArray("[t]\r\nj=1") << "s" << QByteArray("[t]\r\nj=1\r\n[s]\r\nk=v\r\n");
        // Reading uses the first of the two blocks, so a key added to the second could not be read
        // back.
        QTest::addRow("first of two same-named sections")
            << QByteArray("[s]\nj=1\n[S]\nj=2\n") << "s" << QByteArray("[s]\nj=1\nk=v\n[S]\nj=2\n");
        QTest::addRow("keeps a UTF-8 mark")
            << QByteArray("\xEF\xBB\xBF[s]\n") << "s" << QByteArray("\xEF\xBB\xBF[s]\nk=v\n");
        // The explicit lengths carry the NUL inside the text. The 5 bytes of junk stay, then come
        // a line end (1), the header line (4) and the key line (4), 14 in all.
        QTest::addRow("binary junk before") << QByteArray("\x01\x02\xFF\0\x7F", 5) << "s"
                                            << QByteArray("\x01\x02\xFF\0\x7F\n[s]\nk=v\n", 14);
        // The value of the line being replaced ends at the NUL: what follows goes with it.
        QTest::addRow("NUL in the replaced value")
            << QByteArray("[s]\nk=ab\0cd\nj=1\n", 16) << "s" << QByteArray("[s]\nk=v\nj=1\n");
        // Half a UTF-16 character at the end is no text: a write leaves it out.
        QTest::addRow("odd-length UTF-16")
            << utf16("[s]\n", true) + 'x' << "s" << utf16("[s]\nk=v\n", true);
    }

    void writesPlaceNewLinesWhereTheyBelong()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QByteArray, after);
        // A path where nothing exists yet; it is replaced when the row brings bytes of its own.
        QString path = m_dir.filePath(QStringLiteral("new%1.ini").arg(++m_fileNo));
        if (!before.isEmpty())
            path = writeFixture(before);
        IniFile ini(path);
        QVERIFY2(ini.writeString(section, "k", "v"), qPrintable(ini.lastError()));
        QCOMPARE(contents(path), after);
    }

    // The second write adds a whole section, so both a replaced value and new lines must come out
    // in UTF-16. The expected bytes hold a single mark at the front, so a write must neither drop
    // it nor add another.
    void utf16FileStaysUtf16()
    {
        const QString text =
            QString::fromUtf8("[CurrentLanguageSettings]\r\nCurrentLanguage=English\r\n");
        const QString path = writeFixture(utf16(text, true));
        IniFile ini(path);
        QVERIFY(ini.writeString("CurrentLanguageSettings", "CurrentLanguage",
                                QString::fromUtf8("简体中文")));
        QVERIFY(ini.writeString("CurrentUserSettings", "ColorMode", "0"));
        QCOMPARE(contents(path),
                 utf16(QString::fromUtf8("[CurrentLanguageSettings]\r\nCurrentLanguage=简体中文\r\n"
                                         "[CurrentUserSettings]\r\nColorMode=0\r\n"),
                       true));
        QCOMPARE(IniFile(path).readString("CurrentLanguageSettings", "CurrentLanguage", ""),
                 QString::fromUtf8("简体中文"));
    }

    // Several of these would change if they were written bare: the reader trims outer blanks and
    // removes one pair of quotes, so "quoted" with its quotes would come back without them. The
    // writer has to protect such values.
    void valuesReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addRow("plain") << "English";
        QTest::addRow("empty") << "";
        QTest::addRow("outer blanks") << "  padded\t";
        QTest::addRow("in quotes") << "\"quoted\"";
        QTest::addRow("inner quote") << "a\"b";
        QTest::addRow("comment characters") << "; # [x] =";
        QTest::addRow("ideographic space at the end") << QString::fromUtf8("日本語\u3000");
        // A byte-order mark is a character like any other inside a value, also at its start.
        QTest::addRow("leading U+FEFF") << QString(QChar(0xFEFF)) + QStringLiteral("English");
    }

    void valuesReadBackAsWritten()
    {
        QFETCH(QString, value);
        const QString path = m_dir.filePath(QStringLiteral("rt%1.ini").arg(++m_fileNo));
        IniFile ini(path);
        QVERIFY(ini.writeString("s", "k", value));
        // A new object parses what is on disk; the next line asks the object that wrote it, and
        // both must agree. The default text keeps the empty value apart from a missing key.
        QCOMPARE(IniFile(path).readString("s", "k", "<default>"), value);
        QCOMPARE(ini.readString("s", "k", "<default>"), value);
    }

    void lineBreaksCannotInjectKeys()
    {
        const QString path = writeFixture("[s]\nk=old\n");
        IniFile ini(path);
        QVERIFY(ini.writeString("s", "k", "1\n[Evil]\nx=1\r\ny=2"));
        const IniFile fresh(path);
        // Each break character turns into one blank, so the CR LF before y=2 leaves two. The text
        // stays on the line of k and starts neither a section nor a key.
        QCOMPARE(fresh.readString("s", "k", ""), "1 [Evil] x=1  y=2");
        QVERIFY(!fresh.keyExists("Evil", "x"));
        QVERIFY(!fresh.keyExists("s", "y"));
        QCOMPARE(contents(path).count('\n'), 2);
    }

    // Each name would read back as something else or not at all: "a=b" would be key a with a value
    // starting with b, ";k" would be a comment, and " s" would lose its blank and become s.
    void refusesNamesThatCannotBeReadBack_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addRow("equals in key") << "s"
                                       << "a=b";
        QTest::addRow("comment key") << "s"
                                     << ";k";
        QTest::addRow("line break in section") << "s\n[t]"
                                               << "k";
        QTest::addRow("empty key") << "s"
                                   << "";
        QTest::addRow("blank around section") << " s"
                                              << "k";
    }

    void refusesNamesThatCannotBeReadBack()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        const QByteArray before("[s]\nk=1\n");
        const QString path = writeFixture(before);
        IniFile ini(path);
        QVERIFY(!ini.writeString(section, key, "v"));
        QVERIFY(ini.lastError().startsWith("Unable to write to " + path));
        QCOMPARE(contents(path), before);
    }

    void failedWriteKeepsTheOldFile()
    {
        // A file-size limit makes the write fail part-way, as a full disk would, even as root.
        const QByteArray before("[s]\nk=" + QByteArray(200, 'a') + "\n");
        // The old file is 207 bytes and the new one would be 307, so the limit of 100 set below
        // stops the write before it is complete.
        const QString path = writeFixture(before);
        IniFile ini(path);
        QCOMPARE(ini.readString("s", "k", ""), QString(200, QLatin1Char('a')));

        rlimit old{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        // By default SIGXFSZ ends the process. Ignored, it lets the write call return an error
        // that the store can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tight = old;
        // Only the soft limit is lowered. The hard limit stays, so the process may raise it again
        // without extra rights.
        tight.rlim_cur = 100;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
        // The result is kept and checked later: a failing QVERIFY here would return at once and
        // leave the limit and the signal setting in force for the tests that follow.
        const bool written = ini.writeString("s", "k", QString(300, QLatin1Char('b')));
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!written);
        QVERIFY2(ini.lastError().startsWith("Unable to write to " + path + ": "),
                 qPrintable(ini.lastError()));
        QCOMPARE(contents(path), before);
        // The failed value must not stay in the object's memory either: it still answers with the
        // 200 old characters.
        QCOMPARE(ini.readString("s", "k", ""), QString(200, QLatin1Char('a')));
        // Looks for leftovers of the write, files with something after the extension. "f1.ini"
        // does not contain ".ini." and is filtered out, while a name like "f1.ini.tmp" would be
        // counted.
        QCOMPARE(QDir(m_dir.path()).entryList({"*.ini*"}, QDir::Files).filter(".ini.").size(), 0);
    }

    void writeIntoMissingFolderFails()
    {
        const QString path = m_dir.filePath(QStringLiteral("missing/UserSettings.ini"));
        IniFile ini(path);
        // Reading from a path that does not exist is no error and gives the default; only the
        // write has to fail.
        QCOMPARE(ini.readInteger("s", "k", 3), 3);
        QVERIFY(!ini.writeInteger("s", "k", 1));
        QVERIFY2(ini.lastError().startsWith("Unable to write to " + path + ": "),
                 qPrintable(ini.lastError()));
        QVERIFY(!QFileInfo::exists(path));
    }

    void damagedFilesReadWhatTheyCan()
    {
        // Binary noise: defaults, and a write keeps every byte of it.
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        // The fixed seed gives the same 65536 bytes on each run, so a failure can be repeated.
        QRandomGenerator rng(7);
        for (char& c : noise)
            c = char(rng.bounded(256));
        const QString noisePath = writeFixture(noise);
        IniFile noisy(noisePath);
        QCOMPARE(noisy.readInteger("CurrentUserSettings", "ColorMode", 2), 2);
        QVERIFY(noisy.writeInteger("CurrentUserSettings", "ColorMode", 1));
        // The new section may only be added behind the noise, so the old bytes must be an exact
        // prefix of the new file.
        QVERIFY(contents(noisePath).startsWith(noise));
        QCOMPARE(IniFile(noisePath).readInteger("CurrentUserSettings", "ColorMode", 2), 1);

        // UTF-16 cut in the middle of a code unit: everything before the cut reads.
        QByteArray cut = utf16("[s]\r\nk=1\r\nj=22", true);
        // The text is 14 units, which with the mark makes 30 bytes. Dropping one leaves the last
        // "2" with half its unit, so j=22 reads as "2".
        cut.chop(1);
        const IniFile truncated(writeFixture(cut));
        QCOMPARE(truncated.readInteger("s", "k", 0), 1);
        QCOMPARE(truncated.readString("s", "j", ""), "2");

        const IniFile nuls(writeFixture(QByteArray(4096, '\0')));
        QCOMPARE(nuls.readString("s", "k", "d"), "d");
    }

    void hugeFileIsReadInPartAndNeverRewritten()
    {
        // Only the first mebibyte is read; rewriting it would lose the rest, so writes refuse.
        QByteArray big = "[s]\nfirst=1\n";
        // The filler is one comment line of 3 MiB. With the 12 bytes before it and its line end,
        // "last" starts at byte 3145741, well past the part that is read.
        big += QByteArray(3 * 1024 * 1024, ';');
        big += "\nlast=2\n";
        const QString path = writeFixture(big);
        IniFile ini(path);
        QCOMPARE(ini.readInteger("s", "first", 0), 1);
        QCOMPARE(ini.readInteger("s", "last", 0), 0);
        QVERIFY(!ini.writeInteger("s", "first", 5));
        QVERIFY(ini.lastError().startsWith("Unable to write to " + path));
        QCOMPARE(contents(path), big);
    }

    void cacheNoticesOutsideChanges()
    {
        const QString path = writeFixture("[s]\nk=1\n");
        // This one object lives through all the steps below and is read after each, so a
        // remembered value that is out of date shows up as the previous number.
        const IniFile ini(path);
        QCOMPARE(ini.readInteger("s", "k", 0), 1);

        // Replaced by another program's atomic save: same size, even the same time stamp,
        // but a new file.
        const QString other = writeFixture("[s]\nk=2\n");
        struct stat original
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &original), 0);
        // The order is access time, then modification time, as utimensat expects.
        const timespec times[2] = {original.st_atim, original.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
        // Both files exist until this moment, so they have different inode numbers. Size and
        // modification time are equal, and a cache that compares only those two would still answer
        // 1.
        QCOMPARE(std::rename(QFile::encodeName(other), QFile::encodeName(path)), 0);
        QCOMPARE(ini.readInteger("s", "k", 0), 2);

        // Rewritten in place with the same size; the time stamp moves on.
        {
            // ReadWrite does not truncate, so the 8 new bytes go over the 8 old ones in the same
            // file.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.write("[s]\nk=3\n");
            // Closing flushes the bytes before the time is set; a later flush would move the time
            // stamp back to the present. Five seconds ahead is a visible step even where file
            // times are coarse.
            file.close();
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                     QFileDevice::FileModificationTime));
        }
        QCOMPARE(ini.readInteger("s", "k", 0), 3);

        // Written through another store object on the same file.
        IniFile writer(path);
        QVERIFY(writer.writeInteger("s", "k", 4));
        QCOMPARE(ini.readInteger("s", "k", 0), 4);

        QVERIFY(QFile::remove(path));
        // Once the file is gone the default must come back, not the 4 read last.
        QCOMPARE(ini.readInteger("s", "k", 0), 0);
    }

    void writesDateTimeAsIsoText()
    {
        const QString path = m_dir.filePath(QStringLiteral("date.ini"));
        IniFile ini(path);
        const QDateTime when(QDate(2026, 12, 15), QTime(20, 38, 31));
        QVERIFY(ini.writeDateTime("CurrentUserSettings", "LastUpdateCheckTime", when));
        // The stored text has whole seconds and no zone or offset, so it is the local time as
        // given.
        QCOMPARE(ini.readString("CurrentUserSettings", "LastUpdateCheckTime", ""),
                 "2026-12-15T20:38:31");
    }
};

// The moc output included below belongs to this file because the Q_OBJECT class is declared in a
// source file; without it the class would not link.
TINTORA_TEST_MAIN(TestIniFile, QCoreApplication)
#include "tst_iniFile.moc"
