// The main window: hosts the panel, lives in the tray, and ends the program.
#include "TTintoraForm.h"

#include "DesktopNightLight.h"
#include "ExitSignals.h"
#include "LightRecorder.h"

#include "TLabeledEdit.h"
#include "TMonitorKeeper.h"
#include "TRadioGroup.h"
#include "TStyleManager.h"
#include "TTLXGreetingForm.h"
#include "TTintoraFrame.h"
#include "TTintoraFrameHelp.h"
#include "TrayWatch.h"

#include "DelayMs.h"
#include "ModeWord.h"
#include "Presets.h"
#include "ProcessHelpers.h"
#include "ProgramIcon.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRadioButton>
#include <QShortcut>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr int AutoMinizeInterval = 1000;
constexpr int BlackListInterval = 20000;
// How often an ending window looks whether the last wait has returned.
constexpr int FinishPollInterval = 20;
constexpr double AlphaBlendValue = 244.0 / 255.0;
const QColor FormColor(63, 63, 63);
const QColor FrameColor(74, 74, 74);
constexpr int DiagnosticsEditHeight = 22;
constexpr int ADImageHeight = 169;

namespace modeword = tintora::modeword;

// The remaining time of a timer that counts from when it was created, as the start timer does:
// the greeting's pause counts towards it.
int remaining(int interval, const QElapsedTimer& since)
{
    const qint64 left = interval - since.elapsed();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TTintoraForm::TTintoraForm(QWidget* owner, int splashMs)
    : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TintoraForm"));
    setWindowTitle(QString::fromLatin1(Caption));
    setFixedSize(ClientWidth, ClientHeight);
    setWindowOpacity(AlphaBlendValue);
    QPalette formPalette = palette();
    formPalette.setColor(QPalette::Window, FormColor);
    setPalette(formPalette);
    setAutoFillBackground(true);
    setWindowIcon(resources::programIcon());
    // A second copy looks for this window by its title, also while it has never been shown:
    // that needs a native window from the start.
    winId();

    // The panel first: its constructor brings the monitor link up, reads the settings and the
    // language file and applies the saved choices, so everything below finds them in place.
    TintoraFrame1 = new TTintoraFrame(this);
    TintoraFrame1->setObjectName(QStringLiteral("TintoraFrame1"));
    applyPanelOverrides();
    bindPanelEvents();
    bindWindowKeys();

    buildMenu();
    // The icon is made once a tray is there: Qt picks the kind of tray for good at that moment.
    m_trayWatch = new TrayWatch(this);
    buildTrayIcon();
    // Some trays never ask the menu to refresh before they show it: it follows every change.
    connect(TintoraFrame1, &TTintoraFrame::colorModeChanged, this,
            &TTintoraForm::UpdatePopUpMenuItem);
    connect(TintoraFrame1, &TTintoraFrame::languageChanged, this,
            &TTintoraForm::UpdatePopUpMenuItem);

    AutoMinizeTimer = new QTimer(this);
    AutoMinizeTimer->setObjectName(QStringLiteral("AutoMinizeTimer"));
    AutoMinizeTimer->setInterval(AutoMinizeInterval);
    connect(AutoMinizeTimer, &QTimer::timeout, this,
            [this] { AutoMinizeTimerTimer(AutoMinizeTimer); });
    AutoCheckBlackListTimer = new QTimer(this);
    AutoCheckBlackListTimer->setObjectName(QStringLiteral("AutoCheckBlackListTimer"));
    AutoCheckBlackListTimer->setInterval(BlackListInterval);
    connect(AutoCheckBlackListTimer, &QTimer::timeout, this,
            [this] { AutoCheckBlackListTimerTimer(AutoCheckBlackListTimer); });
    QElapsedTimer timersCreated;
    timersCreated.start();

    m_finishTimer = new QTimer(this);
    m_finishTimer->setInterval(FinishPollInterval);
    connect(m_finishTimer, &QTimer::timeout, this, &TTintoraForm::finishWhenIdle);

    // The greeting splash: painted once, then a plain sleep; nothing is handled meanwhile.
    if (splashMs > 0) {
        auto* greeting = new TTLXGreetingForm();
        greeting->showAndPaint();
        std::this_thread::sleep_for(std::chrono::milliseconds(splashMs));
        delete greeting;
    }

    // The application style; a missing one has been reported and the default look stays.
    TStyleManager::TrySetStyle(TStyleManager::ProgramStyle, true);

    // Off to the tray: the window hides, and the tray menu gets its texts and check marks.
    // Without a tray the window stays where the user can reach it.
    if (trayIsUp()) {
        GoHide();
    } else {
        m_shownForLackOfTray = true;
        show();
    }
    UpdatePopUpMenuItem();
    m_trayWasUp = trayIsUp();
    connect(m_trayWatch, &TrayWatch::changed, this, &TTintoraForm::followTray);

    // The timers run from their creation on, so the greeting's pause has used up the start
    // timer's second: it fires at the first turn of the event loop.
    AutoMinizeTimer->start(remaining(AutoMinizeInterval, timersCreated));
    AutoCheckBlackListTimer->start(remaining(BlackListInterval, timersCreated));
}

TTintoraForm::~TTintoraForm()
{
    tintora::platform::ExitSignals::setLastWords({});
}

void TTintoraForm::endOn(tintora::platform::ExitSignals& ending)
{
    // Nothing else is left to write: every setting was written when it changed.
    const auto writeHistory = [this] {
        if (TintoraFrame1 && TintoraFrame1->LightHistoryRecorder)
            TintoraFrame1->LightHistoryRecorder->finish();
    };
    const auto exit = [this, writeHistory] {
        if (m_ending)
            return;
        // The history first, whatever holds up the rest of the ending.
        writeHistory();
        closeModalDialogs();
        CloseMenuItemClick(nullptr);
    };
    connect(&ending, &tintora::platform::ExitSignals::exitRequested, this, exit);
    if (ending.received() != 0)
        QTimer::singleShot(0, this, exit);
    tintora::platform::ExitSignals::setLastWords(writeHistory);
}

void TTintoraForm::closeModalDialogs()
{
    // Each closed box hands back to the one below it, if any; a box that will not close
    // (it ignores its close event) ends the walk.
    QWidget* last = nullptr;
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == last)
            break;
        last = modal;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

void TTintoraForm::applyPanelOverrides()
{
    TTintoraFrame* f = TintoraFrame1;
    f->setGeometry(0, 0, ClientWidth, ClientHeight);
    QPalette framePalette = f->palette();
    framePalette.setColor(QPalette::Window, FrameColor);
    f->setPalette(framePalette);
    f->setAutoFillBackground(true);

    for (TLabeledEdit* edit : f->DebugTabSheet->findChildren<TLabeledEdit*>())
        edit->setEditHeight(DiagnosticsEditHeight);
    f->ADImage->resize(f->ADImage->width(), ADImageHeight);
}

void TTintoraForm::bindPanelEvents()
{
    TTintoraFrame* f = TintoraFrame1;
    // The window's bindings replace the panel's own; every route still ends in the panel's
    // handler of the same control.
    disconnect(f->ColorChangeRadioGroup, &TRadioGroup::Click, f, nullptr);
    connect(f->ColorChangeRadioGroup, &TRadioGroup::Click, this, [this] {
        TintoraFrame1ColorChangeRadioGroupClick(TintoraFrame1->ColorChangeRadioGroup);
    });

    for (QCheckBox* box : {f->Lux1CheckBox, f->Lux64CheckBox, f->Lux350CheckBox}) {
        disconnect(box, &QCheckBox::toggled, f, nullptr);
        connect(box, &QCheckBox::toggled, this,
                [this, box] { TintoraFrame1ManualChangeCheckBoxClick(box); });
    }

    const struct
    {
        QComboBox* box;
        void (TTintoraForm::*forward)(QObject*);
    } combos[] = {{f->Lux1ComboBox, &TTintoraForm::TintoraFrame1Lux1ComboBoxChange},
                  {f->Lux64ComboBox, &TTintoraForm::TintoraFrame1Lux64ComboBoxChange},
                  {f->Lux350ComboBox, &TTintoraForm::TintoraFrame1Lux350ComboBoxChange}};
    for (const auto& combo : combos) {
        QComboBox* box = combo.box;
        const auto forward = combo.forward;
        disconnect(box, &QComboBox::activated, f, nullptr);
        connect(box, &QComboBox::activated, this, [this, box, forward] { (this->*forward)(box); });
        if (QLineEdit* line = box->lineEdit()) {
            disconnect(line, &QLineEdit::textEdited, f, nullptr);
            connect(line, &QLineEdit::textEdited, this,
                    [this, box, forward] { (this->*forward)(box); });
        }
    }
}

void TTintoraForm::bindWindowKeys()
{
    const QKeySequence keys[] = {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : keys) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, &QWidget::close);
    }
}

void TTintoraForm::buildMenu()
{
    TrayIconPopupMenu = new QMenu(this);
    TrayIconPopupMenu->setObjectName(QStringLiteral("TrayIconPopupMenu"));
    TrayIconPopupMenu->setLayoutDirection(Qt::LeftToRight);
    connect(TrayIconPopupMenu, &QMenu::aboutToShow, this,
            [this] { TrayIconPopupMenuPopup(TrayIconPopupMenu); });

    auto item = [](QMenu* menu, const char* name, const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    auto markable = [this](QAction* action) {
        action->setCheckable(true);
        m_markable << action;
        m_marks << false;
        // Choosing a checkable item flips its mark; the marks show the mode, not the last click.
        connect(action, &QAction::triggered, this, &TTintoraForm::restoreMarks);
        return action;
    };
    auto subMenu = [](QMenu* parent, const char* name, const QString& text) {
        auto* menu = new QMenu(text, parent);
        menu->setObjectName(QString::fromLatin1(name) + QStringLiteral("Menu"));
        QAction* action = parent->addMenu(menu);
        action->setObjectName(QString::fromLatin1(name));
        return std::pair{menu, action};
    };

    AutoChangeColorMenuItem = markable(item(TrayIconPopupMenu, "AutoChangeColorMenuItem", {}));
    connect(AutoChangeColorMenuItem, &QAction::triggered, this,
            [this] { AutoChangeColorMenuItemClick(AutoChangeColorMenuItem); });

    auto [manualMenu, manualItem] = subMenu(TrayIconPopupMenu, "ManualChangeColorMenuItem", {});
    ManualChangeColorMenuItem = markable(manualItem);

    const struct
    {
        const char* level;
        QAction** levelItem;
        QAction** items[3];
        void (TTintoraForm::*handlers[3])(QObject*);
    } levels[] = {
        {"Lux1",
         &Lux1MenuItem,
         {&Lux1AMenuItem, &Lux1D50MenuItem, &Lux1D65MenuItem},
         {&TTintoraForm::Lux1AMenuItemClick, &TTintoraForm::Lux1D50MenuItemClick,
          &TTintoraForm::Lux1D65MenuItemClick}},
        {"Lux64",
         &Lux64MenuItem,
         {&Lux64AMenuItem, &Lux64D50MenuItem, &Lux64D65MenuItem},
         {&TTintoraForm::Lux64AMenuItemClick, &TTintoraForm::Lux64D50MenuItemClick,
          &TTintoraForm::Lux64D65MenuItemClick}},
        {"Lux350",
         &Lux350MenuItem,
         {&Lux350AMenuItem, &Lux350D50MenuItem, &Lux350D65MenuItem},
         {&TTintoraForm::Lux350AMenuItemClick, &TTintoraForm::Lux350D50MenuItemClick,
          &TTintoraForm::Lux350D65MenuItemClick}},
    };
    const char* illuminants[3] = {"A", "D50", "D65"};
    for (const auto& level : levels) {
        const QString levelName = QString::fromLatin1(level.level);
        auto [menu, levelItem] =
            subMenu(manualMenu, (levelName + QStringLiteral("MenuItem")).toLatin1().constData(),
                    levelName.mid(3) + QStringLiteral("Lux"));
        *level.levelItem = markable(levelItem);
        for (int row = 0; row < 3; ++row) {
            const QString name =
                levelName + QString::fromLatin1(illuminants[row]) + QStringLiteral("MenuItem");
            QAction* action = markable(
                item(menu, name.toLatin1().constData(), QString::fromLatin1(illuminants[row])));
            *level.items[row] = action;
            const auto handler = level.handlers[row];
            connect(action, &QAction::triggered, this,
                    [this, action, handler] { (this->*handler)(action); });
        }
    }

    DisableMenuItem = markable(item(TrayIconPopupMenu, "DisableMenuItem", {}));
    connect(DisableMenuItem, &QAction::triggered, this,
            [this] { DisableMenuItemClick(DisableMenuItem); });

    N1 = TrayIconPopupMenu->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));

    HelpMenuItem = item(TrayIconPopupMenu, "HelpMenuItem", {});
    connect(HelpMenuItem, &QAction::triggered, this, [this] { HelpMenuItemClick(HelpMenuItem); });

    CheckForUpdateMenuItem = item(TrayIconPopupMenu, "CheckForUpdateMenuItem", {});
    CheckForUpdateMenuItem->setVisible(false);
    CheckForUpdateMenuItem->setEnabled(false);
    connect(CheckForUpdateMenuItem, &QAction::triggered, this,
            [this] { CheckForUpdateMenuItemClick(CheckForUpdateMenuItem); });

    CloseMenuItem = item(TrayIconPopupMenu, "CloseMenuItem", {});
    connect(CloseMenuItem, &QAction::triggered, this,
            [this] { CloseMenuItemClick(CloseMenuItem); });
}

void TTintoraForm::buildTrayIcon()
{
    const TrayWatch::Kind kind = m_trayWatch->preferred();
    if (TintoraCTrayIcon != nullptr || kind == TrayWatch::Kind::None)
        return;
    m_trayKind = static_cast<int>(kind);
    TintoraCTrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TintoraCTrayIcon->setObjectName(QStringLiteral("TintoraCTrayIcon"));
    // No hint text: the icon alone names the program in the tray.
    TintoraCTrayIcon->setContextMenu(TrayIconPopupMenu);
    connect(TintoraCTrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { trayIconActivated(reason); });
    TintoraCTrayIcon->show();
}

void TTintoraForm::trayIconActivated(int reason)
{
    // An XEmbed tray reports a double-click, always after a single click, which does nothing.
    // A StatusNotifierItem host reports a left click as Activate, which reaches Qt as Trigger,
    // and never a double-click.
    const auto kind = static_cast<TrayWatch::Kind>(m_trayKind);
    if ((kind == TrayWatch::Kind::XEmbed && reason == QSystemTrayIcon::DoubleClick) ||
        (kind == TrayWatch::Kind::StatusNotifier && reason == QSystemTrayIcon::Trigger))
        TintoraCTrayIconRestore(TintoraCTrayIcon);
}

bool TTintoraForm::trayIsUp() const
{
    return TintoraCTrayIcon != nullptr &&
           m_trayWatch->has(static_cast<TrayWatch::Kind>(m_trayKind));
}

void TTintoraForm::followTray()
{
    if (m_ending)
        return;
    buildTrayIcon();
    const bool up = trayIsUp();
    const bool cameUp = up && !m_trayWasUp;
    m_trayWasUp = up;
    // A program started before the tray host ends up in the tray once the host is there.
    if (cameUp && isVisible() && (m_shownForLackOfTray || isMinimized()))
        GoHide();
    if (up)
        m_shownForLackOfTray = false;
}

void TTintoraForm::showOnRequest()
{
    TintoraCTrayIconRestore(this);
}

void TTintoraForm::GoHide()
{
    // The window is not also marked minimised: on X11 that mark reaches the window manager even
    // for a hidden window, and its late echo would hide the window again right after a restore.
    hide();
}

void TTintoraForm::TintoraCTrayIconRestore(QObject* /*sender*/)
{
    if (m_ending)
        return;
    m_shownForLackOfTray = false;
    m_restored = true;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TTintoraForm::TrayIconPopupMenuPopup(QObject* /*sender*/)
{
    UpdatePopUpMenuItem();
}

void TTintoraForm::UpdatePopUpMenuItem()
{
    TTintoraFrame* f = TintoraFrame1;
    // A menu takes '&' as the mark of a shortcut key; a text from the language file means it.
    const auto literal = [](QString text) {
        return text.replace(QLatin1Char('&'), QLatin1String("&&"));
    };
    AutoChangeColorMenuItem->setText(literal(f->ColorChangeRadioGroup->itemText(0)));
    ManualChangeColorMenuItem->setText(literal(f->ColorChangeRadioGroup->itemText(1)));
    DisableMenuItem->setText(literal(f->ColorChangeRadioGroup->itemText(2)));
    HelpMenuItem->setText(literal(f->HelpButton->text()));
    CheckForUpdateMenuItem->setText(literal(f->CheckForUpdateButton->text()));
    CloseMenuItem->setText(literal(TintoraTexts::MessageText(4)));

    setMark(AutoChangeColorMenuItem, false);
    setMark(ManualChangeColorMenuItem, false);
    setMark(DisableMenuItem, false);

    const int mode = modeword::mode(f->CurrentColorMode);
    if (mode == modeword::Auto) {
        setMark(AutoChangeColorMenuItem, true);
    } else if (mode == modeword::Manual) {
        setMark(ManualChangeColorMenuItem, true);
        QAction* const levelItems[3] = {Lux1MenuItem, Lux64MenuItem, Lux350MenuItem};
        QAction* const presetItems[3][3] = {
            {Lux1AMenuItem, Lux1D50MenuItem, Lux1D65MenuItem},
            {Lux64AMenuItem, Lux64D50MenuItem, Lux64D65MenuItem},
            {Lux350AMenuItem, Lux350D50MenuItem, Lux350D65MenuItem}};
        for (int level = 0; level < 3; ++level) {
            setMark(levelItems[level], false);
            for (QAction* preset : presetItems[level])
                setMark(preset, false);
        }
        // Codes 3, 4, 8, 9 and above 12 name no preset: no preset is marked.
        const int code = modeword::presetCode(f->CurrentColorMode);
        if (tintora::isPresetCode(code)) {
            const tintora::PresetValues preset = tintora::presetValues(code);
            setMark(levelItems[preset.level], true);
            setMark(presetItems[preset.level][preset.illuminant], true);
        }
    } else if (mode == modeword::Disable) {
        setMark(DisableMenuItem, true);
    }
}

void TTintoraForm::setMark(QAction* item, bool checked)
{
    item->setChecked(checked);
    const qsizetype index = m_markable.indexOf(item);
    if (index >= 0)
        m_marks[index] = checked;
}

void TTintoraForm::restoreMarks()
{
    for (qsizetype i = 0; i < m_markable.size(); ++i)
        m_markable[i]->setChecked(m_marks[i]);
}

void TTintoraForm::AutoChangeColorMenuItemClick(QObject* /*sender*/)
{
    chooseMode(modeword::Auto);
}

void TTintoraForm::DisableMenuItemClick(QObject* /*sender*/)
{
    chooseMode(modeword::Disable);
}

namespace {

// The origin of a choice, for as long as its handlers run.
class OriginScope
{
public:
    OriginScope(TTintoraFrame* frame, tintora::core::ChoiceOrigin origin) : m_frame(frame)
    {
        m_frame->CurrentChoiceOrigin = origin;
    }
    ~OriginScope()
    {
        if (m_frame)
            m_frame->CurrentChoiceOrigin = tintora::core::ChoiceOrigin::Window;
    }

private:
    QPointer<TTintoraFrame> m_frame;
};

} // namespace

void TTintoraForm::chooseMode(int mode, tintora::core::ChoiceOrigin origin)
{
    const OriginScope scope(TintoraFrame1, origin);
    // Selecting the entry raises the group's click already when the selection changes; the
    // handler runs a second time here, which changes nothing further.
    TintoraFrame1->ColorChangeRadioGroup->setItemIndex(mode);
    TintoraFrame1ColorChangeRadioGroupClick(TintoraFrame1->ColorChangeRadioGroup);
}

void TTintoraForm::choosePreset(int code, tintora::core::ChoiceOrigin origin)
{
    if (!tintora::isPresetCode(code))
        return;
    const OriginScope scope(TintoraFrame1, origin);
    const tintora::PresetValues preset = tintora::presetValues(code);
    TTintoraFrame* f = TintoraFrame1;
    const struct
    {
        QComboBox* box;
        void (TTintoraFrame::*change)(QObject*);
    } levels[3] = {{f->Lux1ComboBox, &TTintoraFrame::Lux1ComboBoxChange},
                   {f->Lux64ComboBox, &TTintoraFrame::Lux64ComboBoxChange},
                   {f->Lux350ComboBox, &TTintoraFrame::Lux350ComboBoxChange}};
    presetAction(levels[preset.level].box, preset.illuminant, levels[preset.level].change);
}

void TTintoraForm::presetAction(QComboBox* comboBox, int row,
                                void (TTintoraFrame::*change)(QObject*))
{
    QPointer<TTintoraFrame> frame(TintoraFrame1);
    frame->ColorChangeRadioGroup->setItemIndex(1);
    if (!frame)
        return;
    // Setting the row from code raises no change of its own; the handler is run explicitly.
    comboBox->setCurrentIndex(row);
    (frame->*change)(comboBox);
}

void TTintoraForm::Lux1AMenuItemClick(QObject*)
{
    choosePreset(0);
}
void TTintoraForm::Lux1D50MenuItemClick(QObject*)
{
    choosePreset(1);
}
void TTintoraForm::Lux1D65MenuItemClick(QObject*)
{
    choosePreset(2);
}
void TTintoraForm::Lux64AMenuItemClick(QObject*)
{
    choosePreset(5);
}
void TTintoraForm::Lux64D50MenuItemClick(QObject*)
{
    choosePreset(6);
}
void TTintoraForm::Lux64D65MenuItemClick(QObject*)
{
    choosePreset(7);
}
void TTintoraForm::Lux350AMenuItemClick(QObject*)
{
    choosePreset(10);
}
void TTintoraForm::Lux350D50MenuItemClick(QObject*)
{
    choosePreset(11);
}
void TTintoraForm::Lux350D65MenuItemClick(QObject*)
{
    choosePreset(12);
}

void TTintoraForm::HelpMenuItemClick(QObject* sender)
{
    TintoraFrame1->HelpButtonClick(sender);
}

void TTintoraForm::CheckForUpdateMenuItemClick(QObject* sender)
{
    TintoraFrame1->CheckForUpdateButtonClick(sender);
}

void TTintoraForm::CloseMenuItemClick(QObject* /*sender*/)
{
    // The whole word: a running auto loop sees mode 2 at its next turn and ends. Nothing is
    // saved, so the next start resumes the saved mode and preset: not even by a preset whose
    // write Exit interrupted, which would otherwise save the word once its write returns.
    TintoraFrame1->stopSaving();
    TintoraFrame1->CurrentColorMode = modeword::Ending;
    endProgram();
}

void TTintoraForm::AutoMinizeTimerTimer(QObject* /*sender*/)
{
    AutoMinizeTimer->stop();
    if (TintoraFrame1->CheckIfMonitorIsValid() != 1) {
        endProgram();
        return;
    }
    // Without a tray, or when the user has asked for the window meanwhile, it stays.
    if (trayIsUp() && !m_restored)
        GoHide();
    // From here on the matrix the mode sends is kept on the monitor.
    TintoraFrame1->MonitorKeeper->start();
    TintoraFrame1->AutoChangeColorStartTimerTimer(AutoMinizeTimer);
}

void TTintoraForm::AutoCheckBlackListTimerTimer(QObject* /*sender*/)
{
    // The first interval was shortened by the greeting; from here on every 20 seconds.
    if (AutoCheckBlackListTimer->interval() != BlackListInterval)
        AutoCheckBlackListTimer->setInterval(BlackListInterval);
    // At once and without a word, even in the middle of a monitor command; only the light
    // history not yet written is written first, as every other ending does.
    if (IsCalibrationProgramRunning() > 0) {
        tintora::platform::ExitSignals::sayLastWords();
        std::exit(0);
    }
}

void TTintoraForm::TintoraFrame1ColorChangeRadioGroupClick(QObject* sender)
{
    QPointer<TTintoraFrame> frame(TintoraFrame1);
    frame->ColorChangeRadioGroupClick(sender);
    if (!frame)
        return;
    QRadioButton* button =
        frame->ColorChangeRadioGroup->buttonAt(frame->ColorChangeRadioGroup->itemIndex());
    // A hidden window's button cannot take the focus.
    if (button && button->isVisible() && button->isEnabled() &&
        button->focusPolicy() != Qt::NoFocus)
        button->setFocus();
}

void TTintoraForm::TintoraFrame1ManualChangeCheckBoxClick(QObject* sender)
{
    TintoraFrame1->ManualChangeColorCheckBoxClick(sender);
}

void TTintoraForm::TintoraFrame1Lux1ComboBoxChange(QObject* sender)
{
    TintoraFrame1->Lux1ComboBoxChange(sender);
}

void TTintoraForm::TintoraFrame1Lux64ComboBoxChange(QObject* sender)
{
    TintoraFrame1->Lux64ComboBoxChange(sender);
}

void TTintoraForm::TintoraFrame1Lux350ComboBoxChange(QObject* sender)
{
    TintoraFrame1->Lux350ComboBoxChange(sender);
}

void TTintoraForm::endProgram()
{
    m_ending = true;
    AutoMinizeTimer->stop();
    // A mode change armed just before must not reach the monitor after Exit.
    if (TintoraFrame1->AutoChangeColorStartTimer)
        TintoraFrame1->AutoChangeColorStartTimer->stop();
    TintoraFrame1->MonitorKeeper->stop();
    // The desktop's night light gets back what this program held, before its bus name goes.
    TintoraFrame1->NightLight->release();
    // An update check waiting on a slow server would hold the program (and show its message)
    // until its time-out.
    tintora::ui::cancelUpdateCheck();
    close();
    finishWhenIdle();
}

void TTintoraForm::finishWhenIdle()
{
    if (m_finished)
        return;
    // Exit may come from inside a running auto loop's pause: the loop has to see the new mode
    // and return before the application may finish and take the panel down.
    if (tintora::DelayDepth != 0 || AutoLoopActive != 0) {
        if (!m_finishTimer->isActive())
            m_finishTimer->start();
        return;
    }
    m_finishTimer->stop();
    m_finished = true;
    emit finished();
}

void TTintoraForm::closeEvent(QCloseEvent* event)
{
    if (m_ending) {
        if (TintoraCTrayIcon != nullptr)
            TintoraCTrayIcon->hide();
        event->accept();
        return;
    }
    // The title bar's close button and Alt+F4 only put the window away: into the tray, or
    // without one onto the task bar, where the user still finds it.
    event->ignore();
    if (trayIsUp())
        GoHide();
    else
        showMinimized();
}

void TTintoraForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || m_ending)
        return;
    // Minimised from the task bar or by the window manager: to the tray instead. Hiding is
    // left to the event loop, not done in the middle of the window system's state change.
    // Without a tray it stays minimised on the task bar.
    if (isVisible() && (windowState() & Qt::WindowMinimized) && trayIsUp()) {
        QTimer::singleShot(0, this, [this] {
            if (isVisible() && (windowState() & Qt::WindowMinimized) && trayIsUp())
                GoHide();
        });
    }
}
