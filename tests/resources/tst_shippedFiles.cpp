// Checks the files that ship with the program: every language of Language.ini is complete and
// names a help document that exists, the pictures have the sizes and transparency the windows
// rely on, and the Varnell TLX style keeps the colours of the controls that carry their own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QMetaEnum>
#include <QPalette>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QtTest>

#include "IniFile.h"
#include "TestEnv.h"

namespace {

// An unset variable gives an empty string, so the paths built on it would start at the file system
// root and the tests that open them would fail.
QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("TINTORA_SOURCE_DIR"));
}

// Root of the built program, where the tests look for Language.ini and the Help folder. It is the
// counterpart of sourceDir(), so the two copies of a shipped file can be checked against each
// other.
QString programDir()
{
    return QString::fromLocal8Bit(qgetenv("TINTORA_PROGRAM_DIR"));
}

QString shippedLanguageFile()
{
    return sourceDir() + QStringLiteral("/resources/data/Language.ini");
}

// The keys of a section in file order, read directly so that the test does not depend on the
// INI store it is meant to feed.
QStringList keysOf(const QString& path, const QString& section)
{
    QFile file(path);
    // An unreadable file gives the same empty list as a missing section. The minimum key count in
    // languageFileListsFourCompleteLanguages() turns either into a failure.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList keys;
    bool inside = false;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Every header reassigns the flag, so the next section ends the wanted one. The match
            // is exact and case-sensitive.
            inside = line == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        // Only the first equals sign splits the line: "A=b=c" yields the key "A". The test for eq
        // > 0 drops lines without a sign (-1) and lines with nothing before it (0). Repeated keys
        // stay in the list and count towards its size.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (inside && eq > 0)
            keys << line.left(eq).trimmed();
    }
    return keys;
}

// Reads Items.0, Items.1 and so on until one is missing or empty, so a gap in the numbering ends
// the list. The names returned double as the section names of the languages.
QStringList supportedLanguages(const tintora::IniFile& ini)
{
    QStringList names;
    for (int i = 0;; ++i) {
        const QString name = ini.readString(QStringLiteral("SupportedLanguages"),
                                            QStringLiteral("LanguageComboBox.Items.%1").arg(i), {});
        if (name.isEmpty())
            return names;
        names << name;
    }
}

// Showing the widget polishes it and lays it out, which the style checks depend on, while
// WA_DontShowOnScreen keeps it off the desktop. RGB32 drops the alpha, so the pixels compare as
// plain colours. Callers index the image in widget coordinates, which fits a device pixel ratio of
// 1.
QImage renderStyled(QWidget& widget)
{
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QCoreApplication::processEvents();
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Qt Test runs each private slot as a test of its own, and a slot ending in _data fills the table
// for the slot of the same name. The tests reopen the files they need, so they can run singly; the
// application style sheet is the one state they share.
class TestShippedFiles : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each data row, also after a failure, so a sheet
    // installed by one of the style tests cannot change what a later test draws.
    void cleanup() { qApp->setStyleSheet({}); }

    void languageFileListsFourCompleteLanguages()
    {
        const tintora::IniFile ini(shippedLanguageFile());
        const QStringList languages = supportedLanguages(ini);
        QCOMPARE(languages, (QStringList{QStringLiteral("English"), QStringLiteral("繁體中文"),
                                         QStringLiteral("简体中文"), QStringLiteral("日本語")}));

        const QStringList englishKeys = keysOf(shippedLanguageFile(), QStringLiteral("English"));
        // Without a lower limit, an unreadable file would give empty lists for every language and
        // the comparisons below would pass with nothing compared.
        QVERIFY(englishKeys.size() > 40);
        for (const QString& language : languages) {
            const QStringList keys = keysOf(shippedLanguageFile(), language);
            // The size check catches keys that English lacks, and the loop below catches keys that
            // the language lacks. A single extra key fails here even when all the English ones are
            // present.
            QCOMPARE(keys.size(), englishKeys.size());
            for (const QString& key : englishKeys)
                QVERIFY2(keys.contains(key), qPrintable(language + ": no " + key));
            // The messages and the font have no English fall-back.
            for (int i = 1; i <= 5; ++i)
                QVERIFY2(
                    !ini.readString(language,
                                    QStringLiteral("Message%1").arg(i, 2, 10, QLatin1Char('0')), {})
                         .isEmpty(),
                    qPrintable(language));
            QVERIFY(!ini.readString(language, QStringLiteral("Font.Name"), {}).isEmpty());
            // The default of -1 makes a missing size fail the same test as a zero or negative one.
            QVERIFY(ini.readInteger(language, QStringLiteral("Font.Size"), -1) > 0);
        }
    }

    // Each row pairs a key with its exact English text. An empty text also makes the test look at
    // that key in all the other languages.
    void languageFileKeepsTheFixedTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("english");
        QTest::addRow("Message01") << "Message01"
                                   << "Failed to find any of the supported Varnell displays.";
        QTest::addRow("Message02") << "Message02"
                                   << "Can not connect to server. Please try again later.";
        QTest::addRow("Message03") << "Message03"
                                   << "You are using the latest version.";
        QTest::addRow("Message04") << "Message04"
                                   << "Exit";
        QTest::addRow("Message05") << "Message05"
                                   << "Update is found";
        QTest::addRow("tab Color Mode") << "ColorModeTabSheet.Caption"
                                        << "Color Mode";
        QTest::addRow("tab System") << "SystemTabSheet.Caption"
                                    << "System";
        QTest::addRow("empty result memo") << "ResultSettingMemo.Lines.0"
                                           << "";
        QTest::addRow("empty information memo") << "InformationMemo.Lines.0"
                                                << "";
    }

    void languageFileKeepsTheFixedTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, english);
        const tintora::IniFile ini(shippedLanguageFile());
        // Presence is checked apart from the value because two rows expect an empty text, which an
        // absent key could otherwise resemble.
        QVERIFY(ini.keyExists(QStringLiteral("English"), key));
        // The default "absent" matches no expected text, so a key that cannot be read never passes
        // as an empty one.
        QCOMPARE(ini.readString(QStringLiteral("English"), key, QStringLiteral("absent")), english);
        // The two line buffers must stay empty in every language.
        if (english.isEmpty()) {
            for (const QString& language : supportedLanguages(ini))
                QCOMPARE(ini.readString(language, key, QStringLiteral("absent")), QString());
        }
    }

    void everyLanguageHasItsHelpDocument()
    {
        const tintora::IniFile ini(shippedLanguageFile());
        QStringList names;
        for (const QString& language : supportedLanguages(ini)) {
            const QString name = ini.readString(language, QStringLiteral("HelpFileName"), {});
            // The name must be a bare file name, such as Tintora_UG-zh_TW.pdf. Digits, further
            // hyphens and path separators after the prefix are rejected.
            QVERIFY2(QRegularExpression(QStringLiteral("^Tintora_UG-[A-Za-z_]+\\.pdf$"))
                         .match(name)
                         .hasMatch(),
                     qPrintable(language + ": " + name));
            // Two languages may not share one document, so a section copied without changing its
            // help file fails here.
            QVERIFY2(!names.contains(name), qPrintable(name));
            names << name;
            // Each document must exist both in the source tree and in the program folder, which
            // catches a file that was added but not deployed.
            for (const QString& folder : {sourceDir() + QStringLiteral("/resources/help"),
                                          programDir() + QStringLiteral("/Help")}) {
                QFile pdf(folder + QLatin1Char('/') + name);
                QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(pdf.fileName()));
                // Comparing the first five bytes with the PDF signature also rejects an empty or
                // truncated file, since read() then returns fewer bytes.
                QVERIFY(pdf.read(5) == "%PDF-");
            }
        }
    }

    // Both files are opened without the Text flag, so the comparison is byte for byte and even a
    // change of line endings fails.
    void programFolderHoldsTheLanguageFile()
    {
        QFile source(shippedLanguageFile());
        QFile copy(programDir() + QStringLiteral("/Language.ini"));
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(copy.fileName()));
        QCOMPARE(copy.readAll(), source.readAll());
    }

    void picturesHaveTheirSizes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // This flag is also the expected answer of hasAlphaChannel(), so a picture marked false
        // must have no alpha channel at all.
        QTest::addColumn<bool>("transparentCorners");
        QTest::addRow("splash") << ":/pictures/splash.png" << QSize(990, 712) << true;
        QTest::addRow("emblem") << ":/pictures/emblem.png" << QSize(990, 712) << true;
        QTest::addRow("splitter") << ":/pictures/splitter.png" << QSize(650, 2) << false;
        // QImage rasterises the SVG at its own default size, so this row checks the size declared
        // in the drawing and needs Qt's SVG image plugin at run time.
        QTest::addRow("scalable icon") << ":/pictures/tintora.svg" << QSize(256, 256) << true;
        // For n = 16 this adds the row "icon 16", with the path ending in tintora-16.png and the
        // size 16 x 16.
        for (int n : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::addRow("icon %d", n)
                << QStringLiteral(":/pictures/icons/tintora-%1.png").arg(n) << QSize(n, n) << true;
    }

    void picturesHaveTheirSizes()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QFETCH(bool, transparentCorners);
        const QImage image(path);
        // A missing resource and a format without a plugin both give a null image, so the path is
        // reported before the size is compared.
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
        QCOMPARE(image.hasAlphaChannel(), transparentCorners);
        if (transparentCorners) {
            // The last pixel lies at size minus one: for 990 x 712 the far corner is (989, 711).
            // All four must be fully transparent, not just faint.
            for (const QPoint corner :
                 {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                  QPoint(size.width() - 1, size.height() - 1)})
                QCOMPARE(qAlpha(image.pixel(corner)), 0);
        }
    }

    void splashAvoidsTheKeyColour()
    {
        // The splash window shows every pixel of RGB 255, 255, 250 as a hole.
        const QImage splash =
            QImage(QStringLiteral(":/pictures/splash.png")).convertToFormat(QImage::Format_ARGB32);
        // A null image has depth 0, so a failed load stops here rather than passing through loops
        // that never run.
        QCOMPARE(splash.depth(), 32);
        int opaque = 0;
        for (int y = 0; y < splash.height(); ++y) {
            for (int x = 0; x < splash.width(); ++x) {
                const QRgb p = splash.pixel(x, y);
                // A fully transparent pixel may carry the key colour, but one with even slight
                // opacity may not.
                QVERIFY(!(qAlpha(p) > 0 && qRed(p) == 255 && qGreen(p) == 255 && qBlue(p) == 250));
                // Only alpha 255 counts as opaque. At 990 x 712 there are 704880 pixels, so more
                // than 352440 of them must be opaque.
                opaque += qAlpha(p) == 255 ? 1 : 0;
            }
        }
        // A panel, not a picture that is all hole.
        QVERIFY(opaque > splash.width() * splash.height() / 2);
    }

    void splitterIsOneGrey()
    {
        const QImage splitter(QStringLiteral(":/pictures/splitter.png"));
        // An image that fails to load has no rows to compare; the "splitter" row of
        // picturesHaveTheirSizes() is what reports that case.
        for (int y = 0; y < splitter.height(); ++y)
            for (int x = 0; x < splitter.width(); ++x)
                QCOMPARE(QColor(splitter.pixel(x, y)), QColor(195, 195, 195));
    }

    void paletteFileNamesOnlyKnownRoles()
    {
        QFile file(QStringLiteral(":/styles/varnell-tlx.palette"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
        const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
        // An entry is an optional group, a role and six lower-case hex digits.
        // "Disabled.Text=#808080" captures Disabled and Text, while "Window=#f0f0f0" leaves the
        // first capture empty. Upper-case digits do not match.
        const QRegularExpression entry(
            QStringLiteral("^(?:([A-Za-z]+)\\.)?([A-Za-z]+)=(#[0-9a-f]{6})$"));
        bool sawPalette = false;
        QStringList named;
        for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
                continue;
            if (line == QLatin1String("[Palette]")) {
                sawPalette = true;
                continue;
            }
            const QRegularExpressionMatch m = entry.match(line);
            // An entry ahead of the [Palette] header fails, and so does any other section header,
            // because it does not have the form of an entry.
            QVERIFY2(sawPalette && m.hasMatch(), qPrintable(line));
            bool ok = false;
            if (!m.captured(1).isEmpty()) {
                // keyToValue() reports through ok whether Qt knows the name, so a misspelt group
                // fails instead of being ignored.
                groups.keyToValue(m.captured(1).toLatin1().constData(), &ok);
                QVERIFY2(ok, qPrintable(line));
            }
            roles.keyToValue(m.captured(2).toLatin1().constData(), &ok);
            QVERIFY2(ok, qPrintable(line));
            // The group is dropped here, so a role counts as named whichever group its line gives.
            named << m.captured(2);
        }
        for (const char* role : {"Window", "WindowText", "Base", "Text", "Button", "ButtonText",
                                 "Highlight", "HighlightedText"})
            QVERIFY2(named.contains(QLatin1String(role)), role);
    }

    void styleSheetParsesAndLeavesFontsToTheLanguagePass()
    {
        QFile file(QStringLiteral(":/styles/varnell-tlx.qss"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString sheet = QString::fromUtf8(file.readAll());
        // A face set here would override the face of the chosen language.
        QVERIFY(!sheet.contains(QLatin1String("font-family")));
        // The colon must follow the word directly or after spaces, so the "font:" shorthand, which
        // also sets a face, is refused while "font-size:" and "font-weight:" are allowed.
        QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral("\\bfont\\s*:"))));

        // The message handler is a plain function pointer, so its lambda cannot capture a local; a
        // static list is reachable without capture. It outlives the call and is therefore cleared
        // first.
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
        qApp->setStyleSheet(sheet);
        // Qt reports a sheet it cannot parse as a logged warning rather than an error result.
        // Polishing a widget makes sure the sheet has been applied while the handler is still
        // listening.
        QWidget probe;
        probe.ensurePolished();
        // The handler is restored before the check because a failing QVERIFY2 returns at once and
        // would leave it installed for later tests.
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.filter(QStringLiteral("parse"), Qt::CaseInsensitive).isEmpty(),
                 qPrintable(warnings.join(QLatin1Char('\n'))));
    }

    void styleDrawsTheMainTabsAndKeepsOwnColours()
    {
        QFile file(QStringLiteral(":/styles/varnell-tlx.qss"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));

        QWidget window;
        window.resize(695, 417);
        auto* tabs = new QTabWidget(&window);
        // Style sheet rules can select by object name, so the widgets built here carry names for
        // such rules to match.
        tabs->setObjectName(QStringLiteral("TintoraPageControl"));
        // The tab widget fills the window from its origin, which lets the checks below use tab bar
        // rectangles as window positions.
        tabs->setGeometry(0, 0, 695, 417);
        auto* page = new QWidget;
        tabs->addTab(page, QStringLiteral("Color Mode"));
        tabs->addTab(new QWidget, QStringLiteral("System"));
        // A rule that sets its colour through its own palette, as Panel1 and Panel2 do.
        auto* rule = new QFrame(page);
        rule->setObjectName(QStringLiteral("Panel1"));
        rule->setGeometry(2, 74, 2, 191);
        // A plain widget paints its Window colour only when it fills its own background.
        rule->setAutoFillBackground(true);
        QPalette rulePalette = rule->palette();
        rulePalette.setColor(QPalette::Window, QColor(34, 34, 34));
        rule->setPalette(rulePalette);
        auto* memo = new QPlainTextEdit(page);
        memo->setObjectName(QStringLiteral("ColorModeMemo"));
        memo->setGeometry(40, 112, 321, 113);

        // The picture is taken before any tab rectangle is read, because showing the window
        // applies the style and layout that decide those rectangles.
        const QImage shot = renderStyled(window);
        QTabBar* bar = tabs->tabBar();
        QCOMPARE(bar->tabRect(0).size(), QSize(200, 40));
        QCOMPARE(bar->tabRect(1).size(), QSize(200, 40));
        // The first tab added becomes the current one, so it shows the selected colour and the
        // second the unselected one. The offset of 4 pixels keeps clear of the edge: with tabs 200
        // wide starting at 0, the samples lie at (4, 4) and (204, 4).
        QCOMPARE(QColor(shot.pixel(bar->tabRect(0).topLeft() + QPoint(4, 4))),
                 QColor(126, 100, 158));
        QCOMPARE(QColor(shot.pixel(bar->tabRect(1).topLeft() + QPoint(4, 4))), QColor(Qt::white));
        QVERIFY(bar->font().bold());

        // The rule is 2 pixels wide and 191 high, so (1, 100) is in its last column near the
        // middle. mapTo() adds the offset of the page within the window.
        const QPoint inRule = rule->mapTo(&window, QPoint(1, 100));
        QCOMPARE(QColor(shot.pixel(inRule)), QColor(34, 34, 34));
        // For a memo of 321 x 113 this samples (301, 56), inside the frame and well away from the
        // left edge where text and cursor would be drawn.
        const QPoint inMemo = memo->mapTo(&window, QPoint(memo->width() - 20, memo->height() / 2));
        QCOMPARE(QColor(shot.pixel(inMemo)), QColor(Qt::white));
    }
};

// The tests create widgets, so they need a QApplication rather than a core application. The class
// with Q_OBJECT is defined in a .cpp file, so its moc output has to be included after it.
TINTORA_TEST_MAIN(TestShippedFiles, QApplication)
#include "tst_shippedFiles.moc"
