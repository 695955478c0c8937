// Tests of the main window: tray menu marks and actions, hiding, the start timer and Exit.
#include "ColourModel.h"
#include "DelayMs.h"
#include "FakeDdc.h"
#include "IniFile.h"
#include "Platform.h"
#include "Presets.h"
#include "TRadioGroup.h"
#include "TTLXGreetingForm.h"
#include "TTintoraForm.h"
#include "TTintoraFrame.h"
#include "TestEnv.h"
#include "TrayWatch.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <vector>

using tintora::test::FakeDdc;

namespace {

// Five leading bytes are checked in isMatrixWrite(); the 18 that remain are just what nine 16-bit
// coefficients take, so 5 + 18 = 23.
constexpr int MatrixWriteSize = 23;

// Tells a matrix write from other writes, such as a brightness change, by length and leading
// bytes. The length is compared before any byte is indexed, so a shorter or empty call is turned
// down without reading past its end.
bool isMatrixWrite(const FakeDdc::Call& call)
{
    const auto& m = call.bytes;
    return call.kind == FakeDdc::Kind::Write && m.size() == MatrixWriteSize && m[0] == 0x03 &&
           m[1] == 0xFE && m[2] == 0x08 && m[3] == 0x00 && m[4] == 0x05;
}

// What the monitor must receive for a preset, from the preset's own inputs and the model.
std::vector<unsigned short> presetWireValues(int code)
{
    // The expected numbers come from the program's own model functions. A match therefore shows
    // that the right preset reached the monitor in the right form, not that the model's arithmetic
    // is correct.
    const tintora::PresetValues p = tintora::presetValues(code);
    double rows[3][3];
    tintora::ColourMatrixFor(p.r, p.g, p.b, tintora::DefaultWhite, p.luminance, rows);
    unsigned short wire[9];
    tintora::MatrixWireValues(rows, 1024.0, wire);
    return std::vector<unsigned short>(std::begin(wire), std::end(wire));
}

// What the monitor must hold in disable mode: each output takes its own input at 1024 and nothing
// from the other two. It is worked out once during static initialisation, before any QApplication
// exists.
const std::vector<unsigned short> IdentityWire = [] {
    const double identity[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
    unsigned short wire[9];
    tintora::MatrixWireValues(identity, 1024.0, wire);
    return std::vector<unsigned short>(std::begin(wire), std::end(wire));
}();

// The tests write this file before a form is built and read it back afterwards, so the path must
// match the one the program uses. init() deletes it before each test, so the config directory in
// force must be one whose settings may be lost.
QString settingsPath()
{
    return tintora::platform::configHomeDirectory() + QStringLiteral("/tintora/UserSettings.ini");
}

// Opens the file anew at each call, to see what is stored and not what the panel holds in memory.
// A missing file or key gives -1; masked with 0x0F that is 15, which equals none of the modes 0 to
// 2, so masked comparisons fail too when nothing was saved.
int savedMode()
{
    return tintora::IniFile(settingsPath())
        .readInteger(QStringLiteral("CurrentUserSettings"), QStringLiteral("ColorMode"), -1);
}

} // namespace

// Each test builds its own window over the fake monitor, acts on it through menu, panel or tray,
// and compares the calls, the monitor's matrix and the saved word. That word holds the mode in its
// low four bits (0 auto, 1 manual, 2 disable) and the preset code above them: preset 6 in manual
// mode is 6 << 4 | 1 = 97.
class FormTest : public QObject
{
    Q_OBJECT

private:
    // Declared before m_form so that it is destroyed after it: a form left over at the end can
    // still reach its monitor.
    FakeDdc m_fake;
    std::unique_ptr<TTintoraForm> m_form;
    QStringList m_boxTexts;
    QStringList m_boxTitles;
    // A modal box would hold up a test until somebody answers it. This timer goes on firing while
    // the box runs its event loop, and so stands in for the user.
    QTimer m_boxCloser;

    /// A main window over the fake monitor with the given saved mode word (none: -1). Its start
    /// timer is left running only when asked for.
    TTintoraForm* makeForm(int mode, std::vector<std::string> displays = {"Varnell TLX27"},
                           bool keepStartTimer = false)
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        // 0 is a real mode (auto), so only a negative word means "none". In that case nothing is
        // written, and since init() removed the file the form starts without saved settings.
        if (mode >= 0)
            tintora::IniFile(settingsPath())
                .writeInteger(QStringLiteral("CurrentUserSettings"), QStringLiteral("ColorMode"),
                              mode);
        // The displays and the fake must be in place before the form is built, because the
        // constructor may already talk to the monitor.
        m_fake.setDisplays(displays);
        m_fake.install();
        m_form = std::make_unique<TTintoraForm>(nullptr, 0);
        // Left running, this timer would apply the saved mode by itself as soon as a test lets
        // events run, and add matrix writes that the test did not cause.
        if (!keepStartTimer)
            m_form->AutoMinizeTimer->stop();
        // Drops what construction sent, so that matrixWrites() counts from the test's first
        // action.
        m_fake.clearCalls();
        return m_form.get();
    }

    // Counts the matrix writes since the last clearCalls(). Writes of other kinds are left out, so
    // a test can demand an exact number.
    int matrixWrites() const
    {
        int n = 0;
        for (const auto& call : m_fake.callsOf(FakeDdc::Kind::Write))
            n += isMatrixWrite(call) ? 1 : 0;
        return n;
    }

    // The state of the first display, not the last call, so it also holds when other writes
    // followed. There must be at least one display: front() on an empty list is undefined. Tests
    // that put the supported monitor second look at displays()[1] themselves.
    std::vector<unsigned short> monitorMatrix() { return m_fake.displays().front().matrix; }

    // A misspelt or renamed item ends the whole run with its name in the message, instead of a
    // null pointer that would crash at the caller.
    QAction* item(const char* name) const
    {
        auto* action = m_form->findChild<QAction*>(QString::fromLatin1(name));
        if (!action)
            qFatal("no menu item %s", name);
        return action;
    }

    // Searches all descendants of the form, so the entries of the submenus are found as well as
    // the top level.
    QStringList checkedItems() const
    {
        QStringList names;
        for (QAction* action : m_form->findChildren<QAction*>())
            if (action->isChecked())
                names << action->objectName();
        // Sorted so that the result does not depend on the order in which the actions were made.
        // Expected lists must be in the same order by character code: "Lux64D50MenuItem" comes
        // before "Lux64MenuItem", as D sorts before M.
        names.sort();
        return names;
    }

    // Runs whatever the form does when the menu is about to show, without popping up a real menu
    // that would have to be closed again.
    void openMenu() { emit m_form->TrayIconPopupMenu->aboutToShow(); }

private slots:
    // Qt Test calls this before each test function, and again for each data row, so no row sees
    // the settings, box texts or bus problems of the one before.
    void init()
    {
        // An XEmbed tray unless a test says otherwise; offscreen has none of its own.
        TrayWatch::setDefaultKindForTests(TrayWatch::Kind::XEmbed);
        QFile::remove(settingsPath());
        m_boxTexts.clear();
        m_boxTitles.clear();
        // The fake lives as long as the test class, so a problem set by an earlier test would
        // still be there.
        m_fake.clearProblems();
        // Any message box is read and answered with its first button.
        m_boxCloser.setInterval(20);
        connect(&m_boxCloser, &QTimer::timeout, this, [this] {
            // With no modal window open, or one that is not a message box, the cast gives null and
            // the tick does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // Text and title are noted before the click, since the click closes the box and
                // may destroy it.
                m_boxTexts << box->text();
                m_boxTitles << box->windowTitle();
                box->buttons().first()->click();
            }
        });
        m_boxCloser.start();
    }

    void cleanup()
    {
        // The form goes first, while the fake is still installed, so that anything it does to the
        // monitor while closing down still ends in the fake.
        m_form.reset();
        m_fake.uninstall();
        m_boxCloser.stop();
        // init() connects the closer again for each test. Without this the connections would pile
        // up: in the third test each tick would run the handler three times.
        m_boxCloser.disconnect();
        // Both counters are global. A value other than 0 means that an auto loop or a delay is
        // still on the stack, which would also upset the tests that follow.
        QCOMPARE(AutoLoopActive, 0);
        QCOMPARE(tintora::DelayDepth, 0);
    }

    void windowAndMenuLayout()
    {
        TTintoraForm* form = makeForm(0);
        QCOMPARE(form->windowTitle(), QStringLiteral("Varnell - Tintora"));
        QCOMPARE(form->size(), QSize(695, 417));
        QCOMPARE(form->TintoraFrame1->geometry(), QRect(0, 0, 695, 417));
        QVERIFY(!form->isVisible());
        // internalWinId() reports a window id without making one, while winId() would create the
        // native window and so make this check pass in any case.
        QVERIFY(form->internalWinId() != 0); // findable by title while hidden

        const QList<QAction*> top = form->TrayIconPopupMenu->actions();
        QStringList names;
        for (QAction* a : top)
            names << a->objectName();
        QCOMPARE(names, (QStringList{"AutoChangeColorMenuItem", "ManualChangeColorMenuItem",
                                     "DisableMenuItem", "N1", "HelpMenuItem",
                                     "CheckForUpdateMenuItem", "CloseMenuItem"}));
        QVERIFY(form->N1->isSeparator());
        QVERIFY(!form->CheckForUpdateMenuItem->isVisible());
        QVERIFY(!form->CheckForUpdateMenuItem->isEnabled());

        QStringList levels, illuminants;
        for (QAction* level : form->ManualChangeColorMenuItem->menu()->actions()) {
            levels << level->text();
            for (QAction* a : level->menu()->actions())
                illuminants << level->objectName() + QLatin1Char(':') + a->text();
        }
        QCOMPARE(levels, (QStringList{"1Lux", "64Lux", "350Lux"}));
        // Three levels with three illuminants each. The list runs level by level, so entries 3 to
        // 5 are those of the second level.
        QCOMPARE(illuminants.size(), 9);
        QCOMPARE(illuminants.mid(3, 3),
                 (QStringList{"Lux64MenuItem:A", "Lux64MenuItem:D50", "Lux64MenuItem:D65"}));

        // Captions come from the panel at every opening, so they follow its language.
        TTintoraFrame* f = form->TintoraFrame1;
        // The texts are changed behind the form's back, with no languageChanged signal, so the
        // opening of the menu has to fetch them.
        f->ColorChangeRadioGroup->setItemText(0, QStringLiteral("Automatisch"));
        f->HelpButton->setText(QStringLiteral("Hilfe"));
        TintoraTexts::MessageText(4) = QStringLiteral("Beenden");
        openMenu();
        QCOMPARE(form->AutoChangeColorMenuItem->text(), QStringLiteral("Automatisch"));
        QCOMPARE(form->ManualChangeColorMenuItem->text(), f->ColorChangeRadioGroup->itemText(1));
        QCOMPARE(form->DisableMenuItem->text(), f->ColorChangeRadioGroup->itemText(2));
        QCOMPARE(form->HelpMenuItem->text(), QStringLiteral("Hilfe"));
        QCOMPARE(form->CheckForUpdateMenuItem->text(), f->CheckForUpdateButton->text());
        QCOMPARE(form->CloseMenuItem->text(), QStringLiteral("Beenden"));
        // The message texts are shared by the whole program, not owned by the form, and would
        // otherwise stay changed for later tests.
        TintoraTexts::ResetToDefaults();
    }

    void menuMarks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("marked");
        QTest::addRow("auto") << 0 << QStringList{"AutoChangeColorMenuItem"};
        QTest::addRow("disable") << 2 << QStringList{"DisableMenuItem"};
        QTest::addRow("mode 3") << 3 << QStringList{};
        // The low four bits are 15, which is no known mode, and the bits above them hold preset 6.
        // The preset must not be marked on the strength of its own bits alone.
        QTest::addRow("mode 15 with preset bits") << 0x6F << QStringList{};
        const char* levels[3] = {"Lux1", "Lux64", "Lux350"};
        const char* illuminants[3] = {"A", "D50", "D65"};
        for (int level = 0; level < 3; ++level) {
            for (int ill = 0; ill < 3; ++ill) {
                // Codes advance by five per level although the menu offers three illuminants.
                // Level 2 with illuminant 2 gives 2 * 5 + 2 = 12, and the mode word 12 << 4 | 1 =
                // 193.
                const int code = level * 5 + ill;
                const QString levelItem = QString::fromLatin1(levels[level]) + "MenuItem";
                QStringList marked{"ManualChangeColorMenuItem", levelItem,
                                   QString::fromLatin1(levels[level]) + illuminants[ill] +
                                       "MenuItem"};
                QTest::addRow("manual, preset %d", code) << (code << 4 | 1) << marked;
            }
        }
        // Code 3 would be the fourth row of the first level, and 13 the fourth of the third.
        // Neither has a menu item, so manual mode is marked and both level and illuminant stay
        // unmarked.
        QTest::addRow("manual, unknown preset 3")
            << (3 << 4 | 1) << QStringList{"ManualChangeColorMenuItem"};
        QTest::addRow("manual, unknown preset 13")
            << (13 << 4 | 1) << QStringList{"ManualChangeColorMenuItem"};
    }

    void menuMarks()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, marked);
        TTintoraForm* form = makeForm(-1);
        // The word is set directly, past the panel's handlers, so that words the panel would not
        // produce can be tried. The marks are then brought up to date by opening the menu.
        form->TintoraFrame1->CurrentColorMode = mode;
        openMenu();
        marked.sort();
        QCOMPARE(checkedItems(), marked);
    }

    // Leaving manual mode moves the mode mark but keeps the marks of the last preset. This differs
    // from the "auto" row of menuMarks(), where no preset was ever marked on that form.
    void presetMarksStayOutsideManualMode()
    {
        TTintoraForm* form = makeForm(-1);
        // Preset 6 is 64 lux with D50, hence the two Lux64 marks expected below after the switch
        // to auto.
        form->TintoraFrame1->CurrentColorMode = 6 << 4 | 1;
        openMenu();
        form->TintoraFrame1->CurrentColorMode = 0;
        openMenu();
        QCOMPARE(checkedItems(),
                 (QStringList{"AutoChangeColorMenuItem", "Lux64D50MenuItem", "Lux64MenuItem"}));
        // A click flips a checkable item; the marks must keep showing the last update, here
        // the one that the chosen preset's mode change made.
        form->Lux1D65MenuItem->trigger();
        form->TintoraFrame1->CurrentColorMode = 2;
        openMenu();
        QCOMPARE(checkedItems(),
                 (QStringList{"DisableMenuItem", "Lux1D65MenuItem", "Lux1MenuItem"}));
    }

    void presetItems_data()
    {
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<int>("startMode");
        QTest::addColumn<int>("code");
        const char* levels[3] = {"Lux1", "Lux64", "Lux350"};
        const char* illuminants[3] = {"A", "D50", "D65"};
        for (int level = 0; level < 3; ++level)
            for (int ill = 0; ill < 3; ++ill)
                QTest::addRow("%s %s from auto", levels[level], illuminants[ill])
                    << QString::fromLatin1(levels[level]) + illuminants[ill] + "MenuItem" << 0
                    << level * 5 + ill;
        QTest::addRow("Lux64 D50 from disable") << "Lux64D50MenuItem" << 2 << 6;
        // Starts from 193, the word of the very preset that is chosen, to show that choosing it
        // again still writes the matrix once but does not arm the start timer.
        QTest::addRow("the active preset again") << "Lux350D65MenuItem" << (12 << 4 | 1) << 12;
    }

    void presetItems()
    {
        QFETCH(QString, itemName);
        QFETCH(int, startMode);
        QFETCH(int, code);
        TTintoraForm* form = makeForm(startMode);
        TTintoraFrame* f = form->TintoraFrame1;

        // trigger() returns after the preset's write is done, so the checks that follow need no
        // waiting.
        form->findChild<QAction*>(itemName)->trigger();

        QCOMPARE(f->ColorChangeRadioGroup->itemIndex(), 1);
        QCOMPARE(f->CurrentColorMode, code << 4 | 1);
        QCOMPARE(savedMode(), code << 4 | 1);
        QCheckBox* boxes[3] = {f->Lux1CheckBox, f->Lux64CheckBox, f->Lux350CheckBox};
        QComboBox* combos[3] = {f->Lux1ComboBox, f->Lux64ComboBox, f->Lux350ComboBox};
        for (int level = 0; level < 3; ++level)
            QCOMPARE(boxes[level]->isChecked(), level == code / 5);
        // The code is split back into box and row: 12 gives 12 / 5 = 2, the 350 lux box, and 12 %
        // 5 = 2, the D65 row.
        QCOMPARE(combos[code / 5]->currentIndex(), code % 5);
        // Written once at once, with the preset's own matrix.
        QCOMPARE(matrixWrites(), 1);
        QCOMPARE(monitorMatrix(), presetWireValues(code));

        // Switching into manual mode armed the start timer, which applies the preset again;
        // staying in manual mode arms nothing.
        const bool switched = (startMode & 0x0F) != 1;
        QCOMPARE(f->AutoChangeColorStartTimer->isActive(), switched);
        // The wait lets the timer fire. The count is compared again below, so that the expected
        // total is stated for both cases.
        if (switched)
            QTRY_COMPARE(matrixWrites(), 2);
        QVERIFY(!f->AutoChangeColorStartTimer->isActive());
        QCOMPARE(matrixWrites(), switched ? 2 : 1);
        QCOMPARE(monitorMatrix(), presetWireValues(code));
        QCOMPARE(m_boxTexts, QStringList());
    }

    void modeItems_data()
    {
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<int>("startMode");
        QTest::addColumn<int>("mode");
        // The start word 97 carries preset bits above the mode, which is why the test masks with
        // 0x0F before it compares.
        QTest::addRow("disable from manual") << "DisableMenuItem" << (6 << 4 | 1) << 2;
        QTest::addRow("disable while disabled") << "DisableMenuItem" << 2 << 2;
        QTest::addRow("auto from disable") << "AutoChangeColorMenuItem" << 2 << 0;
    }

    void modeItems()
    {
        QFETCH(QString, itemName);
        QFETCH(int, startMode);
        QFETCH(int, mode);
        TTintoraForm* form = makeForm(startMode);
        TTintoraFrame* f = form->TintoraFrame1;

        form->findChild<QAction*>(itemName)->trigger();
        QCOMPARE(f->ColorChangeRadioGroup->itemIndex(), mode);
        QCOMPARE(f->CurrentColorMode & 0x0F, mode);
        QCOMPARE(savedMode() & 0x0F, mode);
        // The mode items never reach the monitor themselves: the start timer does.
        QCOMPARE(matrixWrites(), 0);
        // The two modes need different proof: disable ends in a single write of the identity
        // matrix, while auto enters a loop that does not return until the mode changes.
        if (mode == 2) {
            QTRY_COMPARE(matrixWrites(), 1);
            QCOMPARE(monitorMatrix(), IdentityWire);
        } else {
            // The loop runs inside the start timer's handler: look at it from inside a pause.
            int loop = -1;
            // This fires while the loop waits, because its pauses process events. Code after the
            // loop's start could not do the same, since control comes back there only once the
            // loop has ended. The -1 set before tells "never looked" apart from "looked and found
            // no loop".
            QTimer::singleShot(800, form, [&] {
                loop = AutoLoopActive;
                form->TintoraFrame1->CurrentColorMode = 2; // let the loop end
            });
            QTRY_COMPARE_WITH_TIMEOUT(loop, 1, 3000);
            QTRY_COMPARE(AutoLoopActive, 0);
        }
    }

    void disableEndsRunningAutoLoop()
    {
        // Saved mode 0 with the start timer kept running makes the form enter the auto loop by
        // itself, as at a normal start.
        TTintoraForm* form = makeForm(0, {"Varnell TLX27"}, true);
        bool loopWasRunning = false;
        QTimer::singleShot(1200, form, [&] {
            loopWasRunning = AutoLoopActive == 1;
            form->DisableMenuItem->trigger();
        });
        // Long enough for the 1200 ms shot, the end of the loop and the start timer that disable
        // mode arms, which then sends the identity matrix.
        QTRY_VERIFY_WITH_TIMEOUT(monitorMatrix() == IdentityWire, 5000);
        // Without this the test would also pass if the loop had never started and disable had been
        // chosen from rest.
        QVERIFY(loopWasRunning);
        QCOMPARE(AutoLoopActive, 0);
        QCOMPARE(savedMode() & 0x0F, 2);
    }

    void panelEventsReachTheHandlerOnce()
    {
        TTintoraForm* form = makeForm(0);
        TTintoraFrame* f = form->TintoraFrame1;
        form->TintoraCTrayIconRestore(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(form));

        // A user's tick of a level box: one matrix, no double binding.
        f->TintoraPageControl->setCurrentIndex(0);
        // Both page controls must show the page that holds the level boxes, or the click would go
        // to a widget that is not visible.
        f->ColorModeMemoPageControl->setCurrentIndex(1);
        // The point lies near the left edge, on the tick box. Without it mouseClick() aims at the
        // middle of the widget, which may be outside the part of a check box that reacts.
        QTest::mouseClick(f->Lux64CheckBox, Qt::LeftButton, {}, QPoint(8, 12));
        QCOMPARE(f->CurrentColorMode & 0x0F, 1);
        // The codes of the 64 lux level start at 5, so the expected code is 5 plus the combo's
        // row.
        QCOMPARE(f->CurrentColorMode >> 4, f->Lux64ComboBox->currentIndex() + 5);
        QCOMPARE(matrixWrites(), 1);

        // The user's choice of a combo row.
        m_fake.clearCalls();
        f->Lux350ComboBox->setCurrentIndex(2); // from code: nothing happens
        QCOMPARE(matrixWrites(), 0);
        // Qt emits activated() for a choice by the user but not for setCurrentIndex(), so the test
        // emits it by hand to play the user.
        emit f->Lux350ComboBox->activated(2);
        QCOMPARE(matrixWrites(), 1);
        QCOMPARE(f->CurrentColorMode, 12 << 4 | 1);

        // The user's mode choice runs the mode handler and focuses the chosen button.
        QRadioButton* disable = f->ColorChangeRadioGroup->buttonAt(2);
        disable->click();
        QCOMPARE(f->CurrentColorMode & 0x0F, 2);
        QCOMPARE(savedMode() & 0x0F, 2);
        QVERIFY(disable->hasFocus());
    }

    void closeAndMinimiseHide()
    {
        TTintoraForm* form = makeForm(0);
        QSignalSpy finished(form, &TTintoraForm::finished);

        form->TintoraCTrayIconRestore(nullptr);
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // close() returns false because the form refuses the close event: the window is only
        // hidden and the program goes on.
        QVERIFY(!form->close()); // title bar button or Alt+F4
        QVERIFY(!form->isVisible());

        form->TintoraCTrayIconRestore(nullptr);
        QVERIFY(form->isVisible());
        QVERIFY(!(form->windowState() & Qt::WindowMinimized));
        form->setWindowState(Qt::WindowMinimized); // task bar or window manager
        // Waits, as the hiding may come through the event loop after the change of state.
        QTRY_VERIFY(!form->isVisible());

        // Restore brings it back in normal state, also when it is already shown.
        form->TintoraCTrayIconRestore(nullptr);
        form->TintoraCTrayIconRestore(nullptr);
        QVERIFY(form->isVisible());
        QCOMPARE(form->windowState() & Qt::WindowMinimized, Qt::WindowNoState);
        // Gives a hide still queued from the earlier minimise the time to arrive; the window must
        // be visible after it as well.
        QTest::qWait(50);
        QVERIFY(form->isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!form->isEnding());
    }

    void keysPutTheWindowAway_data()
    {
        QTest::addColumn<QKeyCombination>("key");
        QTest::newRow("Escape") << QKeyCombination(Qt::Key_Escape);
        QTest::newRow("Ctrl+W") << QKeyCombination(Qt::ControlModifier, Qt::Key_W);
    }

    void keysPutTheWindowAway()
    {
        QFETCH(QKeyCombination, key);
        TTintoraForm* form = makeForm(0);
        QSignalSpy finished(form, &TTintoraForm::finished);
        form->TintoraCTrayIconRestore(nullptr);
        // The window has to be active, not just shown, for a widget on it to have the focus that
        // the key is sent to.
        QVERIFY(QTest::qWaitForWindowActive(form));
        // From wherever the focus is on the panel, as the close button does.
        form->TintoraFrame1->AutoStartCheckBox->window()->activateWindow();
        form->TintoraFrame1->TintoraPageControl->setCurrentIndex(1);
        // The key goes to a child that handles keys of its own, so the test shows that the
        // shortcut works from there and not just with the focus on the window.
        form->TintoraFrame1->LanguageComboBox->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
        QTRY_VERIFY(!form->isVisible());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!form->isEnding());
    }

    void trayClicks_data()
    {
        QTest::addColumn<int>("tray");
        QTest::addColumn<int>("restoring");
        QTest::addColumn<int>("ignored");
        // An XEmbed tray sends a click before every double-click; a StatusNotifierItem host
        // sends a left click as Activate and never a double-click.
        QTest::newRow("XEmbed") << int(TrayWatch::Kind::XEmbed) << int(QSystemTrayIcon::DoubleClick)
                                << int(QSystemTrayIcon::Trigger);
        QTest::newRow("StatusNotifierItem")
            << int(TrayWatch::Kind::StatusNotifier) << int(QSystemTrayIcon::Trigger)
            << int(QSystemTrayIcon::Context);
    }

    void trayClicks()
    {
        QFETCH(int, tray);
        QFETCH(int, restoring);
        QFETCH(int, ignored);
        // Must come before makeForm(): the form takes the kind of tray when it is built, and with
        // it which click restores the window.
        TrayWatch::setDefaultKindForTests(static_cast<TrayWatch::Kind>(tray));
        TTintoraForm* form = makeForm(0);
        QVERIFY(!form->isVisible());
        // The click that must not restore is sent first, while the window is hidden. In the other
        // order an unwanted restore would go unnoticed.
        emit form->TintoraCTrayIcon->activated(QSystemTrayIcon::ActivationReason(ignored));
        QTest::qWait(20);
        QVERIFY(!form->isVisible());
        emit form->TintoraCTrayIcon->activated(QSystemTrayIcon::ActivationReason(restoring));
        QVERIFY(form->isVisible());
        QCOMPARE(form->TintoraCTrayIcon->contextMenu(), form->TrayIconPopupMenu);
        // The icon shows no hint text when the pointer rests on it.
        QCOMPARE(form->TintoraCTrayIcon->toolTip(), QString());
    }

    // No tray (stock GNOME, or a tray host not up yet): the window stays where the user can
    // reach it, and goes into the tray once one comes up.
    void withoutTray()
    {
        TrayWatch::setDefaultKindForTests(TrayWatch::Kind::None);
        TTintoraForm* form = makeForm(2, {"Varnell TLX27"}, true);
        QCOMPARE(form->TintoraCTrayIcon, nullptr);
        QVERIFY(form->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(form));
        // The start timer's tick applies the mode and leaves the window shown.
        QTRY_COMPARE_WITH_TIMEOUT(monitorMatrix(), IdentityWire, 3000);
        QVERIFY(form->isVisible());

        // The close is refused as with a tray, but without one a hidden window could not be
        // brought back, so it is minimised and stays visible in Qt's sense.
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
        QVERIFY(form->windowState() & Qt::WindowMinimized);
        form->setWindowState(Qt::WindowMinimized);
        QTest::qWait(20);
        QVERIFY(form->isVisible());

        // The tray comes: the icon is made and the window goes into it.
        form->trayWatch()->setKindForTests(TrayWatch::Kind::StatusNotifier);
        // Checked with no wait: the change of tray kind is handled at once, within
        // setKindForTests().
        QVERIFY(form->TintoraCTrayIcon != nullptr);
        QVERIFY(form->trayIsUp());
        QVERIFY(!form->isVisible());
        emit form->TintoraCTrayIcon->activated(QSystemTrayIcon::Trigger);
        QVERIFY(form->isVisible());
        QVERIFY(!form->close());
        QVERIFY(!form->isVisible());

        // The tray goes away: closing minimises again.
        form->trayWatch()->setKindForTests(TrayWatch::Kind::None);
        // The window went into the tray above and must be shown again before closing it can tell
        // minimising from hiding.
        form->showOnRequest();
        QVERIFY(!form->close());
        QVERIFY(form->isVisible());
    }

    // The counterpart of withoutTray(): there the form showed itself for want of a tray and goes
    // into it when one comes, here the user asked for the window, so it must stay.
    void windowShownByTheUserStaysWhenTheTrayComes()
    {
        TrayWatch::setDefaultKindForTests(TrayWatch::Kind::None);
        TTintoraForm* form = makeForm(0);
        form->showOnRequest(); // a second start
        form->trayWatch()->setKindForTests(TrayWatch::Kind::XEmbed);
        QVERIFY(form->isVisible());
    }

    // Some hosts never ask the menu to refresh before they show it.
    void menuFollowsChangesWithoutOpening()
    {
        TTintoraForm* form = makeForm(0);
        TTintoraFrame* f = form->TintoraFrame1;
        QCOMPARE(checkedItems(), QStringList{"AutoChangeColorMenuItem"});
        f->ColorChangeRadioGroup->buttonAt(2)->click();
        QCOMPARE(checkedItems(), QStringList{"DisableMenuItem"});
        QTest::mouseClick(f->Lux64CheckBox, Qt::LeftButton, {}, QPoint(8, 12));
        // The click ticks the 64 lux box while its combo is on the first row, A, which is code 5
        // and so marks Lux64A.
        QCOMPARE(checkedItems(),
                 QStringList({"Lux64AMenuItem", "Lux64MenuItem", "ManualChangeColorMenuItem"}));
        item("Lux350D65MenuItem")->trigger();
        QCOMPARE(checkedItems(),
                 QStringList({"Lux350D65MenuItem", "Lux350MenuItem", "ManualChangeColorMenuItem"}));

        // A language change renames the items at once.
        f->UpdateInterfaceByLanguage(f, QString::fromUtf8("日本語"));
        QCOMPARE(item("DisableMenuItem")->text(), f->ColorChangeRadioGroup->itemText(2));
        QVERIFY(item("DisableMenuItem")->text() != QStringLiteral("Disable"));
        f->UpdateInterfaceByLanguage(f, QStringLiteral("English"));
        QCOMPARE(item("DisableMenuItem")->text(), QStringLiteral("Disable"));

        // An '&' in a text from the language file is a character, not a shortcut mark.
        f->ColorChangeRadioGroup->setItemText(2, QStringLiteral("Off & on"));
        TintoraTexts::MessageText(4) = QStringLiteral("Exit & close");
        // Setting the texts by hand does not tell the form, so the signal that a real language
        // change sends is emitted here.
        emit f->languageChanged();
        // Qt shows a doubled '&' in a menu text as one character, while a single one would
        // underline the letter after it.
        QCOMPARE(item("DisableMenuItem")->text(), QStringLiteral("Off && on"));
        QCOMPARE(item("CloseMenuItem")->text(), QStringLiteral("Exit && close"));
        TintoraTexts::ResetToDefaults();
    }

    void startTimerAppliesSavedPreset()
    {
        // Saved: manual, preset 6 (64 lux, D50).
        TTintoraForm* form = makeForm(97, {"Other monitor", "Varnell TLX27"}, true);
        QVERIFY(form->AutoMinizeTimer->isActive());
        // The supported monitor is second in the list. Its matrix is emptied so that nothing sent
        // during construction can satisfy the wait below; only the start timer's write can.
        m_fake.displays()[1].matrix.clear();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.displays()[1].matrix, presetWireValues(6), 3000);
        QVERIFY(!form->AutoMinizeTimer->isActive());
        QVERIFY(!form->isVisible());
        QCOMPARE(m_boxTexts, QStringList());
        QCOMPARE(savedMode(), 97);
    }

    void startTimerIsOverdueAfterTheGreeting()
    {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        tintora::IniFile(settingsPath())
            .writeInteger(QStringLiteral("CurrentUserSettings"), QStringLiteral("ColorMode"), 2);
        m_fake.setDisplays({"Varnell TLX27"});
        m_fake.install();
        // Built here and not through makeForm(), which passes 0 as the second argument. With 1100
        // the constructor returns after the greeting, and the start timer has been counting
        // meanwhile.
        m_form = std::make_unique<TTintoraForm>(nullptr, 1100);
        QCOMPARE(TLXGreetingForm, nullptr);
        // remainingTime() is 0 for an overdue timer but -1 for a stopped one, so this alone does
        // not prove that it still runs. The matrix arriving within a second does.
        QVERIFY(m_form->AutoMinizeTimer->remainingTime() <= 0);
        QTRY_COMPARE_WITH_TIMEOUT(monitorMatrix(), IdentityWire, 1000);
    }

    void startTimerWithoutSupportedDisplay_data()
    {
        QTest::addColumn<QStringList>("displays");
        QTest::addColumn<int>("problem"); // what the library knows of the buses
        QTest::addColumn<QString>("text");
        const QString notFound = "Failed to find any of the supported Varnell displays.";
        QTest::addRow("no display") << QStringList{} << 0 << notFound;
        QTest::addRow("only another maker's") << QStringList{"Other monitor"} << 0 << notFound;
        QTest::addRow("no display, i2c-dev missing")
            << QStringList{} << int(DDC_PROBLEM_NO_DRIVER)
            << notFound + "\n\nTintora cannot reach your monitor: the i2c-dev kernel module is "
                          "not loaded. Load it with \"sudo modprobe i2c-dev\". Tintora's package "
                          "loads it at every start; without the package, run \"echo i2c-dev | "
                          "sudo tee /etc/modules-load.d/i2c-dev.conf\".";
        QTest::addRow("no display, a bus without permission")
            << QStringList{"Other monitor"} << int(DDC_PROBLEM_NO_PERMISSION)
            << notFound + "\n\nTintora may not use the display bus /dev/i2c-3 of your monitor, "
                          "so it cannot change the monitor's colors. Tintora's package installs a "
                          "rule that gives the display buses to the user of the active local "
                          "session, and to the group i2c where that group exists. For a session "
                          "over SSH or in the background, or a system without logind: \"sudo "
                          "groupadd --system i2c\", \"sudo usermod -aG i2c $USER\", \"sudo udevadm "
                          "trigger --subsystem-match=i2c-dev\", then log out and log in again.";
    }

    void startTimerWithoutSupportedDisplay()
    {
        QFETCH(QStringList, displays);
        QFETCH(int, problem);
        QFETCH(QString, text);
        std::vector<std::string> names;
        for (const QString& name : displays)
            names.push_back(name.toStdString());
        // Set before the form is built, and under handle 0 instead of a display's handle, as in
        // these rows there is no supported monitor that it could belong to.
        if (problem != 0)
            m_fake.setProblem(0, problem,
                              problem == DDC_PROBLEM_NO_DRIVER ? "i2c-dev" : "/dev/i2c-3");
        TTintoraForm* form = makeForm(97, names, true);
        QSignalSpy finished(form, &TTintoraForm::finished);
        // The start timer looks for a display, m_boxCloser answers the box that follows, and then
        // the form ends. The spy is in place in time because none of this can run before events
        // are processed.
        QVERIFY(finished.wait(3000));
        QCOMPARE(m_boxTexts, QStringList{text});
        QVERIFY(form->isEnding());
        QVERIFY(!form->isVisible());
        QVERIFY(!form->TintoraCTrayIcon->isVisible());
        QCOMPARE(matrixWrites(), 0);
    }

    // A monitor that is found but whose bus cannot be used is said once per kind of problem, in
    // a box with the program's title, from the event loop (not inside the transfer).
    void aBusThatCannotBeUsedIsSaidOnce()
    {
        // The problem is there before the form is built, so what the form does with the monitor at
        // its start is enough to bring up the first box.
        m_fake.setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_PERMISSION, "/dev/i2c-5");
        makeForm(2);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxTexts.size(), 1, 3000);
        QVERIFY2(m_boxTexts[0].startsWith("Tintora may not use the display bus /dev/i2c-5 of"),
                 qPrintable(m_boxTexts[0]));
        QCOMPARE(m_boxTitles[0], QApplication::applicationDisplayName());

        // Failed transfers with the same problem say nothing more; another kind is said once.
        m_fake.failNextWrites(2);
        tintora::SetVCPFeature(tintora::BrightnessVcpCode, 10);
        m_fake.setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_BUS_BUSY, "/dev/i2c-5");
        tintora::SetVCPFeature(tintora::BrightnessVcpCode, 10);
        // Held past the wait (the link tries again every 50 ms for 3 s).
        m_fake.failNextWrites(1000);
        // One try every 50 ms for 3 s makes about 60 tries, so 1000 failures outlast the wait and
        // the transfer fails for good.
        tintora::SetVCPFeature(tintora::BrightnessVcpCode, 10);
        // Takes back the failures not used up, so that the next step starts from its own count.
        m_fake.failNextWrites(0);
        // Exactly two boxes: the busy bus added one, and the earlier failure with the same
        // permission problem added none.
        QTRY_COMPARE_WITH_TIMEOUT(m_boxTexts.size(), 2, 3000);
        QVERIFY2(m_boxTexts[1].startsWith("Another program is using the display bus /dev/i2c-5"),
                 qPrintable(m_boxTexts[1]));
        // A monitor that gives its EDID but no DDC/CI answer is a problem of its own.
        m_fake.setProblem(FakeDdc::FirstHandle, DDC_PROBLEM_NO_ANSWER, "card0-DP-1");
        m_fake.failNextWrites(1);
        tintora::SetVCPFeature(tintora::BrightnessVcpCode, 10);
        QTRY_COMPARE_WITH_TIMEOUT(m_boxTexts.size(), 3, 3000);
        QVERIFY2(m_boxTexts[2].startsWith("Your Varnell monitor (card0-DP-1) gives its name but "
                                          "does not answer DDC/CI"),
                 qPrintable(m_boxTexts[2]));
    }

    void exitDuringAutoLoop()
    {
        TTintoraForm* form = makeForm(0, {"Varnell TLX27"}, true);
        QSignalSpy finished(form, &TTintoraForm::finished);
        int loopAtExit = -1;
        int loopAtFinish = -1;
        int depthAtFinish = -1;
        // The counters are read at the moment finished() is emitted. Read after the wait they
        // would be 0 in any case, and would not show that the form held the signal back until loop
        // and delay had returned.
        connect(form, &TTintoraForm::finished, this, [&] {
            loopAtFinish = AutoLoopActive;
            depthAtFinish = tintora::DelayDepth;
        });
        // Exit is chosen from inside one of the loop's pauses, with the loop still on the call
        // stack. It cannot end there and then; the loop has to unwind first.
        QTimer::singleShot(1500, form, [&] {
            loopAtExit = AutoLoopActive;
            form->CloseMenuItem->trigger();
        });
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
        QCOMPARE(loopAtExit, 1);
        QCOMPARE(loopAtFinish, 0);
        QCOMPARE(depthAtFinish, 0);
        // Exit sets the mode word to 2 in memory, which ends the loop, while the saved word must
        // stay 0 so that the next start is in auto mode again.
        QCOMPARE(form->TintoraFrame1->CurrentColorMode, 2);
        QVERIFY(!form->isVisible());
        // Exit saves nothing and sends the monitor nothing of its own.
        QCOMPARE(savedMode(), 0);
        m_fake.clearCalls();
        QCoreApplication::processEvents();
        QVERIFY(!form->TintoraFrame1->AutoChangeColorStartTimer->isActive()); // nothing pending
        QCOMPARE(matrixWrites(), 0);
        QCOMPARE(finished.count(), 1);
    }

    void exitKeepsSavedPreset_data()
    {
        QTest::addColumn<bool>("duringWrite");
        QTest::addRow("at once") << false;
        // Exit in the pause after a preset's write: the preset would save the word only once
        // its write returns, by which time Exit has set it to 2.
        QTest::addRow("inside a preset's write") << true;
    }

    void exitKeepsSavedPreset()
    {
        QFETCH(bool, duringWrite);
        TTintoraForm* form = makeForm(97);
        QSignalSpy finished(form, &TTintoraForm::finished);
        if (duringWrite) {
            // A zero timer fires as soon as events are processed, which first happens in the pause
            // after the preset's write. Exit thus runs nested inside the trigger() on the next
            // line.
            QTimer::singleShot(0, form, [&] { form->CloseMenuItem->trigger(); });
            item("Lux350D65MenuItem")->trigger();
            QCOMPARE(matrixWrites(), 1);
            QTRY_COMPARE(finished.count(), 1);
        } else {
            form->CloseMenuItem->trigger();
        }
        QCOMPARE(finished.count(), 1);
        QCOMPARE(form->TintoraFrame1->CurrentColorMode, 2);
        // The word must still be 97. It would be 193 had the new preset been saved, and its low
        // bits would be 2 had Exit's own word been written.
        QCOMPARE(savedMode(), 97);
    }
};

// The class is defined in a .cpp file and uses Q_OBJECT, so its moc file has to be included here,
// after the class, for signals and test slots to be found.
TINTORA_TEST_MAIN(FormTest, QApplication)
#include "tst_form.moc"
