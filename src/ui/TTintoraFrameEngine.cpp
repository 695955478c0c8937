// The colour engine of the main panel: sensing and debounce, the auto loop, presets, mode
// switching.
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <utility>

#include "ColourModel.h"
#include "Debounce.h"
#include "DelayMs.h"
#include "MessageBoxes.h"
#include "ModeWord.h"
#include "MonitorLink.h"
#include "Presets.h"
#include "SettingsKeys.h"
#include "TMonitorKeeper.h"
#include "TStyleManager.h"

int AutoLoopActive = 0;

namespace {

Q_LOGGING_CATEGORY(lcEngine, "tintora.monitor")

namespace modeword = tintora::modeword;

constexpr std::int32_t LowLightThreshold = 10; // channel 3 counts, ten a lux: 1 lux
constexpr int ExtraLowLightSamples = 4;
constexpr std::uint32_t ExtraSamplePause = 300;
constexpr std::uint32_t PollPause = 500;

const char* const StyleName = TStyleManager::ProgramStyle;

// The controls of the manual page's light levels, in the order of the preset levels (1, 64 and
// 350 lux).
struct LightLevelControls
{
    QCheckBox* TTintoraFrame::*checkBox;
    QComboBox* TTintoraFrame::*comboBox;
};

const LightLevelControls LightLevels[3] = {
    {&TTintoraFrame::Lux1CheckBox, &TTintoraFrame::Lux1ComboBox},
    {&TTintoraFrame::Lux64CheckBox, &TTintoraFrame::Lux64ComboBox},
    {&TTintoraFrame::Lux350CheckBox, &TTintoraFrame::Lux350ComboBox},
};

bool isAutoMode(const TTintoraFrame& frame)
{
    return modeword::mode(frame.CurrentColorMode) == modeword::Auto;
}

void setColorMode(TTintoraFrame& frame, std::int32_t mode)
{
    if (frame.CurrentColorMode == mode)
        return;
    frame.CurrentColorMode = mode;
    emit frame.colorModeChanged(mode);
}

void showSensorValues(TTintoraFrame& frame)
{
    frame.GivenRLabeledEdit->setText(QString::number(frame.CurrentSensor[0]));
    frame.GivenGLabeledEdit->setText(QString::number(frame.CurrentSensor[1]));
    frame.GivenBLabeledEdit->setText(QString::number(frame.CurrentSensor[2]));
    frame.GivenLuminanceLabeledEdit->setText(QString::number(frame.CurrentSensor[3]));
}

// Several corrected displays: the diagnostics page shows the reading of the display chosen there,
// and the auto matrix is computed from the engine's reading rather than from the page.
bool severalDisplays()
{
    return tintora::CorrectedCount() > 1;
}

// The row the combo box shows: text typed into it selects the row of that name, or none.
int selectedRow(const QComboBox& box)
{
    const int row = box.currentIndex();
    if (!box.isEditable() || (row >= 0 && box.itemText(row) == box.currentText()))
        return row;
    return box.findText(box.currentText(), Qt::MatchFixedString);
}

// While the monitor does not answer, the polls come further apart; a change of mode, or an event
// that may have brought the monitor back, ends the longer pause early.
void pauseBeforeNextPoll(TTintoraFrame& frame, const QPointer<TTintoraFrame>& self)
{
    const auto pause = static_cast<std::uint32_t>(frame.MonitorKeeper->pollPauseMs(PollPause));
    if (pause <= PollPause) {
        tintora::DelayMs(PollPause);
        return;
    }
    for (std::uint32_t waited = 0; waited < pause;) {
        waited += tintora::DelayMs(std::min(PollPause, pause - waited));
        if (!self || !isAutoMode(frame) || frame.MonitorKeeper->takeWake())
            return;
    }
}

// The preset row a combo box stands for: the row its text names, else (typed text that names no
// row) the row it showed last; -1 only when it has none.
int presetRow(const QComboBox& box)
{
    const int named = selectedRow(box);
    return named >= 0 ? named : box.currentIndex();
}

bool parseNumber(const QString& text, double& value)
{
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

int parseIntegerOr(const QString& text, int fallback)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : fallback;
}

// The matrix to write next, listed row by row on the diagnostics page.
void takeMatrix(TTintoraFrame& frame, const double (&rows)[3][3])
{
    QStringList lines;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            frame.ColourMatrix[row][col] = rows[row][col];
        lines << QString::fromStdString(tintora::GainRowText(rows[row]));
    }
    frame.ResultSettingMemo->setLines(lines);
}

} // namespace

void TTintoraFrame::GetAndUpdateAmbientSensorValue()
{
    QPointer<TTintoraFrame> self(this);
    // Linked with several displays: one reading combined from every display's sensor.
    pollSensor(LinkDisplays && severalDisplays() ? LinkedSensors : 0);
    if (!self)
        return;
    if (severalDisplays())
        showChosenDisplay();
    else
        showSensorValues(*this);
}

std::int32_t* TTintoraFrame::pollTarget(int n)
{
    // The linked reading is kept where the first display's is.
    if (n == LinkedSensors)
        n = 0;
    return Records.has(n) ? Records[static_cast<std::size_t>(n)].sensing.current : nullptr;
}

bool TTintoraFrame::pollSensor(int n)
{
    QPointer<TTintoraFrame> self(this);
    // Every read goes into a local first: the reading reaches its place only once its transfers
    // (and their pauses) are over, so a handler that runs in those pauses never sees half a
    // reading, and a panel that went away in the meantime is never written to. Each display's
    // outcome goes to the keeper and to the display's status; the dark's extra readings only
    // into the mean.
    const auto read = [&](std::int32_t (&values)[4], bool report) {
        if (n == LinkedSensors)
            return readLinkedSensor(values, report) == 0;
        const bool ok = tintora::ReadAmbientSensorOf(n, values) == 0;
        if (report && self) {
            MonitorKeeper->transferResultOf(n, ok);
            rememberReading(n, ok, values);
        }
        return ok;
    };
    // The place is looked up again after every pause: the list of displays may have grown.
    if (pollTarget(n) == nullptr)
        return false;
    std::int32_t reading[4];
    std::copy(pollTarget(n), pollTarget(n) + 4, std::begin(reading));
    bool ok = read(reading, true);
    if (!self || pollTarget(n) == nullptr)
        return false;
    std::copy(std::begin(reading), std::end(reading), pollTarget(n));
    if (reading[3] >= LowLightThreshold)
        return ok;

    // In the dark the sensor is noisy: average up to four more readings. A failed reading ends
    // the averaging and is left out, since its channels are partly stale.
    std::int64_t sums[4] = {reading[0], reading[1], reading[2], reading[3]};
    int readings = 1;
    for (int k = 0; k < ExtraLowLightSamples && isAutoMode(*this) && ok; ++k) {
        tintora::DelayMs(ExtraSamplePause);
        if (!self)
            return false;
        std::int32_t sample[4] = {0, 0, 0, 0};
        ok = read(sample, false);
        if (!self)
            return false;
        if (ok) {
            for (int ch = 0; ch < 4; ++ch)
                sums[ch] += sample[ch];
            ++readings;
        }
    }
    std::int32_t* target = pollTarget(n);
    if (target == nullptr)
        return false;
    for (int ch = 0; ch < 4; ++ch)
        target[ch] = static_cast<std::int32_t>(sums[ch] / readings);
    return ok;
}

int TTintoraFrame::readLinkedSensor(std::int32_t (&values)[4], bool report)
{
    QPointer<TTintoraFrame> self(this);
    std::int64_t sums[4] = {0, 0, 0, 0};
    int answered = 0;
    for (int n = 0; n < tintora::CorrectedCount(); ++n) {
        std::int32_t one[4] = {values[0], values[1], values[2], values[3]};
        const bool ok = tintora::ReadAmbientSensorOf(n, one) == 0;
        if (!self)
            return -1;
        if (report) {
            MonitorKeeper->transferResultOf(n, ok);
            rememberReading(n, ok, one);
        }
        // A display whose sensor did not answer is left out; the others carry the reading.
        if (!ok)
            continue;
        for (int ch = 0; ch < 4; ++ch)
            sums[ch] += one[ch];
        ++answered;
    }
    if (answered == 0)
        return -1;
    // Each channel the mean of the displays that answered, rounded to the nearest count, halves
    // up (the counts are never negative).
    for (int ch = 0; ch < 4; ++ch)
        values[ch] = static_cast<std::int32_t>((2 * sums[ch] + answered) / (2 * answered));
    return 0;
}

void TTintoraFrame::rememberReading(int n, bool ok, const std::int32_t (&values)[4])
{
    if (!Records.has(n))
        return;
    auto& display = Records[static_cast<std::size_t>(n)].sensing;
    if (ok) {
        std::copy(std::begin(values), std::end(values), std::begin(display.sensor));
        display.hasSensor = true;
    } else if (!display.hasSensor && !display.silenceReported && severalDisplays()) {
        // A monitor that gives its EDID but never a sensor reading: said once, then left out.
        display.silenceReported = true;
        qCWarning(lcEngine,
                  "display %d answers its EDID but not its ambient sensor; it is left out of the "
                  "reading until it answers",
                  tintora::CorrectedIndex(n));
    }
    emit displayStatusChanged();
}

bool TTintoraFrame::autoStep(int n, QObject* sender)
{
    QPointer<TTintoraFrame> self(this);
    if (!Records.has(n))
        return false;
    if (n == 0)
        GetAndUpdateAmbientSensorValue();
    else
        pollSensor(n);
    if (!self)
        return false;
    // Unlinked, every display follows its own sensor: the first one's matrix goes to it alone.
    const bool own = !LinkDisplays && severalDisplays();
    // A preset or another mode chosen during the sensor's pauses has already written its own
    // matrix; an auto matrix from this turn must not overwrite it. Linked again by then, the
    // others wait for the first display's matrix.
    if (!isAutoMode(*this) || (n > 0 && LinkDisplays) || CheckIfAmbientLightIsOverThreshold(n) != 1)
        return own;

    // The first display's matrix is the one the diagnostics page lists (with one display, read
    // from the page as its button does); another display's is computed from its own reading.
    // Each display's matrix is kept in its record (the first one's is ColourMatrix).
    auto& display = Records[static_cast<std::size_t>(n)].sensing;
    if (n == 0) {
        if (!(severalDisplays() ? computeMatrix(CurrentSensor) : GetRGBGainButtonClick(sender)))
            return own;
    } else {
        matrixFor(display.current, display.matrix);
    }
    MonitorKeeper->setWriteReason(
        autoReason(display.lightWritten, display.hasLightWritten, display.current));
    if (n == 0 && !own)
        SetRGBGainButtonClick();
    else
        MonitorKeeper->writeMatrixTo(n, display.matrix);
    return own;
}

int TTintoraFrame::CheckIfAmbientLightIsOverThreshold(int n)
{
    if (!Records.has(n))
        return 0;
    auto& display = Records[static_cast<std::size_t>(n)].sensing;
    return tintora::DebounceStep(display.current, display.reference, display.debounce);
}

void TTintoraFrame::AutoColorMode(QObject* sender)
{
    // Handlers run inside the loop's pauses; one of them may try to start the loop again.
    if (AutoLoopActive != 0)
        return;
    ++AutoLoopActive;

    QPointer<TTintoraFrame> self(this);
    // However the loop ends, the next run must be able to start and must count its first
    // reading as a change.
    struct LoopGuard
    {
        TTintoraFrame* frame;
        const QPointer<TTintoraFrame>& alive;
        ~LoopGuard()
        {
            --AutoLoopActive;
            if (!alive.isNull()) {
                for (auto& record : frame->Records) {
                    std::fill(std::begin(record.sensing.reference),
                              std::end(record.sensing.reference), 0);
                    record.sensing.hasLightWritten = false;
                }
            }
        }
    } guard{this, self};

    while (self && isAutoMode(*this)) {
        const bool own = autoStep(0, sender);
        for (int n = 1; self && own && isAutoMode(*this) && n < tintora::CorrectedCount(); ++n)
            autoStep(n, sender);
        if (!self)
            return;
        TStyleManager::TrySetStyle(StyleName, true);
        if (!self)
            return;
        pauseBeforeNextPoll(*this, self);
    }
}

void TTintoraFrame::AutoChangeColorStartTimerTimer(QObject* sender)
{
    // Inside some pause (a running auto loop, most likely): try again at the timer's next tick,
    // once that wait has returned.
    if (tintora::DelayDepth != 0) {
        // A one-shot timer that fired here would not come back: arm it again so that the
        // request is retried once the wait is over.
        if (sender == AutoChangeColorStartTimer && AutoChangeColorStartTimer &&
            !AutoChangeColorStartTimer->isActive())
            AutoChangeColorStartTimer->start();
        return;
    }
    if (AutoChangeColorStartTimer)
        AutoChangeColorStartTimer->stop();

    switch (modeword::mode(CurrentColorMode)) {
    case modeword::Auto:
        AutoColorMode(sender);
        break;
    case modeword::Manual:
        ManulColorMode(sender);
        break;
    default:
        DisableColorMode();
        break;
    }
}

void TTintoraFrame::ManulColorMode(QObject* sender)
{
    for (int level = 0; level < 3; ++level) {
        if (!(this->*LightLevels[level].checkBox)->isChecked())
            continue;
        CurrentSensor[3] = tintora::PresetLuminance[level];
        // Typed text that names no row leaves the preset the box showed before it.
        const int row = presetRow(*(this->*LightLevels[level].comboBox));
        if (row >= 0 && row <= 2)
            for (int ch = 0; ch < 3; ++ch)
                CurrentSensor[ch] = tintora::IlluminantSensorValues[row][ch];
        if (row >= 0)
            setColorMode(*this, modeword::manual(tintora::PresetCodeBase[level] + row));
        else
            setColorMode(*this, modeword::withMode(CurrentColorMode, modeword::Manual));
        break;
    }
    if (std::exchange(m_presetChosen, false))
        choiceMade(tintora::core::WriteReason::preset(modeword::presetCode(CurrentColorMode),
                                                      CurrentChoiceOrigin));

    showSensorValues(*this);
    if (GetRGBGainButtonClick(sender)) {
        MonitorKeeper->setWriteReason(m_choiceReason);
        SetRGBGainButtonClick();
    }
}

void TTintoraFrame::ManualChangeColorCheckBoxClick(QObject* sender)
{
    auto* chosen = qobject_cast<QCheckBox*>(sender);
    if (!chosen || (chosen != Lux1CheckBox && chosen != Lux64CheckBox && chosen != Lux350CheckBox))
        return;

    {
        // The boxes act as radio buttons; ticking them here must not call back into this
        // handler.
        const QSignalBlocker block350(Lux350CheckBox);
        const QSignalBlocker block64(Lux64CheckBox);
        const QSignalBlocker block1(Lux1CheckBox);
        Lux350CheckBox->setChecked(false);
        Lux64CheckBox->setChecked(false);
        Lux1CheckBox->setChecked(false);
        chosen->setChecked(true);
    }

    QPointer<TTintoraFrame> self(this);
    m_presetChosen = true;
    ManulColorMode(sender);
    if (self)
        saveSetting(tintora::settings::ColorMode, CurrentColorMode);
}

// Text typed into a combo box that names no row changes nothing: the preset, the ticked box and
// the saved word stay as they were until the text names a row.
void TTintoraFrame::Lux1ComboBoxChange(QObject* /*sender*/)
{
    if (selectedRow(*Lux1ComboBox) >= 0)
        ManualChangeColorCheckBoxClick(Lux1CheckBox);
}

void TTintoraFrame::Lux64ComboBoxChange(QObject* /*sender*/)
{
    if (selectedRow(*Lux64ComboBox) >= 0)
        ManualChangeColorCheckBoxClick(Lux64CheckBox);
}

void TTintoraFrame::Lux350ComboBoxChange(QObject* /*sender*/)
{
    if (selectedRow(*Lux350ComboBox) >= 0)
        ManualChangeColorCheckBoxClick(Lux350CheckBox);
}

void TTintoraFrame::ColorChangeRadioGroupClick(QObject* /*sender*/)
{
    const int index = ColorChangeRadioGroup->itemIndex();
    if (index < 0)
        return;
    ColorModeMemoPageControl->setCurrentIndex(index);
    // Run a second time for one choice (the tray menu and the bus select the item, then click
    // it): the same reason again.
    choiceMade(tintora::core::WriteReason::mode(index, CurrentChoiceOrigin));
    setColorMode(*this, modeword::withMode(CurrentColorMode, index));
    saveSetting(tintora::settings::ColorMode, CurrentColorMode);
    // The start timer applies the mode, and only once no wait is in progress, so a running auto
    // loop ends first.
    if (AutoChangeColorStartTimer)
        AutoChangeColorStartTimer->start();
}

void TTintoraFrame::DisableColorMode()
{
    // The mode first: the write's pause runs handlers, and a mode chosen there (Auto, or a preset
    // from the tray) must stand rather than be overwritten once the identity has gone out.
    setColorMode(*this, modeword::withMode(CurrentColorMode, modeword::Disable));
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            ColourMatrix[row][col] = row == col ? tintora::MatrixScale : 0.0;
    MonitorKeeper->setWriteReason(m_choiceReason);
    SetRGBGainButtonClick();
}

void TTintoraFrame::choiceMade(const tintora::core::WriteReason& reason)
{
    m_choiceReason = reason;
    // The next auto matrix follows the choice, not a change of the light.
    for (auto& record : Records)
        record.sensing.hasLightWritten = false;
}

tintora::core::WriteReason TTintoraFrame::autoReason(std::int32_t (&written)[4], bool& hasWritten,
                                                     const std::int32_t (&now)[4])
{
    const tintora::core::WriteReason reason =
        hasWritten ? tintora::core::WriteReason::light(written, now) : m_choiceReason;
    std::copy(std::begin(now), std::end(now), std::begin(written));
    hasWritten = true;
    return reason;
}

bool TTintoraFrame::GetRGBGainButtonClick(QObject* /*sender*/)
{
    const int luminance = parseIntegerOr(GivenLuminanceLabeledEdit->text(), 500);
    const int white = parseIntegerOr(GivenWLabeledEdit->text(), 300);

    struct Input
    {
        const char* name;
        TLabeledEdit* edit;
        double value;
    } inputs[3] = {{"R", GivenRLabeledEdit, 0.0},
                   {"G", GivenGLabeledEdit, 0.0},
                   {"B", GivenBLabeledEdit, 0.0}};
    for (Input& input : inputs) {
        if (!parseNumber(input.edit->text(), input.value)) {
            // Leave the last good matrix and its listing as they are rather than half replaced.
            tintora::ui::showError(this,
                                   tr("The value \"%1\" of %2 is not a number.")
                                       .arg(input.edit->text(), QString::fromLatin1(input.name)));
            return false;
        }
    }

    double rows[3][3];
    tintora::ColourMatrixFor(inputs[0].value, inputs[1].value, inputs[2].value, white, luminance,
                             rows);

    takeMatrix(*this, rows);
    return true;
}

void TTintoraFrame::matrixFor(const std::int32_t (&sensor)[4], double (&rows)[3][3]) const
{
    const int white = parseIntegerOr(GivenWLabeledEdit->text(), 300);
    tintora::ColourMatrixFor(sensor[0], sensor[1], sensor[2], white, sensor[3], rows);
}

bool TTintoraFrame::computeMatrix(const std::int32_t (&sensor)[4])
{
    double rows[3][3];
    matrixFor(sensor, rows);
    takeMatrix(*this, rows);
    return true;
}

void TTintoraFrame::SetRGBGainButtonClick()
{
    MonitorKeeper->writeMatrix(ColourMatrix);
}

void TTintoraFrame::BrightnessTrackBarChange(QObject* /*sender*/)
{
    if (tintora::SelectedDisplay < 0)
        return;
    tintora::SetVCPFeature(tintora::BrightnessVcpCode,
                           static_cast<std::uint16_t>(BrightnessTrackBar->value()));
}
