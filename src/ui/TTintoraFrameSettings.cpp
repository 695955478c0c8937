// The panel's settings store: the saved mode, preset and start-with-the-desktop choice.
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QSignalBlocker>

#include "IniFile.h"
#include "MessageBoxes.h"
#include "ModeWord.h"
#include "Platform.h"
#include "Presets.h"
#include "SettingsKeys.h"

namespace {

using namespace tintora::settings;

constexpr int IlluminantsPerLevel = 3;

} // namespace

bool TTintoraFrame::saveSetting(const IntKey& key, int value)
{
    if (SettingsFile->writeInteger(key.section, key.name, value))
        return true;
    reportWriteFailure();
    return false;
}

bool TTintoraFrame::saveSetting(const BoolKey& key, bool value)
{
    if (SettingsFile->writeBool(key.section, key.name, value))
        return true;
    reportWriteFailure();
    return false;
}

bool TTintoraFrame::saveSetting(const TextKey& key, const QString& value)
{
    if (SettingsFile->writeString(key.section, key.name, value))
        return true;
    reportWriteFailure();
    return false;
}

bool TTintoraFrame::saveSetting(const DateTimeKey& key, const QDateTime& value)
{
    if (SettingsFile->writeDateTime(key.section, key.name, value))
        return true;
    reportWriteFailure();
    return false;
}

void TTintoraFrame::reportWriteFailure()
{
    const QString error = SettingsFile->lastError();
    if (m_constructing) {
        if (m_reportedWhileConstructing.contains(error))
            return;
        m_reportedWhileConstructing << error;
    }
    tintora::ui::showError(this, error);
}

QString TTintoraFrame::GetPublicDocumentsDirectory(QObject*)
{
    return tintora::platform::publicShareDirectory();
}

void TTintoraFrame::UpdateUserSettingsByPreviousSettings(QObject* sender)
{
    CurrentColorMode =
        SettingsFile->readInteger(ColorMode.section, ColorMode.name, ColorMode.byDefault);
    {
        const QSignalBlocker quiet(ColorChangeRadioGroup);
        ColorChangeRadioGroup->setItemIndex(tintora::modeword::mode(CurrentColorMode));
        ColorModeMemoPageControl->setCurrentIndex(ColorChangeRadioGroup->itemIndex());
    }

    QCheckBox* const boxes[] = {Lux1CheckBox, Lux64CheckBox, Lux350CheckBox};
    QComboBox* const combos[] = {Lux1ComboBox, Lux64ComboBox, Lux350ComboBox};
    {
        const QSignalBlocker quiet1(Lux1CheckBox);
        const QSignalBlocker quiet64(Lux64CheckBox);
        const QSignalBlocker quiet350(Lux350CheckBox);
        for (QCheckBox* box : boxes)
            box->setChecked(false);

        const int preset = tintora::modeword::presetCode(CurrentColorMode);
        const int level = qMin(preset / tintora::PresetCodesPerLevel, 2);
        int row = preset - tintora::PresetCodeBase[level];
        // A code between the nine presets has no row: show the level's first illuminant,
        // and leave the mode word as it was read.
        if (row >= IlluminantsPerLevel)
            row = 0;
        boxes[level]->setChecked(true);
        const QSignalBlocker quietCombo(combos[level]);
        combos[level]->setCurrentIndex(row);
    }

    AutoStartEnabled = SettingsFile->readBool(tintora::settings::AutoStartEnabled.section,
                                              tintora::settings::AutoStartEnabled.name,
                                              tintora::settings::AutoStartEnabled.byDefault)
                           ? 1
                           : 0;
    // Bound to toggled: a change of state here already runs the handler once.
    AutoStartCheckBox->setChecked(AutoStartEnabled != 0);
    AutoStartCheckBoxClick(sender);
}

void TTintoraFrame::AutoStartCheckBoxClick(QObject*)
{
    if (AutoStartCheckBox->isChecked()) {
        if (!tintora::platform::writeAutostartEntry(QCoreApplication::applicationFilePath())) {
            tintora::ui::showError(this, QStringLiteral("Unable to set auto start."));
            // Unticking runs this handler once more, nested, on the unticked path.
            AutoStartCheckBox->setChecked(false);
        }
    } else {
        // Failure to remove is not reported: the choice is still saved as off.
        tintora::platform::removeAutostartEntry();
    }
    AutoStartEnabled = AutoStartCheckBox->isChecked() ? 1 : 0;
    saveSetting(tintora::settings::AutoStartEnabled, AutoStartEnabled != 0);
}
