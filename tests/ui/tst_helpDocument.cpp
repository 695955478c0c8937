// Opening the help document: which file, from where, and what the user hears when it fails.
#include "TTintoraFrame.h"
#include "TTintoraFrameHelp.h"
#include "TestEnv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

namespace {

// Writes the same few bytes whatever the file is called, Language.ini included, since the tests
// compare names and paths and not contents.
void touch(const QString& path)
{
    // QFile::open does not create missing folders, so the parents are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
}

} // namespace

// One frame serves all the tests, and its viewer is replaced by a hook that notes the URL in
// m_opened, so no real viewer starts. HelpFileName is global and init() does not reset it, which
// is why each test sets it before clicking.
class TestHelpDocument : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_buildFolder;  // a program folder with Language.ini beside the program
    QString m_installedBin; // an installed program: bin/ without data, data in share/tintora
    QString m_installedData;
    std::unique_ptr<TTintoraFrame> m_frame;
    QList<QUrl> m_opened;
    // What the openUrl hook returns; false plays a viewer that cannot be started.
    bool m_openSucceeds = true;

    /// Clicks help and answers the box it may show; returns the box's text or empty.
    QString clickHelp()
    {
        QString shown;
        // A QPointer turns null when its box is deleted, so a later box at the same address is not
        // mistaken for one already answered.
        QPointer<QMessageBox> seen;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || box == seen)
                return;
            seen = box;
            // Texts are appended, so a second, unexpected box would spoil an exact comparison
            // instead of going unnoticed.
            shown += box->text();
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        // The click returns only after a box has been closed. The poll timer started before it
        // runs in the box's event loop and closes it from there.
        m_frame->HelpButtonClick(m_frame.get());
        return shown;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_buildFolder = m_root.filePath("build/bin");
        touch(m_buildFolder + "/Language.ini");
        touch(m_buildFolder + "/Help/Tintora_UG-en.pdf");
        touch(m_buildFolder + "/Help/Tintora_UG-de.pdf");
        // Reachable only through a name that leaves the Help folder.
        touch(m_buildFolder + "/x.pdf");
        m_installedBin = m_root.filePath("usr/bin");
        m_installedData = m_root.filePath("usr/share/tintora");
        // This folder stays empty, so in the installed case the document can only come from
        // share/tintora.
        QDir().mkpath(m_installedBin);
        touch(m_installedData + "/Language.ini");
        touch(m_installedData + "/Help/Tintora_UG-en.pdf");
        // A decoy in the current directory that a relative lookup would find.
        touch(m_root.filePath("elsewhere/Help/Tintora_UG-en.pdf"));
        touch(m_root.filePath("elsewhere/Help/Absent.pdf"));

        // Set before the frame is built, so that its construction already runs against the
        // temporary program folder.
        qputenv("TINTORA_PROGRAM_DIR", m_buildFolder.toUtf8());
        m_frame = std::make_unique<TTintoraFrame>();
        tintora::ui::helpAndUpdateHooks().openUrl = [this](const QUrl& url) {
            m_opened << url;
            return m_openSucceeds;
        };
        QVERIFY(QDir::setCurrent(m_root.filePath("elsewhere")));
    }

    // Runs before each data row too, so the program folder set by the "installed" row does not
    // leak into the next test.
    void init()
    {
        m_opened.clear();
        m_openSucceeds = true;
        qputenv("TINTORA_PROGRAM_DIR", m_buildFolder.toUtf8());
    }

    // The hook captures this object and writes to its members, so the global hooks are put back as
    // well as the frame destroyed. The texts are global too and return to their defaults.
    void cleanupTestCase()
    {
        m_frame.reset();
        tintora::ui::resetHelpAndUpdateHooks();
        TintoraTexts::ResetToDefaults();
    }

    void opensTheDocumentInTheDataFolder_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("expectedFolder"); // relative to the temporary root
        QTest::addRow("program folder") << false << "Tintora_UG-en.pdf"
                                        << "build/bin/Help";
        QTest::addRow("another language") << false << "Tintora_UG-de.pdf"
                                          << "build/bin/Help";
        QTest::addRow("installed") << true << "Tintora_UG-en.pdf"
                                   << "usr/share/tintora/Help";
    }

    void opensTheDocumentInTheDataFolder()
    {
        QFETCH(bool, installed);
        QFETCH(QString, fileName);
        QFETCH(QString, expectedFolder);
        // The frame was built with the other folder in force, so this row passes only if the
        // folder is worked out at the click and not remembered from construction.
        if (installed)
            qputenv("TINTORA_PROGRAM_DIR", m_installedBin.toUtf8());
        TintoraTexts::HelpFileName() = fileName;

        QCOMPARE(clickHelp(), QString());
        // Comparing the whole list also proves that the document was opened exactly once.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(
                               m_root.filePath(expectedFolder + "/" + fileName))});
    }

    void refusesNamesThatAreNotPlainFileNames_data()
    {
        QTest::addColumn<QString>("fileName");
        // build/bin/x.pdf does exist, so this name has to be refused for its form; a mere check
        // for a missing file would let it through.
        QTest::addRow("parent folder") << "../x.pdf";
        // Refused even on platforms where a backslash is an ordinary character in a file name.
        QTest::addRow("backslash") << "..\\x.pdf";
        QTest::addRow("subfolder") << "sub/Tintora_UG-en.pdf";
        QTest::addRow("absolute") << "/etc/hostname";
        QTest::addRow("empty") << "";
        QTest::addRow("dot") << ".";
        QTest::addRow("dot dot") << "..";
    }

    void refusesNamesThatAreNotPlainFileNames()
    {
        QFETCH(QString, fileName);
        TintoraTexts::HelpFileName() = fileName;

        const QString shown = clickHelp();
        // The wording sets this refusal apart from the report of a missing document, which would
        // also leave m_opened empty.
        QVERIFY2(shown.contains("not a plain file name"), qPrintable(shown));
        QVERIFY(m_opened.isEmpty());
    }

    void aMissingDocumentIsReported()
    {
        // Present in the current directory's Help folder, which does not count.
        TintoraTexts::HelpFileName() = QStringLiteral("Absent.pdf");
        QCOMPARE(clickHelp(), QStringLiteral("The help document Absent.pdf is missing."));
        QVERIFY(m_opened.isEmpty());
    }

    void aViewerThatFailsIsReported()
    {
        TintoraTexts::HelpFileName() = QStringLiteral("Tintora_UG-en.pdf");
        m_openSucceeds = false;
        const QString shown = clickHelp();
        // The viewer was asked once before the failure was reported, and the box gives the full
        // path so that the user can open the document by hand.
        QCOMPARE(m_opened.size(), 1);
        QVERIFY2(shown.contains(m_buildFolder + "/Help/Tintora_UG-en.pdf"), qPrintable(shown));
    }
};

TINTORA_TEST_MAIN(TestHelpDocument, QApplication)
#include "tst_helpDocument.moc"
