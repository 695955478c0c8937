// The panel from the keyboard alone: Tab and Shift+Tab through every page in its order, the keys
// that switch pages, and the names screen readers read in the chosen language.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QtTest>

#include "PanelFixture.h"
#include "TestEnv.h"

using tintora::test::PanelFixture;

namespace {

// What a walk calls each control: its name, the radio group for any of its buttons, "tabs" for
// the page tabs.
QString stopName(QWidget* w)
{
    if (w == nullptr)
        return QStringLiteral("(none)");
    if (qobject_cast<QTabBar*>(w))
        return QStringLiteral("tabs");
    if (qobject_cast<QRadioButton*>(w))
        return w->parentWidget()->objectName() + QLatin1Char('/') + w->objectName();
    return w->objectName();
}

} // namespace

class PanelKeyboardTest : public QObject
{
    Q_OBJECT

    PanelFixture* m_fixture = nullptr;
    std::unique_ptr<TTintoraFrame> m_panel;

    // The page shown, and on the colour mode page the mode's page with its radio button, as the
    // saved mode sets them (without starting the mode).
    void showPage(int page, int mode)
    {
        {
            const QSignalBlocker quiet(m_panel->ColorChangeRadioGroup);
            m_panel->ColorChangeRadioGroup->setItemIndex(mode);
        }
        m_panel->ColorModeMemoPageControl->setCurrentIndex(mode);
        m_panel->TintoraPageControl->setCurrentIndex(page);
        m_panel->TintoraPageControl->tabBar()->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), m_panel->TintoraPageControl->tabBar());
    }

    QStringList walk(int steps, bool backwards)
    {
        QStringList seen;
        for (int i = 0; i < steps; ++i) {
            QTest::keyClick(QApplication::focusWidget(), backwards ? Qt::Key_Backtab : Qt::Key_Tab,
                            backwards ? Qt::ShiftModifier : Qt::NoModifier);
            seen << stopName(QApplication::focusWidget());
        }
        return seen;
    }

private slots:
    void initTestCase()
    {
        m_fixture = new PanelFixture;
        m_panel = m_fixture->makePanel();
        m_panel->show();
        QVERIFY(QTest::qWaitForWindowActive(m_panel.get()));
    }
    void cleanupTestCase()
    {
        m_panel.reset();
        delete m_fixture;
    }

    void tabChainOfEveryPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("stops");
        const QString group = QStringLiteral("ColorChangeRadioGroup/Item");
        // The radio group first, then the mode's own page; Tab leaves the page's last control
        // for the page tabs. The System page's hidden buttons and the hidden diagnostics page
        // are passed over.
        QTest::newRow("colour mode, auto")
            << 0 << 0 << QStringList{group + "0", "ColorModeMemo", "tabs"};
        QTest::newRow("colour mode, manual")
            << 0 << 1
            << QStringList{group + "1",    "Lux1CheckBox",   "Lux1ComboBox",   "Lux64ComboBox",
                           "Lux64CheckBox", "Lux350ComboBox", "Lux350CheckBox", "tabs"};
        QTest::newRow("colour mode, disable") << 0 << 2 << QStringList{group + "2", "tabs"};
        QTest::newRow("system") << 1 << 0
                                << QStringList{"LanguageComboBox", "AutoStartCheckBox",
                                               "PauseDesktopNightLightCheckBox",
                                               "AboutTintoraMemo", "tabs"};
        QTest::newRow("light") << 2 << 0
                               << QStringList{"LightView", "LightRangeComboBox", "tabs"};
    }

    void tabChainOfEveryPage()
    {
        QFETCH(int, page);
        QFETCH(int, mode);
        QFETCH(QStringList, stops);
        showPage(page, mode);
        QCOMPARE(walk(int(stops.size()), false), stops);

        // Backwards from the tabs: the same stops the other way round, back to the tabs.
        QStringList back(stops.rbegin() + 1, stops.rend());
        back << QStringLiteral("tabs");
        QCOMPARE(walk(int(back.size()), true), back);
        QCOMPARE(m_panel->TintoraPageControl->currentIndex(), page);
        QCOMPARE(m_panel->ColorModeMemoPageControl->currentIndex(), mode);
    }

    void radioGroupIsOneStopWhateverIsSelected()
    {
        // With nothing selected Tab reaches the first button; the arrows then choose.
        showPage(0, -1);
        QCOMPARE(walk(1, false), QStringList{"ColorChangeRadioGroup/Item0"});
        for (int mode = 0; mode < 3; ++mode) {
            showPage(0, mode);
            // Two rounds of the page, both ways: only the selected button is ever reached.
            const QStringList stops = walk(20, false) + walk(20, true);
            const QStringList buttons = stops.filter(QStringLiteral("ColorChangeRadioGroup/"));
            QVERIFY(!buttons.isEmpty());
            for (const QString& button : buttons)
                QCOMPARE(button, QStringLiteral("ColorChangeRadioGroup/Item%1").arg(mode));
        }
    }

    void pageKeys_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("Ctrl+Tab") << QKeyCombination(Qt::ControlModifier, Qt::Key_Tab) << 0 << 1;
        QTest::newRow("Ctrl+Tab wraps") << QKeyCombination(Qt::ControlModifier, Qt::Key_Tab) << 2
                                        << 0;
        QTest::newRow("Ctrl+Shift+Tab")
            << QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Backtab) << 0
            << 2;
        QTest::newRow("Ctrl+PgDn") << QKeyCombination(Qt::ControlModifier, Qt::Key_PageDown) << 1
                                   << 2;
        QTest::newRow("Ctrl+PgUp") << QKeyCombination(Qt::ControlModifier, Qt::Key_PageUp) << 1
                                   << 0;
    }

    void pageKeys()
    {
        QFETCH(QKeyCombination, key);
        QFETCH(int, from);
        QFETCH(int, to);
        // From inside a page, even from a preset box that takes Page Down for itself: the page
        // changes, its tab takes the focus, and the mode's own page and the preset stay.
        showPage(from, 1);
        QWidget* inside = from == 0 ? static_cast<QWidget*>(m_panel->Lux64ComboBox)
                          : from == 1 ? static_cast<QWidget*>(m_panel->LanguageComboBox)
                                      : m_panel->LightView;
        inside->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(QApplication::focusWidget(), inside);
        const int preset = m_panel->Lux64ComboBox->currentIndex();
        QTest::keyClick(inside, key.key(), key.keyboardModifiers());
        QCOMPARE(m_panel->TintoraPageControl->currentIndex(), to);
        QCOMPARE(QApplication::focusWidget(), m_panel->TintoraPageControl->tabBar());
        QCOMPARE(m_panel->ColorModeMemoPageControl->currentIndex(), 1);
        QCOMPARE(m_panel->Lux64ComboBox->currentIndex(), preset);
    }

    void ownerDrawnTabShowsTheFocus()
    {
        // Without the window style the panel paints its tabs: the focused tab gets a white
        // ring inside the accent, and loses it with the focus.
        QVERIFY(qApp->styleSheet().isEmpty());
        QTabBar* bar = m_panel->TintoraPageControl->tabBar();
        showPage(1, 0);
        const QRect tab = bar->tabRect(1);
        const QImage focused = bar->grab().toImage();
        m_panel->LanguageComboBox->setFocus();
        QTRY_VERIFY(!bar->hasFocus());
        const QImage unfocused = bar->grab().toImage();
        const QColor accent(126, 100, 158);
        for (const QPoint& p : {tab.topLeft() + QPoint(1, 1), tab.bottomRight() - QPoint(1, 1),
                                QPoint(tab.center().x(), tab.top() + 1)}) {
            QCOMPARE(focused.pixelColor(p), QColor(Qt::white));
            QCOMPARE(unfocused.pixelColor(p), accent);
        }
    }

    void namesFollowTheLanguage()
    {
        m_fixture->writeLanguageFile("[English]\n"
                                     "Lux64CheckBox.AccessibleName=64 lux preset\n"
                                     "SelectLanguageLabel.Caption=Select Language:\n"
                                     "[Deutsch]\n"
                                     "ColorModeTabSheet.Caption=Farbmodus\n"
                                     "SelectLanguageLabel.Caption=Sprache wählen:\n"
                                     "Lux64CheckBox.AccessibleName=Vorgabe 64 lux\n"
                                     "Lux64ComboBox.AccessibleName=Lichtart bei 64 lux\n"
                                     "LightView.ImageName=Raumlicht\n");
        auto panel = m_fixture->makePanel();
        const auto name = [](QWidget* w) {
            return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        };
        QCOMPARE(name(panel->Lux64CheckBox), QStringLiteral("64 lux preset"));
        QCOMPARE(name(panel->Lux1ComboBox->lineEdit()), QStringLiteral("Illuminant at 1 lux"));

        panel->UpdateInterfaceByLanguage(nullptr, QStringLiteral("Deutsch"));
        QCOMPARE(name(panel->Lux64CheckBox), QStringLiteral("Vorgabe 64 lux"));
        QCOMPARE(name(panel->Lux64ComboBox->lineEdit()), QStringLiteral("Lichtart bei 64 lux"));
        QCOMPARE(name(panel->ColorChangeRadioGroup), QStringLiteral("Farbmodus"));
        QCOMPARE(name(panel->LanguageComboBox->lineEdit()), QStringLiteral("Sprache wählen"));
        QCOMPARE(name(panel->LightView), QStringLiteral("Raumlicht"));
        QCOMPARE(QAccessible::queryAccessibleInterface(panel->LightView)->role(),
                 QAccessible::Graphic);

        // Labels are tied to their controls: a screen reader reads the label with the box.
        QCOMPARE(panel->SelectLanguageLabel->buddy(), panel->LanguageComboBox);
        QCOMPARE(panel->TitleAboutTintoraLabel->buddy(), panel->AboutTintoraMemo);
        const auto labels = QAccessible::queryAccessibleInterface(panel->Lux64ComboBox)
                                ->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->text(QAccessible::Name),
                 QStringLiteral("Lichtart bei 64 lux"));
    }
};

TINTORA_TEST_MAIN(PanelKeyboardTest, QApplication)
#include "tst_panelKeyboard.moc"
