// The main panel: every control of the main window, the colour engine that drives them, the
// user's choices with the settings and language files, and the records of the corrected
// displays that the engine shares with the monitor keeper it owns.
#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "DisplayRecords.h"
#include "DisplayStatus.h"
#include "WriteReason.h"

#include "ui_TTintoraFrame.h" // generated from TTintoraFrame.ui: the controls, by name

class QCheckBox;
class QComboBox;
class QDateTime;
class QHBoxLayout;
class QLabel;
class QTimer;
class QNetworkAccessManager;
class QPainter;

namespace tintora {
class IniFile;
namespace core {
class TMonitorKeeper;
class LightRecorder;
class DesktopNightLight;
class DesktopNotice;
} // namespace core
namespace settings {
struct IntKey;
struct BoolKey;
struct TextKey;
struct DateTimeKey;
} // namespace settings
} // namespace tintora

/// The user messages (numbered 1 to 10 like their language keys) and the help file name.
/// Messages 6 to 10 say why the monitor's display bus cannot be used, one for each DDC_PROBLEM_*
/// value up to DDC_PROBLEM_NO_ANSWER (message ProblemMessageBase + problem); "%1" in them stands
/// for the device or connector.
inline constexpr int MessageCount = 10;
inline constexpr int ProblemMessageBase = 5;
namespace TintoraTexts {
QString& MessageText(int number); // 1 .. MessageCount
QString& HelpFileName();
void ResetToDefaults(); // the built-in English texts
} // namespace TintoraTexts

/// One auto loop at a time, for the whole process.
extern int AutoLoopActive;

class TTintoraFrame : public QWidget, public Ui::TTintoraFrame
{
    Q_OBJECT

public:
    /// Brings the monitor link up, opens the settings and language files and applies them.
    explicit TTintoraFrame(QWidget* owner = nullptr);
    ~TTintoraFrame() override;

    // Language (TTintoraFrameLanguage.cpp)
    void UpdateInterfaceByPreviousLanguage(QObject* owner);
    void UpdateInterfaceByLanguage(QObject* sender, const QString& language);
    void LanguageComboBoxChange(QObject* sender);

    // Settings and start with the desktop (TTintoraFrameSettings.cpp)
    void UpdateUserSettingsByPreviousSettings(QObject* sender);
    QString GetPublicDocumentsDirectory(QObject* owner);
    void AutoStartCheckBoxClick(QObject* sender);
    /// The "same colour on every monitor" box: applies at once (a running auto loop follows at
    /// its next poll) and saves LinkDisplays.
    void LinkDisplaysCheckBoxClick(QObject* sender);
    /// The "pause the desktop's night light" box: applies at once and saves
    /// PauseDesktopNightLight.
    void PauseDesktopNightLightCheckBoxClick(QObject* sender);

    // The keyboard and screen readers (TTintoraFrameAccess.cpp)
    /// Every control that takes the focus, in the order Tab visits them (hidden ones skipped).
    QList<QWidget*> tabChain() const;
    /// Shows page current + step (wrapping round) and gives its tab the focus.
    void switchPage(int step);

    // Tab painting (TTintoraFrame.cpp)
    void TintoraPageControlDrawTab(QPainter& painter, int tabIndex, const QRect& rect, bool active);
    void TabControl1DrawTab(QPainter& painter, int tabIndex, const QRect& rect, bool active);

    // Help and update check (TTintoraFrameHelp.cpp)
    void HelpButtonClick(QObject* sender);
    void CheckForUpdateButtonClick(QObject* sender);

    // Monitor check (TTintoraFrame.cpp)
    int CheckIfMonitorIsValid();

    // Colour engine (TTintoraFrameEngine.cpp)
    void GetAndUpdateAmbientSensorValue();
    /// One debounce step of display n's reading (the first's: CurrentSensor, ReferenceSensor,
    /// DebounceCounter); 1 when a lasting change makes a new matrix due.
    int CheckIfAmbientLightIsOverThreshold(int n = 0);
    void AutoColorMode(QObject* sender);
    void AutoChangeColorStartTimerTimer(QObject* sender);
    void ManulColorMode(QObject* sender);
    void ManualChangeColorCheckBoxClick(QObject* sender);
    void Lux1ComboBoxChange(QObject* sender);
    void Lux64ComboBoxChange(QObject* sender);
    void Lux350ComboBoxChange(QObject* sender);
    void ColorChangeRadioGroupClick(QObject* sender);
    void DisableColorMode();
    /// Computes ColourMatrix from the diagnostics edits and lists it; false (with an error box,
    /// matrix and memo unchanged) when an R, G or B text is not a number.
    bool GetRGBGainButtonClick(QObject* sender);
    void SetRGBGainButtonClick();
    void BrightnessTrackBarChange(QObject* sender);

    /// Each writes one value of the settings file (keys in SettingsKeys.h). A failed write is
    /// reported in an error box and the program goes on; the result says whether it was written.
    bool saveSetting(const tintora::settings::IntKey& key, int value);
    bool saveSetting(const tintora::settings::BoolKey& key, bool value);
    bool saveSetting(const tintora::settings::TextKey& key, const QString& value);
    bool saveSetting(const tintora::settings::DateTimeKey& key, const QDateTime& value);
    /// Exit: nothing is written to the settings file from here on, also not by a handler that
    /// was waiting in a pause when Exit came (every setting was written when it changed).
    void stopSaving() { m_savingStopped = true; }

    /// Every corrected display, in enumeration order (the first is the selected display).
    std::vector<tintora::core::DisplayStatus> displayStatuses() const;

    /// The folder of UserSettings.ini.
    QString settingsDirectory() const { return m_settingsDirectory; }

    // State the engine, the main window and the tests work on.
    std::unique_ptr<tintora::IniFile> SettingsFile;
    std::unique_ptr<tintora::IniFile> LanguageFile;
    /// One record per corrected display (in the order of displayStatuses()), the first at 0: the
    /// engine's sensing here, the keeper's part its own (the keeper is given them). Records are
    /// only ever added, so the references below stay valid.
    tintora::core::DisplayRecords Records;
    /// The first display's reading (linked: the combined one), its debounce reference and count,
    /// and the matrix computed for it (the one the diagnostics page lists).
    std::int32_t (&CurrentSensor)[4] = Records.front().sensing.current;
    std::int32_t (&ReferenceSensor)[4] = Records.front().sensing.reference;
    int& DebounceCounter = Records.front().sensing.debounce;
    double (&ColourMatrix)[3][3] = Records.front().sensing.matrix;
    std::int32_t CurrentColorMode = 0;
    std::int32_t AutoStartEnabled = 0;
    /// Auto mode gives every corrected display one matrix from the mean of their sensors; off,
    /// each display follows its own sensor (settings key LinkDisplays).
    bool LinkDisplays = true;

    QTimer* AutoChangeColorStartTimer = nullptr;       // one-shot start of the current mode, 200 ms
    QNetworkAccessManager* AutoUpdateIdHTTP = nullptr; // the update check's HTTP client
    /// Writes the matrices and keeps the last one on the monitor once started (main window).
    tintora::core::TMonitorKeeper* MonitorKeeper = nullptr;
    /// Keeps the light the displays report, for the Light page and across restarts.
    tintora::core::LightRecorder* LightHistoryRecorder = nullptr;
    /// Follows the desktop's own night light and holds it off when asked to.
    tintora::core::DesktopNightLight* NightLight = nullptr;
    /// Hold the desktop's night light off while the colours are corrected (settings key
    /// PauseDesktopNightLight).
    bool PauseDesktopNightLight = false;
    /// On the System page; always shown.
    QCheckBox* PauseDesktopNightLightCheckBox = nullptr;
    /// On the Light page, shown while the desktop's night light warms the screen as well.
    QLabel* DesktopNightLightLabel = nullptr;
    /// On the Light page: the time range the plots show.
    QComboBox* LightRangeComboBox = nullptr;
    QLabel* LightRangeLabel = nullptr;
    /// The night light's texts in the language applied last (for the Light page line and the
    /// notification); set by the language pass.
    struct NightLightTexts
    {
        QString warming; ///< "%1" stands for the kelvin
        QString noticeSummary;
        QString pauseAction;
        QString keepAction;
    };
    NightLightTexts NightLightText;

    /// The controls of several displays, made in code: the link box on the colour mode page
    /// and the display choice on the diagnostics page; both hidden with fewer than two
    /// corrected displays.
    QCheckBox* LinkDisplaysCheckBox = nullptr;
    QComboBox* DisplayComboBox = nullptr;
    QLabel* DisplayLabel = nullptr;


    /// Follows a change of the corrected displays: shows or hides the controls of several
    /// displays and lists them in the display choice.
    void correctedDisplaysChanged();

    /// Where the mode or preset being chosen now comes from; the main window's tray menu and the
    /// D-Bus interface set it around their choices.
    tintora::core::ChoiceOrigin CurrentChoiceOrigin = tintora::core::ChoiceOrigin::Window;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The steps of the constructor, in their order.
    void makeTimersAndKeeper();
    void makeSeveralDisplaysControls();
    void prepareControls();
    QString settingsFilePath();
    void openMonitorLink();
    void openSettings(QWidget* owner, const QString& settingsPath);
    void showMonitorIdentity();
    void resetEngine();
    void followCorrectedDisplays();
    void reportMonitorProblems();
    static void preferOwnAccessibleRoles();
    // The Tab chain, the page keys, and the roles, names and descriptions screen readers read.
    void setUpAccess();
    void nameControls();
    /// The names of the controls that show no text, from the language pass's lookup
    /// (key "<control>.AccessibleName"; text(key, current) gives the file's text or current).
    using TextLookup = std::function<QString(const QString& key, const QString& current)>;
    void readAccessNames(const TextLookup& text);
    QHash<QString, QString> m_accessNames;

    // Linked auto mode's reading: every corrected display's sensor, combined; 0 when at least
    // one answered. report: each display's outcome goes to the keeper.
    int readLinkedSensor(std::int32_t (&values)[4], bool report);
    // One poll of display n's sensor (LinkedSensors: linked auto mode's combined reading), for
    // every display the same way: the reading, and in the dark up to four more, averaged, into
    // the display's current reading (the first's and the combined one: CurrentSensor). False
    // when the last read failed.
    static constexpr int LinkedSensors = -1;
    bool pollSensor(int n);
    std::int32_t* pollTarget(int n);
    // One turn of the auto loop for display n: its poll, its debounce and, once the light has
    // changed for good, its matrix and the write. The first display's turn (linked: the combined
    // reading) shows the reading and lists the matrix on the diagnostics page, and its matrix
    // goes to every display unless each follows its own sensor; the others' turns run only then.
    // Returns whether each display follows its own sensor this turn (unlinked, several
    // displays), as it stood after the poll.
    bool autoStep(int n, QObject* sender);
    void rememberReading(int n, bool ok, const std::int32_t (&values)[4]);
    // The reason of the writes a choice (or the start) brings; the first auto matrix after it
    // carries it too, later ones the light's change.
    tintora::core::WriteReason m_choiceReason;
    bool m_presetChosen = false; // the next manual matrix comes from a preset chosen
    void choiceMade(const tintora::core::WriteReason& reason);
    // The reason of an auto matrix from reading now: the light's change since written, else the
    // choice that started auto mode.
    tintora::core::WriteReason autoReason(std::int32_t (&written)[4], bool& hasWritten,
                                          const std::int32_t (&now)[4]);
    // The auto matrix from a reading (white from the diagnostics page); computeMatrix lists it
    // there as the matrix to write next.
    void matrixFor(const std::int32_t (&sensor)[4], double (&rows)[3][3]) const;
    bool computeMatrix(const std::int32_t (&sensor)[4]);
    void showChosenDisplay();
    void bindEvents();
    // The Light page and the history behind it.
    void setUpLightPage();
    // The desktop's night light: its controls (made before the language pass), then the watch.
    void makeNightLightControls();
    void setUpDesktopNightLight();
    void nightLightMayHaveChanged();
    void takeNightLightTexts(const std::function<QString(const QString&, const QString&)>& text);
    tintora::core::DesktopNotice* m_nightLightNotice = nullptr;
    QHBoxLayout* m_lightPageTop = nullptr; // the Light page's row above the plots
    bool m_nightLightNoticeShown = false; // once a run
    // One value written to the settings file by write, unless nothing may be written in this
    // run; a failure is reported.
    bool writeSetting(const std::function<bool(tintora::IniFile&)>& write);
    void reportWriteFailure();
    void checkSettingsFileReadable();
    void keepOldSettingsFile(const QString& newPath, const QString& reason);
    // Nothing is written to the settings file in this run; why says so to the user.
    void leaveSettingsFileAsItIs(const QString& why);
    // The settings file could not be read: the defaults are used and nothing is written to it
    // in this run, so that the user's saved choices survive.
    bool m_settingsFileKept = false;
    bool m_savingStopped = false;
    /// The file at the old place could not come over: its values count in this run, read only.
    bool m_oldSettingsInUse = false;
    QString m_settingsDirectory;
    // While the panel is built, one failing settings file is reported once, not at every write.
    bool m_constructing = false;
    QStringList m_reportedWhileConstructing;

signals:
    /// Emitted after the mode word changed, so that the main window can follow it.
    void colorModeChanged(int mode);
    /// Emitted after the interface texts were replaced from the language file.
    void languageChanged();
    /// Emitted when anything displayStatuses() reports has changed (a reading, a write, a
    /// display found or lost).
    void displayStatusChanged();
};
