// The main panel: its construction and destruction, its event bindings and its tab painter.
#include "TTintoraFrame.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTimer>

#include <cmath>
#include <map>
#include <utility>

#include "AtomicFile.h"
#include "IniFile.h"
#include "LightEstimate.h"
#include "LightHistory.h"
#include "LightRecorder.h"
#include "MessageBoxes.h"
#include "ModeWord.h"
#include "MonitorLink.h"
#include "Platform.h"
#include "SettingsKeys.h"
#include "TComboListView.h"
#include "TMonitorKeeper.h"

namespace {

constexpr int AutoChangeColorStartDelayMs = 200;

// The identity texts are bytes from the monitor: widen each byte as it is, so none is lost.
QString fromEdidText(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The layout is drawn for Tahoma, which few Linux machines have. Faces with similar widths keep
// the texts inside their controls; font matching would otherwise take a wider default face.
void substituteMissingFaces()
{
    const QString tahoma = QStringLiteral("Tahoma");
    if (QFontDatabase::hasFamily(tahoma))
        return;
    QStringList similar;
    for (const char* face : {"Liberation Sans", "Arimo", "Nimbus Sans", "Noto Sans", "DejaVu Sans"})
        if (QFontDatabase::hasFamily(QString::fromLatin1(face)))
            similar << QString::fromLatin1(face);
    if (!similar.isEmpty())
        QFont::insertSubstitutions(tahoma, similar);
}

// The panel that tells the user when the monitor's display bus cannot be used.
QPointer<TTintoraFrame> problemFrame;

// Message 6 to 9 for a DDC_PROBLEM_* value, with the device or connector in place of %1; empty
// for anything else. Read when shown, so that it is in the language applied last.
QString problemText(int problem, const std::string& detail)
{
    // A monitor asleep or switched off is waited for (the keeper writes it again when it is
    // back), and a node udev has not granted yet is tried again: neither is a box.
    if (problem < DDC_PROBLEM_NO_PERMISSION || problem > DDC_PROBLEM_NO_ANSWER)
        return QString();
    QString text = TintoraTexts::MessageText(ProblemMessageBase + problem);
    return text.replace(QStringLiteral("%1"), QString::fromLocal8Bit(detail.c_str()));
}

// Called by the monitor link in the middle of a transfer: the box is shown from the event loop.
void tellMonitorProblem(int problem, const std::string& detail)
{
    QTimer::singleShot(0, problemFrame.data(), [problem, detail] {
        const QString text = problemText(problem, detail);
        if (problemFrame && !text.isEmpty())
            tintora::ui::showError(problemFrame, text);
    });
}

} // namespace

TTintoraFrame::TTintoraFrame(QWidget* owner) : QWidget(owner)
{
    static const bool facesSubstituted = (substituteMissingFaces(), true);
    Q_UNUSED(facesSubstituted);
    preferOwnAccessibleRoles();
    m_constructing = true;
    setupUi(this);
    makeTimersAndKeeper();
    makeSeveralDisplaysControls();
    makeNightLightControls();
    prepareControls();
    const QString settingsPath = settingsFilePath();
    openMonitorLink();
    openSettings(owner, settingsPath);
    showMonitorIdentity();
    UpdateInterfaceByPreviousLanguage(owner);
    UpdateUserSettingsByPreviousSettings(owner);
    setUpLightPage();
    setUpDesktopNightLight();
    // Until the user chooses, the writes carry the mode the program started in.
    choiceMade(tintora::core::WriteReason::start(tintora::modeword::mode(CurrentColorMode)));
    resetEngine();
    followCorrectedDisplays();
    setUpAccess();
    m_constructing = false;
    reportMonitorProblems();
}

void TTintoraFrame::makeTimersAndKeeper()
{
    AutoChangeColorStartTimer = new QTimer(this);
    AutoChangeColorStartTimer->setObjectName(QStringLiteral("AutoChangeColorStartTimer"));
    AutoChangeColorStartTimer->setSingleShot(true);
    AutoChangeColorStartTimer->setInterval(AutoChangeColorStartDelayMs);
    AutoUpdateIdHTTP = new QNetworkAccessManager(this);
    AutoUpdateIdHTTP->setObjectName(QStringLiteral("AutoUpdateIdHTTP"));
    // The keeper probes only while the colour mode corrects, and never beside a running poll;
    // it keeps its part of each display in the panel's records.
    MonitorKeeper = new tintora::core::TMonitorKeeper(
        {[this] { return tintora::modeword::mode(CurrentColorMode) != tintora::modeword::Disable; },
         [] { return AutoLoopActive != 0; },
         {},
         &Records},
        this);
    MonitorKeeper->setObjectName(QStringLiteral("MonitorKeeper"));
}

void TTintoraFrame::makeSeveralDisplaysControls()
{
    // The controls of several monitors: hidden until two corrected displays are found.
    LinkDisplaysCheckBox = new QCheckBox(QStringLiteral("Same colour on every monitor"),
                                         ColorModePanel);
    LinkDisplaysCheckBox->setObjectName(QStringLiteral("LinkDisplaysCheckBox"));
    LinkDisplaysCheckBox->setGeometry(32, 272, 250, 24);
    LinkDisplaysCheckBox->setChecked(true);
    LinkDisplaysCheckBox->hide();
    DisplayLabel = new QLabel(QStringLiteral("Display"), DebugTabSheet);
    DisplayLabel->setObjectName(QStringLiteral("DisplayLabel"));
    DisplayLabel->setGeometry(260, 313, 132, 16);
    DisplayLabel->hide();
    DisplayComboBox = new QComboBox(DebugTabSheet);
    DisplayComboBox->setObjectName(QStringLiteral("DisplayComboBox"));
    DisplayComboBox->setGeometry(260, 330, 132, 24);
    DisplayComboBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    DisplayComboBox->hide();
    QWidget::setTabOrder(LowBoundLuminanceLabeledEdit, DisplayComboBox);
}

void TTintoraFrame::prepareControls()
{
    TintoraPageControl->setDrawTab(
        [this](QPainter& painter, int index, const QRect& rect, bool active) {
            TintoraPageControlDrawTab(painter, index, rect, active);
        });
    for (QComboBox* box : findChildren<QComboBox*>())
        box->setView(new TComboListView(box));
    bindEvents();
}

QString TTintoraFrame::settingsFilePath()
{
    m_settingsDirectory = QDir(tintora::platform::configHomeDirectory())
                              .filePath(QString::fromLatin1(tintora::settings::FolderName));
    const QString settingsName = QString::fromLatin1(tintora::settings::FileName);
    return QDir(m_settingsDirectory).filePath(settingsName);
}

void TTintoraFrame::openMonitorLink()
{
    tintora::StartMonitorLink(QFile::encodeName(tintora::platform::ddcLogPath()).constData());
    tintora::FindCorrectedDisplays(tintora::DisplayCount);
}

void TTintoraFrame::openSettings(QWidget* owner, const QString& settingsPath)
{
    const QString settingsName = QString::fromLatin1(tintora::settings::FileName);
    // A fresh home may lack ~/.config too: creating only the last level would fail and every
    // setting would be lost, so the whole path is made (each new level 0700, whatever the umask).
    tintora::platform::makePrivatePath(m_settingsDirectory);
    // Earlier versions kept the file in the public share folder, which desktop file sharing
    // publishes; a file found only there comes over, byte for byte (a link's file is copied).
    const QString oldDirectory =
        QDir(GetPublicDocumentsDirectory(owner))
            .filePath(QString::fromLatin1(tintora::settings::OldFolderName));
    const QString oldPath = QDir(oldDirectory).filePath(settingsName);
    QString moveError;
    const bool moved = tintora::platform::moveFileIfAbsent(oldPath, settingsPath, &moveError);
    if (moved)
        QDir().rmdir(oldDirectory); // only when nothing else is in it
    // An old file that cannot come over still holds the user's choices for this run.
    const bool oldInUse = !moved && !moveError.isEmpty();
    SettingsFile = std::make_unique<tintora::IniFile>(oldInUse ? oldPath : settingsPath);
    if (oldInUse)
        keepOldSettingsFile(settingsPath, moveError);
    else
        checkSettingsFileReadable();
    LanguageFile = std::make_unique<tintora::IniFile>(
        QDir(tintora::platform::dataDirectory()).filePath(QStringLiteral("Language.ini")));

    const auto& version = tintora::settings::VersionInfo;
    if (SettingsFile->readInteger(version.section, version.name, version.byDefault) !=
        version.byDefault)
        saveSetting(version, version.byDefault);
}

void TTintoraFrame::showMonitorIdentity()
{
    if (const tintora::TEDID* edid = tintora::Edid) {
        const std::pair<TLabeledEdit*, std::string> identity[] = {
            {ManufactureLabeledEdit, tintora::EdidManufacturer(*edid)},
            {ProductCodeLabeledEdit, tintora::EdidProductCode(*edid)},
            {MonitorNameLabeledEdit, tintora::EdidMonitorName(*edid)},
            {SerialNumberLabeledEdit, tintora::EdidSerialNumber(*edid)},
        };
        for (const auto& [edit, text] : identity) {
            edit->setText(fromEdidText(text));
            // A text wider than its box shows its beginning, not its end.
            edit->setCursorPosition(0);
        }
    }
}

void TTintoraFrame::resetEngine()
{
    for (auto& row : ColourMatrix)
        for (double& v : row)
            v = 0.0;
    for (int i = 0; i < 3; ++i) {
        CurrentSensor[i] = 1;
        ReferenceSensor[i] = 1;
    }
    CurrentSensor[3] = 0;
    ReferenceSensor[3] = 0;
}

void TTintoraFrame::followCorrectedDisplays()
{
    correctedDisplaysChanged();
    connect(MonitorKeeper, &tintora::core::TMonitorKeeper::displaysFound, this,
            &TTintoraFrame::correctedDisplaysChanged);
    connect(MonitorKeeper, &tintora::core::TMonitorKeeper::stateChanged, this,
            &TTintoraFrame::displayStatusChanged);
}

void TTintoraFrame::reportMonitorProblems()
{
    // A monitor that was found but whose bus cannot be used (no permission, no i2c-dev, no bus
    // that reaches it, another program holding it) is never a silent failure: said once, in a
    // box, when the program runs.
    problemFrame = this;
    tintora::SetMonitorProblemHandler(&tellMonitorProblem);
    tintora::ReportMonitorProblem();
}

TTintoraFrame::~TTintoraFrame()
{
    LightHistoryRecorder->finish();
    AutoChangeColorStartTimer->stop();
    MonitorKeeper->stop();
    if (problemFrame == this)
        tintora::SetMonitorProblemHandler(nullptr);
    tintora::CloseMonitorLink();
    SettingsFile.reset();
    LanguageFile.reset();
}

void TTintoraFrame::setUpLightPage()
{
    using tintora::core::LightHistory;
    using tintora::core::LightRecorder;
    const auto isAuto = [](std::int32_t word) {
        return tintora::modeword::mode(word) == tintora::modeword::Auto;
    };
    LightHistoryRecorder = new LightRecorder(
        std::make_unique<LightHistory>(LightHistory::defaultFolder()),
        [this] { return displayStatuses(); }, this);
    LightHistoryRecorder->setObjectName(QStringLiteral("LightHistoryRecorder"));
    LightHistoryRecorder->setReading(isAuto(CurrentColorMode));
    connect(this, &TTintoraFrame::colorModeChanged, LightHistoryRecorder,
            [this, isAuto](int word) { LightHistoryRecorder->setReading(isAuto(word)); });
    connect(this, &TTintoraFrame::displayStatusChanged, LightHistoryRecorder,
            &LightRecorder::statusChanged);
    // A hidden page is not painted, so the updates cost nothing while another page is shown.
    connect(LightHistoryRecorder, &LightRecorder::historyChanged, LightView,
            qOverload<>(&QWidget::update));

    LightView->setClock([this] { return LightHistoryRecorder->currentMinute(); });
    LightView->setSource([this] {
        std::vector<LightViewDisplay> shown;
        const std::int64_t from = LightHistoryRecorder->currentMinute() - LightView->rangeMinutes();
        const std::vector<tintora::core::DisplayStatus> statuses = displayStatuses();
        const std::vector<QString> keys = LightRecorder::keysOf(statuses);
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            const tintora::core::DisplayStatus& status = statuses[i];
            LightViewDisplay display;
            display.name = status.name;
            display.serial = status.serial;
            display.answering = status.answering;
            display.lastWrite = status.matrixWritten;
            // Out of auto mode the sensor is not read: its last counts are not the light now.
            if (status.sensor && LightHistoryRecorder->reading())
                display.now = tintora::EstimateLight(status.sensor->data());
            display.samples = LightHistoryRecorder->history().samples(keys[i], from);
            display.writes = LightHistoryRecorder->history().writes(keys[i], from);
            shown.push_back(std::move(display));
        }
        // Linked, one reading drives every monitor: each minute's mean of the displays read.
        if (LinkDisplays && shown.size() > 1) {
            std::map<std::int64_t, std::pair<double, int>> minutes;
            for (const LightViewDisplay& display : shown)
                for (const tintora::core::LightSample& sample : display.samples)
                    if (sample.readings > 0) {
                        auto& [sum, count] = minutes[sample.minute];
                        sum += sample.luxMean;
                        ++count;
                    }
            std::vector<tintora::core::LightSample> combined;
            combined.reserve(minutes.size());
            for (const auto& [minute, total] : minutes) {
                tintora::core::LightSample sample;
                sample.minute = minute;
                sample.luxMin = sample.luxMean = sample.luxMax =
                    static_cast<std::uint16_t>(std::lround(total.first / total.second));
                sample.readings = 1;
                combined.push_back(sample);
            }
            for (LightViewDisplay& display : shown)
                display.combined = combined;
        }
        return shown;
    });

    // The range: chosen in the box above the plots; a range beyond what is held reads the
    // older days' files when it is chosen.
    LightRangeComboBox = new QComboBox(LightTabSheet);
    LightRangeComboBox->setObjectName(QStringLiteral("LightRangeComboBox"));
    LightRangeComboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    LightRangeComboBox->setView(new TComboListView(LightRangeComboBox));
    // Its label says what the box is for, also to a screen reader (the buddy is its label).
    LightRangeLabel->setBuddy(LightRangeComboBox);
    m_lightPageTop->addWidget(LightRangeComboBox, 0, Qt::AlignRight | Qt::AlignVCenter);
    LightTabSheetLayout->setStretchFactor(LightView, 1);
    const auto listRanges = [this] {
        const QSignalBlocker quiet(LightRangeComboBox);
        LightRangeComboBox->clear();
        for (const int minutes : TLightView::RangeMinutes)
            LightRangeComboBox->addItem(LightView->rangeCaption(minutes), minutes);
        LightRangeComboBox->setCurrentIndex(
            LightRangeComboBox->findData(LightView->rangeMinutes()));
    };
    listRanges();
    connect(this, &TTintoraFrame::languageChanged, LightRangeComboBox, listRanges);
    connect(LightRangeComboBox, &QComboBox::activated, LightView, [this](int index) {
        LightView->chooseRange(LightRangeComboBox->itemData(index).toInt());
    });
    connect(LightView, &TLightView::rangeChanged, this, [this](int minutes) {
        if (minutes > 24 * 60)
            LightHistoryRecorder->readOlderDays(LightHistoryRecorder->currentMinute() - minutes);
        const QSignalBlocker quiet(LightRangeComboBox);
        LightRangeComboBox->setCurrentIndex(LightRangeComboBox->findData(minutes));
    });
}

void TTintoraFrame::bindEvents()
{
    // Every binding has the panel as its context, so the main window can take one over with
    // disconnect(control, signal, panel, nullptr) and bind its own forward.
    connect(ColorChangeRadioGroup, &TRadioGroup::Click, this,
            [this] { ColorChangeRadioGroupClick(ColorChangeRadioGroup); });
    connect(BrightnessTrackBar, &QSlider::valueChanged, this,
            [this] { BrightnessTrackBarChange(BrightnessTrackBar); });
    connect(GetRGBGainButton, &QPushButton::clicked, this,
            [this] { GetRGBGainButtonClick(GetRGBGainButton); });

    for (QCheckBox* box : {Lux1CheckBox, Lux64CheckBox, Lux350CheckBox})
        connect(box, &QCheckBox::toggled, this,
                [this, box] { ManualChangeColorCheckBoxClick(box); });

    // A combo box's change is the user's doing only: a row picked or the text edited.
    const auto onUserChange = [this](QComboBox* box, auto handler) {
        connect(box, &QComboBox::activated, this, [this, box, handler] { (this->*handler)(box); });
        connect(box->lineEdit(), &QLineEdit::textEdited, this,
                [this, box, handler] { (this->*handler)(box); });
    };
    onUserChange(Lux1ComboBox, &TTintoraFrame::Lux1ComboBoxChange);
    onUserChange(Lux64ComboBox, &TTintoraFrame::Lux64ComboBoxChange);
    onUserChange(Lux350ComboBox, &TTintoraFrame::Lux350ComboBoxChange);
    onUserChange(LanguageComboBox, &TTintoraFrame::LanguageComboBoxChange);

    connect(AutoStartCheckBox, &QCheckBox::toggled, this,
            [this] { AutoStartCheckBoxClick(AutoStartCheckBox); });
    connect(LinkDisplaysCheckBox, &QCheckBox::toggled, this,
            [this] { LinkDisplaysCheckBoxClick(LinkDisplaysCheckBox); });
    connect(DisplayComboBox, &QComboBox::activated, this, [this] { showChosenDisplay(); });
    connect(CheckForUpdateButton, &QPushButton::clicked, this,
            [this] { CheckForUpdateButtonClick(CheckForUpdateButton); });
    connect(HelpButton, &QPushButton::clicked, this, [this] { HelpButtonClick(HelpButton); });
    connect(AutoChangeColorStartTimer, &QTimer::timeout, this,
            [this] { AutoChangeColorStartTimerTimer(AutoChangeColorStartTimer); });
}

int TTintoraFrame::CheckIfMonitorIsValid()
{
    if (tintora::SelectedDisplay >= 0)
        return 1;
    // When the library knows why (a bus without permission, no i2c-dev), the user learns it too.
    QString text = TintoraTexts::MessageText(1);
    std::string detail;
    const int problem = tintora::MonitorProblem(detail);
    const QString reason = problemText(problem, detail);
    if (!reason.isEmpty())
        text += QStringLiteral("\n\n") + reason;
    tintora::ui::showInformation(this, text);
    return 0;
}

void TTintoraFrame::TintoraPageControlDrawTab(QPainter& painter, int tabIndex, const QRect& rect,
                                              bool active)
{
    static const QColor accent(126, 100, 158);
    QFont font = painter.font();
    font.setPointSize(10);
    font.setBold(true);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    painter.setFont(font);

    // The captions are always those of the top page control, whichever control is painted.
    QString caption;
    if (auto* page = qobject_cast<TTabSheet*>(TintoraPageControl->widget(tabIndex)))
        caption = page->caption();
    const QFontMetrics metrics(font);
    const int w = metrics.horizontalAdvance(caption);
    const int h = metrics.height();

    painter.fillRect(rect, active ? accent : QColor(Qt::white));
    painter.setPen(active ? QColor(Qt::white) : accent);
    const int x = rect.left() + (rect.width() - w) / 2;
    const int y = rect.top() + (rect.height() - h) / 2;
    painter.drawText(QPoint(x, y + metrics.ascent()), caption);
}

void TTintoraFrame::TabControl1DrawTab(QPainter& painter, int tabIndex, const QRect& rect,
                                       bool active)
{
    TintoraPageControlDrawTab(painter, tabIndex, rect, active);
}

void TTintoraFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page control fills the panel; the accent line follows its right edge.
    TintoraPageControl->setGeometry(rect());
    SplitterPanel->setGeometry(SplitterPanel->x(), SplitterPanel->y(), width(),
                               SplitterPanel->height());
}
