// The panel's start-up against the settings file and the autostart entry: first start, the saved
// mode and preset, the version stamp, start with the desktop, and writes that fail.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

#include "MonitorLink.h"
#include "PanelFixture.h"
#include "Platform.h"
#include "TRadioGroup.h"
#include "TestEnv.h"

#include <QRadioButton>

#include <sys/stat.h>
#include <unistd.h>

using tintora::test::BoxAnswerer;
using tintora::test::PanelFixture;

class PanelSettingsTest : public QObject
{
    Q_OBJECT

private:
    static QString autostartEntry() { return tintora::platform::autostartEntryPath(); }
    static QString expectedExecLine()
    {
        return "Exec=" +
               tintora::platform::desktopExecQuote(QCoreApplication::applicationFilePath());
    }

private slots:
    void firstStartWithoutFiles()
    {
        PanelFixture fixture; // no settings file, no Language.ini
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(PanelFixture::settingsLines(),
                 QStringList({"[CurrentUserSettings]", "AutoStartEnabled=1"}));
        const QString entry = QString::fromUtf8(PanelFixture::readFile(autostartEntry()));
        QVERIFY2(entry.split('\n').contains(expectedExecLine()), qPrintable(entry));

        QCOMPARE(panel->CurrentColorMode, 2);
        QCOMPARE(panel->ColorChangeRadioGroup->itemIndex(), 2);
        QCOMPARE(panel->ColorModeMemoPageControl->currentIndex(), 2);
        QVERIFY(panel->Lux1CheckBox->isChecked());
        QVERIFY(!panel->Lux64CheckBox->isChecked());
        QVERIFY(!panel->Lux350CheckBox->isChecked()); // ticked in the design
        QCOMPARE(panel->Lux1ComboBox->currentIndex(), 0);
        QVERIFY(panel->AutoStartCheckBox->isChecked());
        QCOMPARE(panel->AutoStartEnabled, 1);

        const std::int32_t ones[4] = {1, 1, 1, 0};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(panel->CurrentSensor[i], ones[i]);
            QCOMPARE(panel->ReferenceSensor[i], ones[i]);
        }
        // The simulated monitor's identity reaches the diagnostics page.
        QCOMPARE(panel->MonitorNameLabeledEdit->text(), QString("Varnell TLX27"));
        QCOMPARE(panel->ProductCodeLabeledEdit->text().size(), 4);
        QCOMPARE(panel->CheckIfMonitorIsValid(), 1);
    }

    void savedColorMode_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("mode");      // CurrentColorMode afterwards
        QTest::addColumn<int>("itemIndex"); // radio group and page
        QTest::addColumn<int>("level");     // 0 1 lux, 1 64 lux, 2 350 lux: the one ticked box
        QTest::addColumn<int>("row");       // that level's illuminant row

        QTest::addRow("97: manual, 64 lux D50") << QByteArray("97") << 97 << 1 << 1 << 1;
        QTest::addRow("hexadecimal 0x61 is 97") << QByteArray("0x61") << 97 << 1 << 1 << 1;
        QTest::addRow("193: manual, 350 lux D65") << QByteArray("193") << 193 << 1 << 2 << 2;
        QTest::addRow("0: auto, 1 lux A shown") << QByteArray("0") << 0 << 0 << 0 << 0;
        QTest::addRow("3: past the last entry") << QByteArray("3") << 3 << 2 << 0 << 0;
        QTest::addRow("not a number: disable") << QByteArray("manual") << 2 << 2 << 0 << 0;
        QTest::addRow("empty value: disable") << QByteArray("") << 2 << 2 << 0 << 0;
        // Codes between the nine presets show the first row of their level, mode word kept.
        QTest::addRow("preset 4 -> 1 lux A") << QByteArray("65") << 65 << 1 << 0 << 0;
        QTest::addRow("preset 9 -> 64 lux A") << QByteArray("145") << 145 << 1 << 1 << 0;
        QTest::addRow("preset 15 -> 350 lux A") << QByteArray("241") << 241 << 1 << 2 << 0;
    }

    void savedColorMode()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, mode);
        QFETCH(int, itemIndex);
        QFETCH(int, level);
        QFETCH(int, row);

        PanelFixture fixture;
        const QByteArray file = "[CurrentUserSettings]\nColorMode=" + stored + "\n";
        PanelFixture::writeSettings(file);
        auto panel = fixture.makePanel();

        QCOMPARE(panel->CurrentColorMode, mode);
        QCOMPARE(panel->ColorChangeRadioGroup->itemIndex(), itemIndex);
        QCOMPARE(panel->ColorModeMemoPageControl->currentIndex(), itemIndex);
        QCheckBox* boxes[] = {panel->Lux1CheckBox, panel->Lux64CheckBox, panel->Lux350CheckBox};
        QComboBox* combos[] = {panel->Lux1ComboBox, panel->Lux64ComboBox, panel->Lux350ComboBox};
        for (int i = 0; i < 3; ++i)
            QCOMPARE(boxes[i]->isChecked(), i == level);
        QCOMPARE(combos[level]->currentIndex(), row);
        QCOMPARE(combos[level]->currentText(), combos[level]->itemText(row));
        // Applying the saved mode runs no mode handler: the stored word stays as it was.
        QVERIFY(PanelFixture::settingsLines().contains("ColorMode=" + QString::fromLatin1(stored)));
        QVERIFY(!panel->AutoChangeColorStartTimer->isActive());
    }

    void versionStamp_data()
    {
        QTest::addColumn<QByteArray>("line"); // the VersionInfo line, empty for none
        QTest::addColumn<QString>("after");   // the line expected afterwards, empty for none

        QTest::addRow("absent stays absent") << QByteArray() << QString();
        QTest::addRow("other number rewritten")
            << QByteArray("VersionInfo=1") << "VersionInfo=20140915";
        // Unreadable counts as absent, which reads as the current version.
        QTest::addRow("non-number counts as absent")
            << QByteArray("VersionInfo=new") << "VersionInfo=new";
        // Equal in value: the line is left exactly as written.
        QTest::addRow("same value kept as written")
            << QByteArray("versioninfo = 0x1335373") << "versioninfo = 0x1335373";
    }

    void versionStamp()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, after);
        QCOMPARE(0x1335373, 20140915);

        PanelFixture fixture;
        PanelFixture::writeSettings("; kept by hand\n[CurrentUserSettings]\n" + line +
                                    "\nColorMode=97\n[Other]\nKey=value\n");
        auto panel = fixture.makePanel();

        QStringList expected = {"; kept by hand", "[CurrentUserSettings]"};
        if (!after.isEmpty())
            expected << after;
        expected << "ColorMode=97"
                 << "AutoStartEnabled=1"
                 << "[Other]"
                 << "Key=value";
        QStringList lines = PanelFixture::settingsLines();
        // Where the store adds a new key within its section is its own affair.
        lines.sort();
        expected.sort();
        QCOMPARE(lines, expected);
    }

    void autostartFollowsSavedChoice_data()
    {
        QTest::addColumn<bool>("saved");
        QTest::addColumn<bool>("entryBefore");

        QTest::addRow("off removes an entry") << false << true;
        QTest::addRow("off without entry") << false << false;
        QTest::addRow("on puts a removed entry back") << true << false;
        QTest::addRow("on replaces an old entry") << true << true;
    }

    void autostartFollowsSavedChoice()
    {
        QFETCH(bool, saved);
        QFETCH(bool, entryBefore);

        PanelFixture fixture;
        PanelFixture::writeSettings(QByteArray("[CurrentUserSettings]\nAutoStartEnabled=") +
                                    (saved ? "1" : "0") + "\n");
        if (entryBefore) {
            QDir().mkpath(QFileInfo(autostartEntry()).absolutePath());
            PanelFixture::writeFile(autostartEntry(),
                                    "[Desktop Entry]\nType=Application\nExec=/old/place/tintora\n");
        }
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(panel->AutoStartCheckBox->isChecked(), saved);
        QCOMPARE(panel->AutoStartEnabled, saved ? 1 : 0);
        QVERIFY(PanelFixture::settingsLines().contains(saved ? "AutoStartEnabled=1"
                                                             : "AutoStartEnabled=0"));
        QCOMPARE(QFileInfo::exists(autostartEntry()), saved);
        if (saved) {
            const QString entry = QString::fromUtf8(PanelFixture::readFile(autostartEntry()));
            QVERIFY2(entry.split('\n').contains(expectedExecLine()), qPrintable(entry));
        }
    }

    void userTogglesAutostart()
    {
        PanelFixture fixture;
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();
        QVERIFY(QFileInfo::exists(autostartEntry()));

        QTest::mouseClick(panel->AutoStartCheckBox, Qt::LeftButton, {},
                          QPoint(8, panel->AutoStartCheckBox->height() / 2));
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QVERIFY(!QFileInfo::exists(autostartEntry()));
        QVERIFY(PanelFixture::settingsLines().contains("AutoStartEnabled=0"));
        QCOMPARE(panel->AutoStartEnabled, 0);

        panel->AutoStartCheckBox->setChecked(true);
        QVERIFY(QFileInfo::exists(autostartEntry()));
        QVERIFY(PanelFixture::settingsLines().contains("AutoStartEnabled=1"));
        QVERIFY(boxes.texts.isEmpty());
    }

    void autostartFolderUnwritable()
    {
        PanelFixture fixture;
        // A file where the autostart folder belongs: no entry can be written, even by root.
        QDir().mkpath(QDir::homePath() + "/.config");
        PanelFixture::writeFile(QDir::homePath() + "/.config/autostart", "in the way");
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        // Says why: the folder could not be made.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith("Unable to set auto start.\n\nUnable to write " +
                                           autostartEntry()),
                 qPrintable(boxes.texts[0]));
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QCOMPARE(panel->AutoStartEnabled, 0);
        QCOMPARE(PanelFixture::settingsLines(),
                 QStringList({"[CurrentUserSettings]", "AutoStartEnabled=0"}));
        // Saved as off, so the next start does not complain again.
        panel.reset();
        auto again = fixture.makePanel();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(!again->AutoStartCheckBox->isChecked());
    }

    void settingsFolderUnwritable()
    {
        PanelFixture fixture;
        // A file where the settings folder belongs: every write fails.
        QDir().mkpath(QDir::homePath() + "/.config");
        PanelFixture::writeFile(PanelFixture::settingsFolder(), "in the way");
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        // Reported once, not fatal: the panel comes up with the defaults.
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith("Unable to write to " + PanelFixture::settingsPath()),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(panel->CurrentColorMode, 2);
        QVERIFY(panel->AutoStartCheckBox->isChecked());
        QCOMPARE(PanelFixture::readFile(PanelFixture::settingsFolder()), QByteArray("in the way"));
        // Later writes, such as the user's choices, are reported each time.
        panel->AutoStartCheckBox->setChecked(false);
        QCOMPARE(boxes.texts.size(), 2);
    }

    void settingsMoveFromTheOldPlace()
    {
        PanelFixture fixture;
        // UTF-16 with a byte-order mark and CR LF: whatever the bytes, they come over as they are.
        const QByteArray old = tintora::test::utf16le(
            "[CurrentUserSettings]\r\nColorMode=97\r\nAutoStartEnabled=1\r\n");
        QDir().mkpath(QFileInfo(PanelFixture::oldSettingsPath()).path());
        PanelFixture::writeFile(PanelFixture::oldSettingsPath(), old);
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(panel->CurrentColorMode, 97);
        QCOMPARE(PanelFixture::settingsBytes(), old);
        QVERIFY(!QFileInfo::exists(PanelFixture::oldSettingsPath()));
        QVERIFY(!QFileInfo::exists(QFileInfo(PanelFixture::oldSettingsPath()).path()));
    }

    // An old file that cannot come over (a file where the settings folder belongs): its values
    // count in this run, the user is told once, and no autostart entry appears that the file
    // says no to.
    void oldSettingsUsedWhenTheyCannotMove()
    {
        PanelFixture fixture;
        QDir().mkpath(QDir::homePath() + "/.config");
        PanelFixture::writeFile(PanelFixture::settingsFolder(), "in the way");
        const QByteArray old("[CurrentUserSettings]\nColorMode=97\nAutoStartEnabled=0\n");
        QDir().mkpath(QFileInfo(PanelFixture::oldSettingsPath()).path());
        PanelFixture::writeFile(PanelFixture::oldSettingsPath(), old);
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith("The settings file " + PanelFixture::oldSettingsPath() +
                                           " cannot be moved to " + PanelFixture::settingsPath()),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(panel->CurrentColorMode, 97);
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QVERIFY(!QFileInfo::exists(autostartEntry()));
        // A choice made in this run is not written to the old file, and not reported again.
        panel->Lux64ComboBox->setCurrentIndex(2);
        panel->ManualChangeColorCheckBoxClick(panel->Lux64CheckBox);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(PanelFixture::readFile(PanelFixture::oldSettingsPath()), old);
        QCOMPARE(PanelFixture::readFile(PanelFixture::settingsFolder()), QByteArray("in the way"));
    }

    // Dotfile managers keep the file as a link into a folder of their own: read and written
    // through it, the link stays a link, and nothing is left beside either.
    void settingsFileAsALink()
    {
        PanelFixture fixture;
        const QString dotfiles = QDir::homePath() + "/dotfiles/tintora";
        QDir(dotfiles).removeRecursively();
        QDir().mkpath(dotfiles);
        const QString real = dotfiles + "/UserSettings.ini";
        PanelFixture::writeFile(real, "[CurrentUserSettings]\nColorMode=97\nAutoStartEnabled=0\n");
        QDir().mkpath(PanelFixture::settingsFolder());
        QVERIFY(
            QFile::link("../../dotfiles/tintora/UserSettings.ini", PanelFixture::settingsPath()));
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();
        QCOMPARE(panel->CurrentColorMode, 97);
        panel->AutoStartCheckBox->setChecked(true);

        QVERIFY(boxes.texts.isEmpty());
        const QFileInfo link(PanelFixture::settingsPath());
        QVERIFY(link.isSymLink());
        QCOMPARE(link.symLinkTarget(), real);
        QVERIFY2(PanelFixture::readFile(real).contains("AutoStartEnabled=1"),
                 PanelFixture::readFile(real).constData());
        const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        QCOMPARE(QDir(PanelFixture::settingsFolder()).entryList(all),
                 QStringList{"UserSettings.ini"});
        QCOMPARE(QDir(dotfiles).entryList(all), QStringList{"UserSettings.ini"});
        QDir(QDir::homePath() + "/dotfiles").removeRecursively();
    }

    // A link at the old place: its content comes over as a file of its own (the link is left
    // alone), and the choices in it count, autostart off among them.
    void oldSettingsFileAsALink()
    {
        PanelFixture fixture;
        const QString dotfiles = QDir::homePath() + "/dotfiles";
        QDir().mkpath(dotfiles);
        const QString real = dotfiles + "/UserSettings.ini";
        const QByteArray content("[CurrentUserSettings]\nColorMode=97\nAutoStartEnabled=0\n");
        PanelFixture::writeFile(real, content);
        QDir().mkpath(QFileInfo(PanelFixture::oldSettingsPath()).path());
        QVERIFY(QFile::link(real, PanelFixture::oldSettingsPath()));
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(panel->CurrentColorMode, 97);
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QVERIFY(!QFileInfo::exists(autostartEntry()));
        QVERIFY(!QFileInfo(PanelFixture::settingsPath()).isSymLink());
        QCOMPARE(PanelFixture::settingsBytes(), content);
        QVERIFY(QFileInfo(PanelFixture::oldSettingsPath()).isSymLink());
        QCOMPARE(PanelFixture::readFile(real), content);
        QDir(dotfiles).removeRecursively();
    }

    void settingsAtTheNewPlaceWin()
    {
        PanelFixture fixture;
        PanelFixture::writeSettings("[CurrentUserSettings]\nColorMode=0\nAutoStartEnabled=1\n");
        const QByteArray old("[CurrentUserSettings]\nColorMode=97\n");
        QDir().mkpath(QFileInfo(PanelFixture::oldSettingsPath()).path());
        PanelFixture::writeFile(PanelFixture::oldSettingsPath(), old);
        auto panel = fixture.makePanel();

        QCOMPARE(panel->CurrentColorMode, 0);
        QCOMPARE(PanelFixture::readFile(PanelFixture::oldSettingsPath()), old);
    }

    // What is at the settings file's place cannot be read: the user is told, the defaults are
    // used, and nothing is written there in this run, nor is an autostart entry made.
    void unreadableSettingsFileIsKept_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("no read permission") << "unreadable";
    }

    void unreadableSettingsFileIsKept()
    {
        QFETCH(QString, kind);
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("root reads any file; the test also runs as an ordinary user");
        PanelFixture fixture;
        const QString path = PanelFixture::settingsPath();
        const QByteArray saved("[CurrentUserSettings]\nColorMode=97\nAutoStartEnabled=0\n");
        QDir().mkpath(PanelFixture::settingsFolder());
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            PanelFixture::writeFile(path, saved);
            QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
        }
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY2(boxes.texts[0].startsWith("The settings file " + path + " cannot be read"),
                 qPrintable(boxes.texts[0]));
        QCOMPARE(panel->CurrentColorMode, 2);
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QVERIFY(!QFileInfo::exists(autostartEntry()));

        // The user's choices work in this run, and are not written over the file.
        panel->AutoStartCheckBox->setChecked(true);
        QVERIFY(QFileInfo::exists(autostartEntry()));
        panel->ColorChangeRadioGroup->buttonAt(0)->click();
        QCOMPARE(boxes.texts.size(), 1);
        const QFileInfo after(path);
        if (kind == "fifo") {
            struct stat st
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISFIFO(st.st_mode));
        } else if (kind == "folder") {
            QVERIFY(after.isDir());
        } else {
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(PanelFixture::settingsBytes(), saved);
        }
        QCOMPARE(QDir(PanelFixture::settingsFolder()).entryList(QDir::Files | QDir::Hidden),
                 kind == "unreadable" ? QStringList{"UserSettings.ini"} : QStringList{});
    }

    void unreadableLanguageFileIsMissing_data() { unreadableSettingsFileIsKept_data(); }

    void unreadableLanguageFileIsMissing()
    {
        QFETCH(QString, kind);
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("root reads any file; the test also runs as an ordinary user");
        PanelFixture fixture;
        const QString path = fixture.programDir() + "/Language.ini";
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else {
            fixture.writeLanguageFile("[English]\nColorChangeRadioGroup.Items.2=Off\n");
            QVERIFY(QFile::setPermissions(path, QFile::Permissions()));
        }
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();
        QVERIFY(boxes.texts.isEmpty());
        QCOMPARE(panel->ColorChangeRadioGroup->itemText(2), QStringLiteral("Disable"));
        QCOMPARE(panel->LanguageComboBox->currentText(), QStringLiteral("English"));
    }

    // Desktops' autostart settings switch an entry off by adding a key: that is the user's
    // choice, read as such and left in place.
    void autostartSwitchedOffByTheDesktop_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("Hidden") << QByteArray("Hidden=true");
        QTest::newRow("GNOME") << QByteArray("X-GNOME-Autostart-enabled=false");
    }

    void autostartSwitchedOffByTheDesktop()
    {
        QFETCH(QByteArray, key);
        PanelFixture fixture;
        PanelFixture::writeSettings("[CurrentUserSettings]\nAutoStartEnabled=1\n");
        const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Varnell Tintora\n"
                                 "Exec=/usr/bin/tintora\n" +
                                 key + "\n";
        QDir().mkpath(QFileInfo(autostartEntry()).absolutePath());
        PanelFixture::writeFile(autostartEntry(), entry);
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();

        QVERIFY(boxes.texts.isEmpty());
        QVERIFY(!panel->AutoStartCheckBox->isChecked());
        QCOMPARE(panel->AutoStartEnabled, 0);
        QVERIFY(PanelFixture::settingsLines().contains("AutoStartEnabled=0"));
        QCOMPARE(PanelFixture::readFile(autostartEntry()), entry);

        // Ticking the box again writes an entry that starts the program.
        panel->AutoStartCheckBox->setChecked(true);
        QCOMPARE(tintora::platform::autostartEntryState(),
                 tintora::platform::AutostartEntry::Enabled);
        QVERIFY(PanelFixture::settingsLines().contains("AutoStartEnabled=1"));
    }

    void destructionWritesNothing()
    {
        PanelFixture fixture;
        PanelFixture::writeSettings("[CurrentUserSettings]\nColorMode=97\nAutoStartEnabled=1\n");
        auto panel = fixture.makePanel();
        const QByteArray before = PanelFixture::settingsBytes();
        const QDateTime stamp = QFileInfo(PanelFixture::settingsPath()).lastModified();
        panel.reset();
        QCOMPARE(PanelFixture::settingsBytes(), before);
        QCOMPARE(QFileInfo(PanelFixture::settingsPath()).lastModified(), stamp);
    }

    void noVarnellDisplay()
    {
        PanelFixture fixture;
        qputenv("TINTORA_SIM_DISPLAYS", "Other Screen");
        BoxAnswerer boxes;
        auto panel = fixture.makePanel();
        qunsetenv("TINTORA_SIM_DISPLAYS");

        // The panel is built normally; the check reports it with message text 1.
        QCOMPARE(panel->MonitorNameLabeledEdit->text(), QString("Other Screen"));
        QCOMPARE(panel->CheckIfMonitorIsValid(), 0);
        QCOMPARE(boxes.texts,
                 QStringList({"Failed to find any of the supported Varnell displays."}));
    }
};

TINTORA_TEST_MAIN(PanelSettingsTest, QApplication)
#include "tst_panelSettings.moc"
