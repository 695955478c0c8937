// The window style's colours against the contrast a reader needs: every text 4.5:1 on what it
// is drawn on, every focus mark 3:1 against the pixels it replaces and its surroundings, read
// from the style's own files; and the focus marks as the panel draws them.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QtTest>

#include <cmath>

#include "LightEstimate.h"
#include "PanelFixture.h"
#include "TLightView.h"
#include "TStyleManager.h"
#include "TestEnv.h"

using tintora::test::PanelFixture;

namespace {

// Relative luminance as the web accessibility guidelines define it: each sRGB channel is made
// linear, then weighted. Black gives 0 and white 1, since the three weights add up to 1. Alpha
// plays no part, so a see-through colour has to go through over() first.
double luminance(const QColor& c)
{
    // Undoes the sRGB transfer curve: a straight segment near black, a power curve above it.
    // Weighting the stored values directly would make mid tones count as far brighter than they
    // are.
    const auto channel = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
           0.0722 * channel(c.blueF());
}

// Contrast ratio from 1 (same luminance) to 21 (black and white: 1.05 / 0.05). The lighter colour
// always goes on top of the fraction, so the order of the arguments does not matter. The 0.05 also
// keeps the divisor above zero when one colour is black.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A colour drawn partly see-through over a background, as the screen shows it.
QColor over(const QColor& fg, const QColor& bg)
{
    // Alpha 1 gives the foreground unchanged, alpha 0 the background; white at alpha 0.5 over
    // black gives 0.5 in each channel. The result is opaque and the background's own alpha is
    // ignored, so bg should be an opaque colour.
    const double a = fg.alphaF();
    return QColor::fromRgbF(float(fg.redF() * a + bg.redF() * (1 - a)),
                            float(fg.greenF() * a + bg.greenF() * (1 - a)),
                            float(fg.blueF() * a + bg.blueF() * (1 - a)));
}

QString readFile(const QString& path)
{
    // A file that cannot be opened reads as empty text. parseSheet() then returns no rules, and
    // the size check in initTestCase() fails the run.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The style sheet as selector -> property -> value, one entry per selector of a rule.
using Rules = QHash<QString, QHash<QString, QString>>;

// Cuts the text at fixed characters instead of parsing the full grammar, which relies on the sheet
// having no nested blocks and no braces, semicolons or commas inside quoted text. "QMenu, QToolTip
// { color: #ffffff; }" becomes two entries, QMenu and QToolTip, each with color set to #ffffff.
Rules parseSheet(QString sheet)
{
    // Comments go first, because a brace, colon or semicolon inside one would be taken for syntax
    // below. The match is non-greedy, so it ends at the first closing mark and keeps the rules
    // between two comments; the option lets a comment span lines.
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"),
                                    QRegularExpression::DotMatchesEverythingOption));
    Rules rules;
    for (const QString& block : sheet.split(QLatin1Char('}'))) {
        // Splitting at the closing brace leaves a last piece, often just white space, that has no
        // opening brace and holds no rule.
        const qsizetype open = block.indexOf(QLatin1Char('{'));
        if (open < 0)
            continue;
        QHash<QString, QString> declarations;
        for (const QString& d : block.mid(open + 1).split(QLatin1Char(';'))) {
            // Only the first colon separates name from value, so a value such as a resource path
            // may hold more of them. Requiring a position above 0 also drops the empty piece after
            // the last semicolon, where indexOf() gives -1.
            const qsizetype colon = d.indexOf(QLatin1Char(':'));
            if (colon > 0)
                declarations[d.left(colon).trimmed()] = d.mid(colon + 1).trimmed();
        }
        // simplified() turns line breaks and runs of spaces into one space, so the keys match the
        // selectors as the tests spell them. When a selector appears in several rules the
        // declarations are merged, and the later value of a property replaces the earlier one.
        for (const QString& selector : block.left(open).split(QLatin1Char(',')))
            rules[selector.simplified()].insert(declarations);
    }
    return rules;
}

// The colour a value names (the last word that is one: "2px solid #f6f2ff" gives #f6f2ff).
QColor colourIn(const QString& value)
{
    // Only the # notation counts: "none", "transparent" or a colour given by name yields an
    // invalid colour, which the tests report through isValid() instead of measuring it.
    const QStringList words = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        if (QColor c(*it); c.isValid() && it->startsWith(QLatin1Char('#')))
            return c;
    return {};
}

} // namespace

// initTestCase() fills the rules and the palette once, and the tests only read them. Most tests
// work on colour values alone; focusMarksAreDrawn() needs a real window, which its first row
// builds and the later rows share.
class StyleContrastTest : public QObject
{
    Q_OBJECT

    Rules m_rules;
    QPalette m_palette;
    // Declared before m_panel, so that even without cleanupTestCase() the panel is destroyed
    // before the fixture that made it.
    std::unique_ptr<PanelFixture> m_fixture;
    std::unique_ptr<TTintoraFrame> m_panel;

    // "selector.property" of the sheet, "palette.Role" (or "palette.Disabled.Role") of the
    // palette, or a colour.
    QColor colour(const QString& ref) const
    {
        if (ref.startsWith(QLatin1Char('#')))
            return QColor(ref);
        // The last dot separates the two parts: "palette.Disabled.Text" gives "palette.Disabled"
        // and "Text", and "QLineEdit:focus.border-color" gives "QLineEdit:focus" and
        // "border-color".
        const qsizetype dot = ref.lastIndexOf(QLatin1Char('.'));
        const QString where = ref.left(dot);
        const QString what = ref.mid(dot + 1);
        if (where.startsWith(QLatin1String("palette"))) {
            const bool disabled = where.endsWith(QLatin1String("Disabled"));
            bool ok = false;
            // The role is looked up by its enum name. A misspelt one leaves ok false and gives an
            // invalid colour, so the test fails on it rather than using -1 as a role.
            const int role = QMetaEnum::fromType<QPalette::ColorRole>().keyToValue(
                what.toLatin1().constData(), &ok);
            return ok ? m_palette.color(disabled ? QPalette::Disabled : QPalette::Active,
                                        QPalette::ColorRole(role))
                      : QColor();
        }
        // The selector must match a key exactly; there is no cascade. If "QLineEdit:focus" has no
        // such property, the value of plain "QLineEdit" is not used in its place.
        if (!m_rules.contains(where))
            return {};
        const auto& rule = m_rules[where];
        // A rule may set its border in the short form only: "border: 2px solid #f6f2ff" then
        // answers for border-color. An explicit border-color is preferred wherever it stands in
        // the rule.
        if (what == QLatin1String("border-color") && !rule.contains(what))
            return colourIn(rule.value(QStringLiteral("border")));
        return colourIn(rule.value(what));
    }

private slots:
    void initTestCase()
    {
        m_rules = parseSheet(readFile(QStringLiteral(":/styles/varnell-tlx.qss")));
        // Guards against a sheet that was not found or not understood: with no rules at all,
        // everyTextColourIsChecked() would loop over nothing and pass.
        QVERIFY(m_rules.size() > 20);
        // The palette as the style applies it.
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Varnell TLX"), false));
        // Has to follow TrySetStyle(); read earlier, it would be the palette from before the
        // style.
        m_palette = QApplication::palette();
    }

    // Every text colour of the sheet and of the palette, with the colour it is drawn on.
    static QList<QPair<QString, QString>> textRows()
    {
        // Both the rows of texts() and the completeness check in everyTextColourIsChecked() come
        // from this list, so the two cannot drift apart. It returns a value, so Qt Test does not
        // run it as a test.
        QList<QPair<QString, QString>> rows;
        const auto row = [&rows](const QByteArray& text, const QByteArray& background) {
            rows.append({QString::fromLatin1(text), QString::fromLatin1(background)});
        };
        const char* const tab = "QTabWidget#TintoraPageControl > QTabBar::tab";
        const char* const selected = "QTabWidget#TintoraPageControl > QTabBar::tab:selected";
        // Becomes "QTabWidget#TintoraPageControl > QTabBar::tab:!selected:hover.background-color".
        // The order of the states has to be the sheet's own, as the lookup compares text.
        const QByteArray hover =
            QByteArray(tab).replace("::tab", "::tab:!selected:hover") + ".background-color";
        row(QByteArray(tab) + ".color", QByteArray(tab) + ".background-color");
        row(QByteArray(selected) + ".color", QByteArray(selected) + ".background-color");
        row(QByteArray(tab) + ".color", hover);
        // These are measured on backgrounds other than their own: once on the window and once on
        // the message box, whose colour the sheet sets separately.
        for (const char* label : {"QLabel", "QLabel#TitleAboutTintoraLabel",
                                  "QLabel#ColorTempAmbientLightLabel", "QCheckBox",
                                  "QCheckBox:disabled", "QPlainTextEdit#AboutTintoraMemo"}) {
            row(QByteArray(label) + ".color", "palette.Window");
            row(QByteArray(label) + ".color", "QMessageBox.background-color");
        }
        for (const char* own : {"QPlainTextEdit", "QPlainTextEdit#ColorModeMemo", "QLineEdit",
                                "QLineEdit:read-only", "QComboBox", "QComboBox QAbstractItemView",
                                "QComboBox QAbstractItemView::item:selected", "QPushButton",
                                "QPushButton:pressed", "QPushButton:disabled", "QMenu",
                                "QMenu::item:selected", "QToolTip"})
            row(QByteArray(own) + ".color", QByteArray(own) + ".background-color");
        // From here the text and the background come from different rules: a state that changes
        // only one of them is paired with the other from the plain control.
        row("QPushButton.color", "QPushButton:hover.background-color");
        row("QLineEdit:disabled.color", "QLineEdit.background-color");
        row("QComboBox:disabled.color", "QComboBox.background-color");
        row("QMenu::item:disabled.color", "QMenu.background-color");
        for (const char* selection :
             {"QPlainTextEdit", "QLineEdit", "QComboBox", "QComboBox QAbstractItemView"})
            row(QByteArray(selection) + ".selection-color",
                QByteArray(selection) + ".selection-background-color");
        // The palette, for whatever the sheet does not paint itself.
        for (const auto& [text, background] :
             {std::pair{"WindowText", "Window"}, {"Text", "Base"}, {"ButtonText", "Button"},
              {"HighlightedText", "Highlight"}, {"ToolTipText", "ToolTipBase"},
              {"PlaceholderText", "Base"}, {"Link", "Window"}, {"LinkVisited", "Window"}})
            row(QByteArray("palette.") + text, QByteArray("palette.") + background);
        for (const auto& [text, background] :
             {std::pair{"WindowText", "Window"}, {"Text", "Base"}, {"ButtonText", "Button"}})
            row(QByteArray("palette.Disabled.") + text,
                QByteArray("palette.Disabled.") + background);
        return rows;
    }

    // The panel goes first, then its fixture. Both are still null if focusMarksAreDrawn() did not
    // run, and reset() then does nothing.
    void cleanupTestCase()
    {
        m_panel.reset();
        m_fixture.reset();
    }

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("background");
        for (const auto& [text, background] : textRows())
            QTest::addRow("%s on %s", qPrintable(text), qPrintable(background))
                << text << background;
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QString, background);
        const QColor fg = colour(text);
        const QColor bg = colour(background);
        // Checked before measuring, because an invalid QColor reads as black and could pass
        // against a light colour.
        QVERIFY2(fg.isValid() && bg.isValid(), qPrintable(text + " / " + background));
        const double ratio = contrast(over(fg, bg), bg);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 %2 on %3 %4: %5:1")
                                              .arg(text, fg.name(), background, bg.name())
                                              .arg(ratio, 0, 'f', 2)));
    }

    void everyTextColourIsChecked()
    {
        // A text colour added to the sheet without a row in textRows() would go unchecked.
        QSet<QString> checked;
        for (const auto& row : textRows())
            checked << row.first;
        // Compares the exact "selector.property" names, so a new rule with its own color or
        // selection-color fails here until textRows() names it, even if the colour equals one
        // already checked.
        for (auto rule = m_rules.cbegin(); rule != m_rules.cend(); ++rule)
            for (const char* property : {"color", "selection-color"})
                if (rule->contains(QString::fromLatin1(property)))
                    QVERIFY2(checked.contains(rule.key() + QLatin1Char('.') +
                                              QString::fromLatin1(property)),
                             qPrintable(rule.key()));
    }

    void lightPageTexts()
    {
        const QColor window = m_palette.color(QPalette::Window);
        const QColor base = m_palette.color(QPalette::Base);
        // These colours come from code instead of the sheet, so textRows() cannot cover them. The
        // dim one is blended through over() for each background, so any alpha in it is measured as
        // it appears there.
        const QColor dim = TLightView::dimColour(m_palette);
        QVERIFY2(contrast(over(dim, window), window) >= 4.5, "legend, axes, display name");
        QVERIFY2(contrast(over(dim, base), base) >= 4.5, "no reading yet, in the plot");
        QVERIFY2(contrast(TLightView::accentColour(m_palette), window) >= 4.5,
                 "caption and lux axis");
        QVERIFY(contrast(m_palette.color(QPalette::WindowText), window) >= 4.5);
        // Five samples, 3000 to 7000 K in steps of 1000, each used as a text colour on the window.
        for (int kelvin = 3000; kelvin <= 7000; kelvin += 1000) {
            double rgb[3];
            tintora::LightColour(kelvin, rgb);
            const QColor label = QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
            QVERIFY2(contrast(label, window) >= 4.5, qPrintable(QString::number(kelvin)));
        }
    }

    void focusMarks_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QStringList>("against");
        // Each mark against the colour of the same pixels without the focus and against what
        // lies beside it: the control's own face and the panel it sits on.
        const QString panel = QStringLiteral("palette.Window");
        QTest::newRow("edit") << "QLineEdit:focus.border-color"
                              << QStringList{"QLineEdit.border-color", "QLineEdit.background-color",
                                             "QLineEdit:read-only.background-color", panel};
        QTest::newRow("combo box")
            << "QComboBox:focus.border-color"
            << QStringList{"QComboBox.border-color", "QComboBox:hover.border-color",
                           "QComboBox.background-color", panel};
        QTest::newRow("check box") << "QCheckBox::indicator:focus.border-color"
                                   << QStringList{"QCheckBox::indicator.border-color",
                                                  "QCheckBox::indicator.background-color",
                                                  "QCheckBox::indicator:checked.background-color",
                                                  panel};
        QTest::newRow("button") << "QPushButton:focus.border-color"
                                << QStringList{"QPushButton.border-color",
                                               "QPushButton.background-color", panel,
                                               "QMessageBox.background-color"};
        QTest::newRow("memo") << "QPlainTextEdit:focus.border-color"
                              << QStringList{"QPlainTextEdit.border-color",
                                             "QPlainTextEdit.background-color", panel};
        QTest::newRow("about text") << "QPlainTextEdit#AboutTintoraMemo:focus.border-color"
                                    << QStringList{panel};
        QTest::newRow("mode text") << "QPlainTextEdit#ColorModeMemo:focus.border-color"
                                   << QStringList{"QPlainTextEdit#ColorModeMemo.background-color"};
        // The literal is taken by colour() as it is, with no lookup in the sheet or the palette.
        QTest::newRow("radio button") << "TRadioGroup > QRadioButton:focus.border-color"
                                      << QStringList{"#ffffff"};
        QTest::newRow("page tab")
            << "QTabWidget#TintoraPageControl > QTabBar::tab:selected:focus.border-color"
            << QStringList{"QTabWidget#TintoraPageControl > QTabBar::tab:selected.border-color"};
        QTest::newRow("light picture")
            << "TLightView:focus.border-color" << QStringList{panel, "palette.Base"};
        // In menus and lists the selected row's border is the mark, so it is measured against both
        // the list's background and the row's own fill.
        QTest::newRow("menu item")
            << "QMenu::item:selected.border-color"
            << QStringList{"QMenu.background-color", "QMenu::item:selected.background-color"};
        QTest::newRow("list row")
            << "QComboBox QAbstractItemView::item:selected.border-color"
            << QStringList{"QComboBox QAbstractItemView.background-color",
                           "QComboBox QAbstractItemView::item:selected.background-color"};
    }

    void focusMarks()
    {
        QFETCH(QString, mark);
        QFETCH(QStringList, against);
        const QColor m = colour(mark);
        QVERIFY2(m.isValid(), qPrintable(mark));
        for (const QString& other : against) {
            const QColor o = colour(other);
            QVERIFY2(o.isValid(), qPrintable(other));
            // The mark has to reach 3:1 against each colour in the list, not just one. Alpha is
            // not blended here, so the marks are measured as opaque colours.
            const double ratio = contrast(m, o);
            QVERIFY2(ratio >= 3.0, qPrintable(QStringLiteral("%1 %2 against %3 %4: %5:1")
                                                  .arg(mark, m.name(), other, o.name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }

    void focusMarksAreDrawn_data()
    {
        // Object names for findChild(), except "tabs", which stands for the tab bar of the main
        // page control.
        QTest::addColumn<QString>("control");
        for (const char* name : {"tabs", "Item0", "ColorModeMemo", "Lux1CheckBox", "Lux64ComboBox",
                                 "LanguageComboBox", "AutoStartCheckBox", "AboutTintoraMemo",
                                 "LightView"})
            QTest::newRow(name) << name;
    }

    void focusMarksAreDrawn()
    {
        // As the screen shows it, with the style in force: the focused control differs from
        // itself without the focus by a mark of 3:1 at least as large as a 1 px ring round a
        // 16 px box, and a mouse user, who never gives it the focus, sees it as before.
        QFETCH(QString, control);
        // Built by whichever row runs first, so a single row can also be run alone. Later rows
        // find the pages and the focus as the previous row left them, which is why both are set
        // again below.
        if (!m_panel) {
            m_fixture = std::make_unique<PanelFixture>();
            m_panel = m_fixture->makePanel();
            m_panel->show();
        }
        TTintoraFrame* panel = m_panel.get();
        // A widget in a window that is not active does not get the keyboard focus, so hasFocus()
        // below would stay false.
        QVERIFY(QTest::qWaitForWindowActive(panel));
        QWidget* w = control == QLatin1String("tabs")
                         ? static_cast<QWidget*>(panel->TintoraPageControl->tabBar())
                         : panel->findChild<QWidget*>(control);
        QVERIFY(w);
        // A control on a hidden page cannot take the focus, so its page is brought up first: 1 for
        // the system page, 2 for the light page, 0 for everything else. The same is then done for
        // the inner pages, where 1 is the manual one.
        const int page = w == panel->TintoraPageControl->tabBar() ? 0
                         : panel->SystemTabSheet->isAncestorOf(w) ? 1
                         : panel->LightTabSheet->isAncestorOf(w)  ? 2
                                                                  : 0;
        panel->TintoraPageControl->setCurrentIndex(page);
        panel->ColorModeMemoPageControl->setCurrentIndex(
            panel->ManualChangeTabSheet->isAncestorOf(w) ? 1 : 0);
        // Parks the focus on the panel itself, so that the first picture shows the control without
        // it, also when the previous row left the focus there.
        panel->setFocus();
        QTRY_VERIFY(!w->hasFocus());
        const QImage before = w->grab().toImage();
        // The keyboard reason matters: a control may show its mark only when the focus arrives by
        // key.
        w->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(w->hasFocus());
        const QImage after = w->grab().toImage();
        // The loop reads both pictures at the same coordinates, so the focus must not change the
        // control's size.
        QCOMPARE(after.size(), before.size());
        int changed = 0;
        for (int y = 0; y < after.height(); ++y)
            for (int x = 0; x < after.width(); ++x)
                if (contrast(before.pixelColor(x, y), after.pixelColor(x, y)) >= 3.0)
                    ++changed;
        // 4 * 16 is 64 pixels, four sides of 16. Pixels that change by less than 3:1, such as a
        // faint tint or a soft edge, are not counted.
        QVERIFY2(changed >= 4 * 16, qPrintable(QStringLiteral("%1 pixels").arg(changed)));
    }
};

TINTORA_TEST_MAIN(StyleContrastTest, QApplication)
#include "tst_styleContrast.moc"
