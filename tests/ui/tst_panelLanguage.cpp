// The panel's language file: the language list, the stored choice, the fall-back from the chosen
// language to English to the text shown, the messages, and files in other encodings.
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QAbstractItemView>
#include <QStyledItemDelegate>
#include <QtTest>

#include "PanelFixture.h"
#include "TStyleManager.h"
#include "TestEnv.h"

using tintora::test::BoxAnswerer;
using tintora::test::PanelFixture;

namespace {

// Counts how often the list measures a row, that is shapes its text.
class MeasuringDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Mutable because sizeHint() is const. The count runs from construction and is not reset, so a
    // test reads the total since it installed the delegate.
    mutable int measured = 0;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The count goes up before the base class does the work, so the row still gets its real
        // size and the list is laid out as usual.
        ++measured;
        return QStyledItemDelegate::sizeHint(option, index);
    }
};

// The sections have gaps that the tests lean on. 日本語 lacks HelpButton and the red caption, which
// English has. Klingon holds one message and one empty caption. No section has Message03,
// AutoStartCheckBox, AboutTintoraMemo or InformationMemo, and just 日本語 sets a font. Filling a gap
// here changes what several tests prove.
const QByteArray ThreeLanguages = R"([SupportedLanguages]
LanguageComboBox.Items.0=English
LanguageComboBox.Items.1=日本語
LanguageComboBox.Items.2=Klingon

[English]
SelectLanguageLabel.Caption=Language:
HelpButton.Caption=Manual
ColorChangeRadioGroup.Items.1=Manual colour
GivenRLabeledEdit.EditLabel.Caption=Red
ColorModeMemo.Lines.0=English memo
Message01=E1
Message02=E2
HelpFileName=guide-en.pdf

[日本語]
Font.Name=No Such Face At All
Font.Size=11
SelectLanguageLabel.Caption=言語の選択：
ColorChangeRadioGroup.Items.1=手動
ColorModeMemo.Lines.0=日本語のメモ
Message01=J1
Message02=J2
HelpFileName=guide-ja.pdf

[Klingon]
Message01=K1
SelectLanguageLabel.Caption=
)";

// Returns what follows the equals sign on the first matching settings line. The marker keeps two
// cases apart: a line "CurrentLanguage=" gives an empty string, while no such line gives
// "<absent>".
QString savedLanguageName()
{
    for (const QString& line : PanelFixture::settingsLines())
        if (line.startsWith("CurrentLanguage="))
            return line.mid(int(strlen("CurrentLanguage=")));
    return "<absent>";
}

// Collects the shown texts in row order, so one comparison checks number, order and wording
// together. An empty box gives an empty list.
QStringList itemsOf(const QComboBox* box)
{
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

} // namespace

// The tests build their own fixture and panel, and a language file has to be written before
// makePanel(), because the panel fills its list and texts while it is built. Later changes go
// through UpdateInterfaceByLanguage() with a section name. Messages and the help file name are
// read from TintoraTexts rather than from the panel, so they can outlast a pass.
class PanelLanguageTest : public QObject
{
    Q_OBJECT

private slots:
    // The rows hold just the item number and value; languageList() adds the common key prefix. The
    // expected lists follow one rule: count up from 0 and stop at the first number that is missing
    // or has an empty value.
    void languageList_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("items");

        // Item 2 is missing, so reading stops there and D under 3 is not reached.
        QTest::addRow("gap after two") << QByteArray("0=A\n1=B\n3=D\n") << QStringList{"A", "B"};
        QTest::addRow("empty value ends it")
            << QByteArray("0=A\n1=B\n2=\n3=D\n") << QStringList{"A", "B"};
        // Without item 0 the count ends before it starts, so the list is empty although B is
        // there.
        QTest::addRow("first missing") << QByteArray("1=B\n") << QStringList{};
        // After 0 the next key sought ends in "1". The key "01" is a different text, so the list
        // ends with A.
        QTest::addRow("zero-padded is another key")
            << QByteArray("0=A\n01=B\n") << QStringList{"A"};
        // Twelve items take the numbers past 9. The names must come in numeric order, with L10 and
        // L11 after L9, where an order by key text would put them right after L1.
        QByteArray twelve;
        QStringList names;
        for (int i = 0; i < 12; ++i) {
            twelve += QByteArray::number(i) + "=L" + QByteArray::number(i) + "\n";
            names << "L" + QString::number(i);
        }
        QTest::addRow("twelve") << twelve << names;
    }

    void languageList()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, items);

        PanelFixture fixture;
        QByteArray file = "[SupportedLanguages]\n";
        // Splitting "0=A\n1=B\n" leaves an empty last piece, which is skipped so that no bare key
        // prefix gets into the file. "2=" is not empty and goes in as a key with an empty value.
        for (const QByteArray& line : list.split('\n'))
            if (!line.isEmpty())
                file += "LanguageComboBox.Items." + line + "\n";
        fixture.writeLanguageFile(file);
        auto panel = fixture.makePanel();
        QCOMPARE(itemsOf(panel->LanguageComboBox), items);
        // No language is stored here and the lists have no English, so the first row is selected;
        // an empty list has no current row, which Qt reports as -1.
        QCOMPARE(panel->LanguageComboBox->currentIndex(), items.isEmpty() ? -1 : 0);
    }

    // The selected row and the label are checked apart because they are found in different ways:
    // the row by comparing the stored name with the list, with row 0 when nothing matches, and the
    // label by looking up the section of that name.
    void storedLanguage_data()
    {
        QTest::addColumn<QByteArray>("stored"); // the settings line, empty for none
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("label");

        QTest::addRow("absent means English") << QByteArray() << 0 << "Language:";
        QTest::addRow("exact name") << QByteArray("CurrentLanguage=日本語") << 1 << "言語の選択：";
        // Not in the list by exact comparison, yet its section is found regardless of case.
        QTest::addRow("case differs") << QByteArray("CurrentLanguage=KLINGON") << 0 << "";
        // Esperanto has neither a list item nor a section, so the row falls to 0 and the label to
        // the English text.
        QTest::addRow("unknown name")
            << QByteArray("CurrentLanguage=Esperanto") << 0 << "Language:";
        // Here the settings line exists with nothing after the equals sign, which must end up the
        // same as having no line.
        QTest::addRow("empty name") << QByteArray("CurrentLanguage=") << 0 << "Language:";
    }

    void storedLanguage()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, selected);
        QFETCH(QString, label);

        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        if (!stored.isEmpty())
            PanelFixture::writeSettings("[CurrentLanguageSettings]\n" + stored + "\n");
        // Taken before the panel is built. The later check asks that the file still starts with
        // these bytes, so further settings may be added behind them, but a changed or moved
        // language line fails.
        const QByteArray before = stored.isEmpty() ? QByteArray() : PanelFixture::settingsBytes();
        auto panel = fixture.makePanel();

        QCOMPARE(panel->LanguageComboBox->currentIndex(), selected);
        QCOMPARE(panel->SelectLanguageLabel->text(), label);
        // Restoring the language writes nothing back.
        if (!stored.isEmpty())
            QVERIFY(PanelFixture::settingsBytes().startsWith(before));
        else
            QCOMPARE(savedLanguageName(), QString("<absent>"));
    }

    // A text is sought in the named section, then in English, and last the control keeps what it
    // showed. One panel goes through two languages in turn, so the second pass also shows that
    // nothing is left over from the first.
    void fallBackChain()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        auto panel = fixture.makePanel();

        panel->UpdateInterfaceByLanguage(nullptr, "日本語");
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("言語の選択："));
        // Missing in the language: the English value.
        QCOMPARE(panel->HelpButton->text(), QString("Manual"));
        // The key for a labelled edit names its inner label, GivenRLabeledEdit.EditLabel.Caption,
        // and the result is read back from the edit itself.
        QCOMPARE(panel->GivenRLabeledEdit->labelCaption(), QString("Red"));
        // Radio items fall back one by one. Item 1 has a Japanese text while item 0 is in neither
        // section, so one group can show two languages at once.
        QCOMPARE(panel->ColorChangeRadioGroup->itemText(1), QString("手動"));
        QCOMPARE(panel->ColorChangeRadioGroup->itemText(0), QString("Auto-change Color"));
        // Missing in both: what the control showed.
        QCOMPARE(panel->AutoStartCheckBox->text(), QString("Start Tintora when I start Windows"));
        QCOMPARE(panel->GivenGLabeledEdit->labelCaption(), QString("G"));
        QCOMPARE(panel->ColorModeTabSheet->caption(), QString("Color Mode"));
        // The sheet's caption and the text on its tab are held in two places and have to agree.
        QCOMPARE(panel->TintoraPageControl->tabText(0), QString("Color Mode"));

        panel->UpdateInterfaceByLanguage(nullptr, "Klingon");
        // Present and empty is not absent: the caption is emptied, not taken from English.
        QCOMPARE(panel->SelectLanguageLabel->text(), QString());
        // Klingon has no text for item 1, so it returns to English and does not keep 手動 from the
        // pass before.
        QCOMPARE(panel->ColorChangeRadioGroup->itemText(1), QString("Manual colour"));
    }

    // Memos leave out the last step of the chain: with no line in the language or in English they
    // do not keep what they showed.
    void memoLines()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        auto panel = fixture.makePanel();

        QCOMPARE(panel->ColorModeMemo->lines(), QStringList{"English memo"});
        // No key in either section: one empty line, the designed text gone.
        QCOMPARE(panel->AboutTintoraMemo->lines(), QStringList{""});
        QCOMPARE(panel->InformationMemo->lines(), QStringList{""});
        panel->UpdateInterfaceByLanguage(nullptr, "日本語");
        QCOMPARE(panel->ColorModeMemo->lines(), QStringList{"日本語のメモ"});
        // The size comes from Font.Size in the 日本語 section. It applies to AboutTintoraMemo as
        // well, which has no text of its own there.
        QCOMPARE(panel->ColorModeMemo->font().pointSize(), 11);
        QCOMPARE(panel->AboutTintoraMemo->font().pointSize(), 11);
        panel->UpdateInterfaceByLanguage(nullptr, "Klingon");
        // Neither Klingon nor English sets a size, so the memo goes to 8 and does not stay at the
        // 11 of the previous language.
        QCOMPARE(panel->ColorModeMemo->font().pointSize(), 8);
    }

    // The order of the passes is the test. Message 2 goes from E2 to J2 and then stays, because
    // Klingon brings just Message01.
    void messagesKeepTheLastLanguage()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        auto panel = fixture.makePanel();

        panel->UpdateInterfaceByLanguage(nullptr, "English");
        QCOMPARE(TintoraTexts::MessageText(2), QString("E2"));
        // Message03 is in no section, so the built-in text shows.
        QCOMPARE(TintoraTexts::MessageText(3), QString("You are using the latest version."));
        panel->UpdateInterfaceByLanguage(nullptr, "日本語");
        QCOMPARE(TintoraTexts::MessageText(2), QString("J2"));
        QCOMPARE(TintoraTexts::HelpFileName(), QString("guide-ja.pdf"));
        panel->UpdateInterfaceByLanguage(nullptr, "Klingon");
        QCOMPARE(TintoraTexts::MessageText(1), QString("K1"));
        // No English fall-back for messages: the Japanese text stays.
        QCOMPARE(TintoraTexts::MessageText(2), QString("J2"));
        // The help file name does fall back to English.
        QCOMPARE(TintoraTexts::HelpFileName(), QString("guide-en.pdf"));
    }

    // Without a file the list is empty and the controls keep their designed texts, while the
    // messages and the help file name come from the program itself.
    void noLanguageFile()
    {
        PanelFixture fixture;
        auto panel = fixture.makePanel();

        QCOMPARE(panel->LanguageComboBox->count(), 0);
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("Select Language:"));
        QCOMPARE(panel->ColorChangeRadioGroup->items(),
                 QStringList({"Auto-change Color", "Manual-change Color", "Disable"}));
        QCOMPARE(panel->GivenLuminanceLabeledEdit->labelCaption(), QString("Luminance"));
        // The memo ends with one empty line here too, just as it does when a file lacks its key.
        QCOMPARE(panel->ColorModeMemo->lines(), QStringList{""});
        // Earlier tests in this program loaded other messages, so this also shows that those do
        // not carry over to a new fixture and panel.
        QCOMPARE(TintoraTexts::MessageText(1),
                 QString("Failed to find any of the supported Varnell displays."));
        QCOMPARE(TintoraTexts::HelpFileName(), QString("Tintora_UG-en.pdf"));
        // "Tahoma" is asked for; a face the machine has is used.
        QVERIFY(QFontDatabase::hasFamily(panel->SelectLanguageLabel->font().family()));
        QVERIFY(QFontDatabase::hasFamily(panel->ColorModeMemo->font().family()));
    }

    void utf16File()
    {
        PanelFixture fixture;
        // The line ends are changed while the text is still a QString, so that CR and LF are each
        // encoded as a full UTF-16 unit. A CR left on a value would show at once: "日本語\r" is not
        // equal to "日本語".
        fixture.writeLanguageFile(
            tintora::test::utf16le(QString::fromUtf8(ThreeLanguages).replace("\n", "\r\n")));
        PanelFixture::writeSettings("[CurrentLanguageSettings]\nCurrentLanguage=日本語\n");
        auto panel = fixture.makePanel();

        QCOMPARE(itemsOf(panel->LanguageComboBox), QStringList({"English", "日本語", "Klingon"}));
        // The stored name has to match a list item that was read from the UTF-16 file, so both
        // must be decoded to the same text.
        QCOMPARE(panel->LanguageComboBox->currentIndex(), 1);
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("言語の選択："));
        QCOMPARE(TintoraTexts::MessageText(2), QString("J2"));
    }

    void textsArePlain()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile("[English]\n"
                                  "SelectLanguageLabel.Caption=<b>bold</b> &amp; <i>x\n"
                                  "AutoStartCheckBox.Caption=Start & stay\n"
                                  "SystemTabSheet.Caption=A&B\n"
                                  "ColorChangeRadioGroup.Items.0=R&D\n");
        auto panel = fixture.makePanel();

        // Checked apart from the text, because text() returns the same string in either case. With
        // its default format a QLabel would take the tags for rich text and draw bold letters.
        QCOMPARE(panel->SelectLanguageLabel->textFormat(), Qt::PlainText);
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("<b>bold</b> &amp; <i>x"));
        // '&' is shown, not taken as a keyboard mnemonic.
        QCOMPARE(panel->AutoStartCheckBox->text(), QString("Start && stay"));
        // QTabBar reads a single '&' as a mnemonic, so the tab holds "A&&B" while the sheet's
        // caption keeps the plain "A&B".
        QCOMPARE(panel->TintoraPageControl->tabText(1), QString("A&&B"));
        QCOMPARE(panel->SystemTabSheet->caption(), QString("A&B"));
        QCOMPARE(panel->ColorChangeRadioGroup->itemText(0), QString("R&D"));
        // A second pass falls back to those texts unchanged.
        panel->UpdateInterfaceByLanguage(nullptr, "None");
        QCOMPARE(panel->SystemTabSheet->caption(), QString("A&B"));
        // Escaping a text that is already escaped would give "Start &&&& stay" here.
        QCOMPARE(panel->AutoStartCheckBox->text(), QString("Start && stay"));
    }

    void onlyThePanelsOwnControls()
    {
        PanelFixture fixture;
        // Inner parts of composite controls carry names too; the pass must not reach them.
        fixture.writeLanguageFile("[English]\n"
                                  "EditLabel.Caption=WRONG\n"
                                  "Item0.Caption=WRONG\n"
                                  "Lux1ComboBox.Caption=WRONG\n"
                                  "ColorModePanel.Caption=WRONG\n");
        auto panel = fixture.makePanel();

        QCOMPARE(panel->GivenRLabeledEdit->EditLabel->text(), QString("R"));
        QCOMPARE(panel->ColorChangeRadioGroup->buttonAt(0)->text(), QString("Auto-change Color"));
        // This box is one of the panel's own controls, yet a Caption key for it changes neither
        // its current text nor its items.
        QCOMPARE(panel->Lux1ComboBox->currentText(), QString("1Lux / A"));
        QCOMPARE(panel->Lux1ComboBox->itemText(2), QString("1Lux / D65"));
    }

    // A choice counts as the user's when it comes through the box's activated signal or by typing.
    // The test tells the cases apart by whether the settings line appears and whether the label
    // changes.
    void userPicksALanguage()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        auto panel = fixture.makePanel();
        QComboBox* box = panel->LanguageComboBox;

        // Code that selects a row is no choice of the user's.
        box->setCurrentIndex(1);
        QCOMPARE(savedLanguageName(), QString("<absent>"));
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("Language:"));

        // Row 1 is already current from the step above, so the panel has to act on the signal
        // itself and not on a change of row.
        emit box->activated(1);
        QCOMPARE(savedLanguageName(), QString("日本語"));
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("言語の選択："));

        // Typing a name that is not in the list selects nothing: an empty name is stored and
        // the English texts apply.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), "Eng");
        // An empty string, not "<absent>": the settings line has been written with no name after
        // it.
        QCOMPARE(savedLanguageName(), QString(""));
        QCOMPARE(panel->SelectLanguageLabel->text(), QString("Language:"));
        // These letters follow "Eng" and complete the name. It takes effect with the last letter,
        // without Enter being pressed.
        QTest::keyClicks(box->lineEdit(), "lish");
        QCOMPARE(savedLanguageName(), QString("English"));
    }

    // Kept last: it puts the program's style in force for the rest of this test program.
    void theLanguageListIsLaidOutOnlyWhenItOpens()
    {
        PanelFixture fixture;
        fixture.writeLanguageFile(ThreeLanguages);
        auto panel = fixture.makePanel();
        panel->show();
        QComboBox* box = panel->LanguageComboBox;
        // The box is the parent, so the delegate is deleted with it. It is installed before the
        // style is set, so that measuring caused by the style is counted.
        auto* delegate = new MeasuringDelegate(box);
        box->setItemDelegate(delegate);

        // The style comes after the panel is built; measuring the hidden list's rows then would
        // load the Chinese and Japanese fonts long before anyone opens it.
        QVERIFY(TStyleManager::TrySetStyle(QStringLiteral("Varnell TLX"), false));
        // Layout work is often posted for later. Running the event loop for a while lets it
        // happen, as a zero read at once would prove little.
        QTest::qWait(50);
        QCOMPARE(delegate->measured, 0);
        // If setting the style had replaced the delegate, the count would stay at 0 whatever was
        // measured. This makes the zero above mean something.
        QCOMPARE(box->itemDelegate(), delegate);

        box->showPopup();
        QTRY_VERIFY(box->view()->isVisible());
        QVERIFY(delegate->measured > 0);
        // Starting at -1 lets a first row at top 0 pass. QRect::bottom() is the last pixel row
        // inside, so after a row covering 0 to 19 the next must start at 20 or lower down;
        // overlapping rows fail.
        int bottom = -1;
        for (int row = 0; row < box->count(); ++row) {
            const QRect rect = box->view()->visualRect(box->model()->index(row, 0));
            QVERIFY2(rect.height() > 0 && rect.top() > bottom, qPrintable(QString::number(row)));
            bottom = rect.bottom();
        }
        // A viewport of height h shows pixel rows 0 to h - 1, so this holds when the last row fits
        // without being cut off.
        QVERIFY(box->view()->viewport()->height() > bottom);
        box->hidePopup();
    }
};

TINTORA_TEST_MAIN(PanelLanguageTest, QApplication)
#include "tst_panelLanguage.moc"
