// The panel's controls and their kinds, places, hidden controls and tab order; the tab painter;
// and the behaviour of the panel's own widget classes that the rest of the program relies on.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QtTest>

#include "PanelFixture.h"
#include "TestEnv.h"

using tintora::test::PanelFixture;

namespace {

// Builds one real panel, then checks it against tables of expected names, classes and rectangles,
// and checks the tab painting by reading pixels from images. The tests run in declaration order on
// that shared panel, so a test that changes the page, a caption or the application's style sheet
// has to put it back for the next one. The last three tests need no panel and make their own
// widgets. Accent is the colour the painted tabs are matched against, pixel for pixel.
const QColor Accent(126, 100, 158);

// Rows of the image that hold any pixel of colour c within rect.
QRect pixelsOf(const QImage& image, const QRect& area, const QColor& c)
{
    // Grows to the bounding box of the matches: hits at (3,5) and (9,7) give QRect(3,5,7,3). With
    // no hit it stays a null rectangle, which callers test with isEmpty(). The comparison is
    // exact, so blended pixels at the edge of a glyph don't count.
    QRect found;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == c)
                found |= QRect(x, y, 1, 1);
    return found;
}

} // namespace

class PanelLayoutTest : public QObject
{
    Q_OBJECT

    PanelFixture* m_fixture = nullptr;
    // Must be gone before the fixture that made it, hence the explicit reset in cleanupTestCase()
    // instead of waiting for this object's destructor.
    std::unique_ptr<TTintoraFrame> m_panel;

private slots:
    void initTestCase()
    {
        m_fixture = new PanelFixture;
        m_panel = m_fixture->makePanel();
        m_panel->show();
        // Exposure is enough here: these tests never depend on the window being active, as
        // keyboard focus tests would.
        QVERIFY(QTest::qWaitForWindowExposed(m_panel.get()));
    }
    void cleanupTestCase()
    {
        m_panel.reset();
        delete m_fixture;
    }
    // QtTest runs this after every test and every data row, also when a check failed and returned
    // early, so a style sheet set by tabPainter() can't reach later tests.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void controlKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cls");

        const auto rows = [](QByteArray cls, const QStringList& names) {
            // Each name is its own row and its tag, so a failure names the control. addRow() takes
            // a printf format, hence "%s" and not the name itself.
            for (const QString& name : names)
                QTest::addRow("%s", qPrintable(name)) << name << cls;
        };
        // The language pass recognises controls by these exact class names.
        rows("TPageControl", {"TintoraPageControl", "ColorModeMemoPageControl"});
        rows("TTabSheet", {"ColorModeTabSheet", "SystemTabSheet", "AutoChangeColorTabSheet",
                           "ManualChangeTabSheet", "DisableTabSheet", "DebugTabSheet"});
        rows("QFrame", {"ColorModePanel", "ManualChangePanel", "SystemPanel", "SplitterPanel",
                        "Panel1", "Panel2"});
        rows("TRadioGroup", {"ColorChangeRadioGroup"});
        rows("QCheckBox", {"Lux1CheckBox", "Lux64CheckBox", "Lux350CheckBox", "AutoStartCheckBox"});
        rows("QComboBox", {"Lux1ComboBox", "Lux64ComboBox", "Lux350ComboBox", "LanguageComboBox"});
        rows("QLabel",
             {"ColorTempAmbientLightLabel", "SelectLanguageLabel", "TitleAboutTintoraLabel"});
        rows("QPushButton", {"CheckForUpdateButton", "HelpButton", "GetRGBGainButton"});
        rows("TImage", {"SplitterImage", "ADImage"});
        rows("TMemo",
             {"AboutTintoraMemo", "ResultSettingMemo", "ColorModeMemo", "InformationMemo"});
        rows("QSlider", {"BrightnessTrackBar"});
        rows("TLabeledEdit",
             {"GivenRLabeledEdit", "GivenGLabeledEdit", "GivenBLabeledEdit", "GivenWLabeledEdit",
              "GivenLuminanceLabeledEdit", "ManufactureLabeledEdit", "ProductCodeLabeledEdit",
              "MonitorNameLabeledEdit", "SerialNumberLabeledEdit", "DigitalBLabeledEdit",
              "DigitalGLabeledEdit", "DigitalRLabeledEdit", "DebounceThresholdLabeledEdit",
              "DebounceTimesLabeledEdit", "LowBoundLuminanceLabeledEdit"});
    }

    void controlKinds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, cls);
        // The search goes through the whole tree, and exactly one hit is required: a duplicated
        // name fails just as a missing one does.
        const QList<QWidget*> found = m_panel->findChildren<QWidget*>(name);
        QCOMPARE(found.size(), 1);
        // Compares the exact class name. A qobject_cast would also accept a subclass, which the
        // lookup by class name would not recognise.
        QCOMPARE(QByteArray(found.first()->metaObject()->className()), cls);
    }

    void places_data()
    {
        QTest::addColumn<QString>("name");
        // Apart from the panel's own, each rectangle is relative to the control's direct parent,
        // not to the panel.
        QTest::addColumn<QRect>("rect");

        QTest::addRow("panel") << "TTintoraFrame" << QRect(0, 0, 695, 417);
        QTest::addRow("accent line") << "SplitterPanel" << QRect(0, 41, 695, 3);
        QTest::addRow("radio group") << "ColorChangeRadioGroup" << QRect(32, 80, 225, 177);
        QTest::addRow("mode pages") << "ColorModeMemoPageControl" << QRect(288, 0, 399, 367);
        QTest::addRow("memo") << "ColorModeMemo" << QRect(40, 112, 321, 113);
        QTest::addRow("64 lux box") << "Lux64ComboBox" << QRect(168, 168, 121, 24);
        QTest::addRow("language box") << "LanguageComboBox" << QRect(209, 24, 177, 24);
        QTest::addRow("emblem") << "ADImage" << QRect(96, 184, 193, 153);
        // A labelled edit's place is its edit's; the caption sits above.
        QTest::addRow("edit R") << "GivenRLabeledEdit" << QRect(22, 17, 107, 24);
        QTest::addRow("monitor name") << "MonitorNameLabeledEdit" << QRect(278, 236, 91, 24);
    }

    void places()
    {
        QFETCH(QString, name);
        QFETCH(QRect, rect);
        // findChild() looks only at descendants, so the panel has to be picked by its class name.
        QWidget* w = name == "TTintoraFrame" ? m_panel.get() : m_panel->findChild<QWidget*>(name);
        QVERIFY(w);
        // A window's own place is the window manager's; its size is the panel's.
        QCOMPARE(w->isWindow() ? QRect(QPoint(0, 0), w->size()) : w->geometry(), rect);
        if (auto* edit = qobject_cast<TLabeledEdit*>(w)) {
            // The caption is a sibling of the edit, not its child, so both geometries share one
            // coordinate system and can be compared directly.
            QCOMPARE(edit->EditLabel->parentWidget(), edit->parentWidget());
            // QRect::bottom() is the last row inside the rectangle, so this means touching without
            // a gap: for "edit R", whose top is 17, the caption ends on row 16.
            QCOMPARE(edit->EditLabel->geometry().bottom(), rect.top() - 1);
            QCOMPARE(edit->EditLabel->x(), rect.x());
        }
    }

    void hiddenControls()
    {
        // isHidden() reports a control's own hidden state. isVisible() would also be false for a
        // control that merely sits on a page not being shown, and so would prove nothing here.
        for (QWidget* w : {static_cast<QWidget*>(m_panel->BrightnessTrackBar),
                           static_cast<QWidget*>(m_panel->CheckForUpdateButton),
                           static_cast<QWidget*>(m_panel->HelpButton),
                           static_cast<QWidget*>(m_panel->InformationMemo)})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
        QVERIFY(!m_panel->AutoStartCheckBox->isHidden());
        // The mode pages never show tabs; the top control has fixed 200x40 tabs.
        QVERIFY(m_panel->ColorModeMemoPageControl->tabBar()->isHidden());
        QCOMPARE(m_panel->ColorModeMemoPageControl->count(), 4);
        QCOMPARE(m_panel->TintoraPageControl->tabBar()->tabRect(1).size(), QSize(200, 40));
        // Holds as the start page only while no test above this one switches the page.
        QCOMPARE(m_panel->TintoraPageControl->currentIndex(), 0);
        QCOMPARE(m_panel->BrightnessTrackBar->maximum(), 255);
    }

    void tabOrder()
    {
        const QStringList order = {"GivenRLabeledEdit",
                                   "GivenGLabeledEdit",
                                   "GivenBLabeledEdit",
                                   "GivenWLabeledEdit",
                                   "GivenLuminanceLabeledEdit",
                                   "GetRGBGainButton",
                                   "ResultSettingMemo",
                                   "ManufactureLabeledEdit",
                                   "ProductCodeLabeledEdit",
                                   "MonitorNameLabeledEdit",
                                   "SerialNumberLabeledEdit",
                                   "DigitalBLabeledEdit",
                                   "DigitalGLabeledEdit",
                                   "DigitalRLabeledEdit",
                                   "DebounceThresholdLabeledEdit",
                                   "DebounceTimesLabeledEdit",
                                   "LowBoundLuminanceLabeledEdit"};
        const QStringList manual = {"Lux1CheckBox",  "Lux1ComboBox",   "Lux64ComboBox",
                                    "Lux64CheckBox", "Lux350ComboBox", "Lux350CheckBox"};
        for (const QStringList& list : {order, manual}) {
            for (int i = 0; i + 1 < list.size(); ++i) {
                // The focus chain is a ring through the window's widgets, including ones that take
                // no focus. Names outside the list are skipped, and the first listed one met must
                // be the direct successor. If Lux64CheckBox came before Lux64ComboBox, the walk
                // from Lux1ComboBox would stop at the check box and fail. The loop ends at the
                // latest back at its starting widget.
                QWidget* w = m_panel->findChild<QWidget*>(list[i])->nextInFocusChain();
                while (!list.contains(w->objectName()))
                    w = w->nextInFocusChain();
                QCOMPARE(w->objectName(), list[i + 1]);
            }
        }
        // The page tabs are reached from the keyboard; a click leaves the focus where it is.
        QCOMPARE(m_panel->TintoraPageControl->tabBar()->focusPolicy(), Qt::TabFocus);
    }

    void tabPainter()
    {
        QTabBar* bar = m_panel->TintoraPageControl->tabBar();
        m_panel->TintoraPageControl->setCurrentIndex(0);
        // The painter's own colours: without the keyboard focus, which adds its mark.
        bar->clearFocus();
        QImage shot = bar->grab().toImage();
        const QRect first = bar->tabRect(0);
        const QRect second = bar->tabRect(1);
        // Two pixels in from the corner samples the tab's fill, away from the centred caption.
        QCOMPARE(shot.pixelColor(first.topLeft() + QPoint(2, 2)), Accent);
        QCOMPARE(shot.pixelColor(second.topLeft() + QPoint(2, 2)), QColor(Qt::white));
        // Caption pixels: white on the selected tab, accent on the other.
        QVERIFY(!pixelsOf(shot, first, Qt::white).isEmpty());
        QVERIFY(!pixelsOf(shot, second, Accent).isEmpty());

        m_panel->TintoraPageControl->setCurrentIndex(1);
        // A grab is a snapshot, so it has to be taken again after the page change; the two tabs
        // must have swapped colours.
        shot = bar->grab().toImage();
        QCOMPARE(shot.pixelColor(first.topLeft() + QPoint(2, 2)), QColor(Qt::white));
        QCOMPARE(shot.pixelColor(second.topLeft() + QPoint(2, 2)), Accent);
        m_panel->TintoraPageControl->setCurrentIndex(0);

        // Under a window style the style paints the tabs.
        qApp->setStyleSheet("QTabBar::tab { background: rgb(0, 128, 0); }");
        shot = bar->grab().toImage();
        QCOMPARE(shot.pixelColor(second.center()), QColor(0, 128, 0));
    }

    void tabCaptionCentred_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addRow("short") << "System";
        QTest::addRow("wider than the tab") << "A caption far too long for any tab of 200 pixels";
    }

    void tabCaptionCentred()
    {
        QFETCH(QString, caption);
        // The sheet belongs to the shared panel, so its caption is put back below, before the
        // first check: a failing check returns at once and would skip it.
        const QString old = m_panel->SystemTabSheet->caption();
        m_panel->SystemTabSheet->setCaption(caption);

        // The tab covers x 200 to 399, leaving 200 pixels on each side for a caption that
        // overruns. The black fill matches neither of the colours looked for later.
        QImage image(600, 60, QImage::Format_RGB32);
        image.fill(Qt::black);
        const QRect tab(200, 10, 200, 40);
        {
            // The inner block ends the painter before the image is read.
            QPainter painter(&image);
            painter.setFont(m_panel->TintoraPageControl->font());
            m_panel->TintoraPageControlDrawTab(painter, 1, tab, false);
        }
        m_panel->SystemTabSheet->setCaption(old);

        // This width only decides which of the two final checks applies.
        QFont bold = m_panel->TintoraPageControl->font();
        bold.setPointSize(10);
        bold.setBold(true);
        const int width = QFontMetrics(bold).horizontalAdvance(caption);
        // Searches the whole image, not just the tab, so that overrunning text is measured too.
        // The tab's centre x is 299, so the ink's centre must lie from 296 to 302.
        const QRect ink = pixelsOf(image, image.rect(), Accent);
        QVERIFY(!ink.isEmpty());
        // The text's middle is the tab's middle, also when it runs over both edges.
        QVERIFY2(qAbs(ink.center().x() - tab.center().x()) <= 3,
                 qPrintable(QString::number(ink.center().x())));
        QVERIFY(qAbs(ink.center().y() - tab.center().y()) <= 4);
        // A wide caption must start left of the tab, which left-aligned or clipped text would not;
        // a short one must leave the corner white.
        if (width > tab.width())
            QVERIFY(ink.left() < tab.left());
        else
            QCOMPARE(image.pixelColor(tab.topLeft()), QColor(Qt::white));
    }

    void radioGroupClick()
    {
        TRadioGroup group;
        group.setItems({"a", "b", "c"});
        // The spy's count runs through the whole test: each real change of selection adds one,
        // whether it comes from code or from the mouse.
        QSignalSpy clicks(&group, &TRadioGroup::Click);
        group.setItemIndex(1);
        QCOMPARE(clicks.size(), 1);
        group.setItemIndex(1); // no change, no click
        // Changing a text must neither click nor move the selection, and the ampersand, which Qt
        // buttons treat as a shortcut mark, must read back single.
        group.setItemText(1, "B & co");
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(group.itemText(1), QString("B & co"));
        QCOMPARE(group.itemIndex(), 1);
        group.setItemIndex(7); // held to the last item
        QCOMPARE(group.itemIndex(), 2);
        QCOMPARE(clicks.size(), 2);
        group.resize(200, 120);
        group.show();
        // The point is relative to the button, not to the group.
        QTest::mouseClick(group.buttonAt(0), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(group.itemIndex(), 0);
        QCOMPARE(clicks.size(), 3);
        // Clearing the selection is a change as well, so it clicks too.
        group.setItemIndex(-1);
        QCOMPARE(group.itemIndex(), -1);
        QCOMPARE(clicks.size(), 4);
    }

    void memoLines()
    {
        TMemo memo;
        // No lines and one empty line are different states, although a plain text document holds
        // one block even when empty.
        QCOMPARE(memo.lines(), QStringList());
        memo.setLines({""});
        QCOMPARE(memo.lines(), QStringList{""});
        memo.addLine("second");
        QCOMPARE(memo.lines(), QStringList({"", "second"}));
        memo.clearLines();
        QCOMPARE(memo.lineCount(), 0);
        // Text that arrives through the base class must become the first line after a clear, with
        // no empty line before it.
        memo.appendPlainText("typed");
        QCOMPARE(memo.lines(), QStringList{"typed"});
    }

    void labeledEditFollowsItsEdit()
    {
        QWidget parent;
        auto* edit = new TLabeledEdit(&parent);
        // Placing the edit has to carry its caption along; the caption is never positioned
        // directly.
        edit->setGeometry(10, 40, 50, 24);
        edit->setLabelCaption("A caption wider than the edit");
        parent.show();
        QCOMPARE(edit->EditLabel->y(), 40 - TLabeledEdit::LabelHeight);
        QVERIFY(edit->EditLabel->width() >= edit->EditLabel->sizeHint().width());
        // Qt hides a widget's children with it but not its siblings, so the caption has to follow
        // through the class's own handling, and likewise on show and delete.
        edit->hide();
        QVERIFY(edit->EditLabel->isHidden());
        edit->show();
        QVERIFY(!edit->EditLabel->isHidden());
        delete edit; // the caption goes with it
        QCOMPARE(parent.findChildren<QLabel*>().size(), 0);
    }
};

TINTORA_TEST_MAIN(PanelLayoutTest, QApplication)
#include "tst_panelLayout.moc"
