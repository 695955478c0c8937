// The main window: hosts the panel, lives in the tray, and ends the program.
#pragma once

#include "ProgramNames.h"

#include <QWidget>

#include "WriteReason.h"

class QAction;
class QComboBox;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class TTintoraFrame;
class TrayWatch;
namespace tintora::platform {
class ExitSignals;
}

class TTintoraForm : public QWidget
{
    Q_OBJECT

public:
    /// The window's title: also how a second copy recognises a running one.
    static constexpr const char* Caption = tintora::names::WindowCaption;
    static constexpr int ClientWidth = 695;
    static constexpr int ClientHeight = 417;
    static constexpr int GreetingMs = 2500;

    /// Builds the panel (which brings the monitor link up), shows the greeting for splashMs
    /// milliseconds (0: none), applies the style and ends hidden in the tray.
    explicit TTintoraForm(QWidget* owner = nullptr, int splashMs = GreetingMs);
    ~TTintoraForm() override;

    void GoHide();
    void TintoraCTrayIconRestore(QObject* sender);
    void TrayIconPopupMenuPopup(QObject* sender);
    void UpdatePopUpMenuItem();

    void AutoChangeColorMenuItemClick(QObject* sender);
    void Lux1AMenuItemClick(QObject* sender);
    void Lux1D50MenuItemClick(QObject* sender);
    void Lux1D65MenuItemClick(QObject* sender);
    void Lux64AMenuItemClick(QObject* sender);
    void Lux64D50MenuItemClick(QObject* sender);
    void Lux64D65MenuItemClick(QObject* sender);
    void Lux350AMenuItemClick(QObject* sender);
    void Lux350D50MenuItemClick(QObject* sender);
    void Lux350D65MenuItemClick(QObject* sender);
    void DisableMenuItemClick(QObject* sender);
    void HelpMenuItemClick(QObject* sender);
    void CheckForUpdateMenuItemClick(QObject* sender);
    void CloseMenuItemClick(QObject* sender);
    /// The signals a session ends its programs with end this one as Exit does; an exit() that
    /// never returns to the event loop (the window system's connection broke) still writes the
    /// light history first.
    void endOn(tintora::platform::ExitSignals& ending);
    /// Closes the message boxes and dialogs waiting for an answer, as Escape would: nobody
    /// answers once the session ends.
    static void closeModalDialogs();

    void AutoMinizeTimerTimer(QObject* sender);
    void AutoCheckBlackListTimerTimer(QObject* sender);

    // The panel's events, bound to the window.
    void TintoraFrame1ColorChangeRadioGroupClick(QObject* sender);
    void TintoraFrame1ManualChangeCheckBoxClick(QObject* sender);
    void TintoraFrame1Lux1ComboBoxChange(QObject* sender);
    void TintoraFrame1Lux64ComboBoxChange(QObject* sender);
    void TintoraFrame1Lux350ComboBoxChange(QObject* sender);

    /// True once the window is closing for good (Exit, or no supported display).
    bool isEnding() const { return m_ending; }

    /// The colour mode chosen as the radio group and the tray menu choose it (0 auto, 1 manual,
    /// 2 disable): shown, saved and applied.
    void chooseMode(int mode,
                    tintora::core::ChoiceOrigin origin = tintora::core::ChoiceOrigin::TrayMenu);
    /// Manual mode with a preset code (see tintora::isPresetCode), as the tray menu's preset
    /// items choose it.
    void choosePreset(int code,
                      tintora::core::ChoiceOrigin origin = tintora::core::ChoiceOrigin::TrayMenu);

    /// A second start asked for the window: shown, in normal state, in front.
    void showOnRequest();
    /// True while the program's icon sits in a system tray, from where the window comes back.
    bool trayIsUp() const;
    TrayWatch* trayWatch() const { return m_trayWatch; }

    QSystemTrayIcon* TintoraCTrayIcon = nullptr;
    QMenu* TrayIconPopupMenu = nullptr;
    TTintoraFrame* TintoraFrame1 = nullptr;
    QTimer* AutoMinizeTimer = nullptr;
    QTimer* AutoCheckBlackListTimer = nullptr;

    QAction* AutoChangeColorMenuItem = nullptr;
    QAction* ManualChangeColorMenuItem = nullptr;
    QAction* Lux1MenuItem = nullptr;
    QAction* Lux1AMenuItem = nullptr;
    QAction* Lux1D50MenuItem = nullptr;
    QAction* Lux1D65MenuItem = nullptr;
    QAction* Lux64MenuItem = nullptr;
    QAction* Lux64AMenuItem = nullptr;
    QAction* Lux64D50MenuItem = nullptr;
    QAction* Lux64D65MenuItem = nullptr;
    QAction* Lux350MenuItem = nullptr;
    QAction* Lux350AMenuItem = nullptr;
    QAction* Lux350D50MenuItem = nullptr;
    QAction* Lux350D65MenuItem = nullptr;
    QAction* DisableMenuItem = nullptr;
    QAction* N1 = nullptr;
    QAction* HelpMenuItem = nullptr;
    QAction* CheckForUpdateMenuItem = nullptr;
    QAction* CloseMenuItem = nullptr;

signals:
    /// The window has closed for good and no wait is in progress any more: the application can
    /// finish now without pulling anything from under a running handler.
    void finished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildMenu();
    void buildTrayIcon();
    void followTray();
    void trayIconActivated(int reason);
    void applyPanelOverrides();
    void bindPanelEvents();
    // Escape and Ctrl+W put the window away as its close button does.
    void bindWindowKeys();
    void presetAction(QComboBox* comboBox, int row, void (TTintoraFrame::*change)(QObject*));
    void setMark(QAction* item, bool checked);
    void restoreMarks();
    void endProgram();
    void finishWhenIdle();

    TrayWatch* m_trayWatch = nullptr;
    int m_trayKind = 0; // TrayWatch::Kind of the icon, once it is made
    bool m_trayWasUp = false;
    // Shown after the greeting because no tray was there to hold it; goes to the tray once one
    // comes up, unless the user asked for the window since.
    bool m_shownForLackOfTray = false;
    bool m_restored = false; // the user asked for the window at least once
    bool m_ending = false;
    bool m_finished = false;
    QTimer* m_finishTimer = nullptr;
    QList<QAction*> m_markable;
    QList<bool> m_marks; // the check marks UpdatePopUpMenuItem set, by m_markable's order
};
