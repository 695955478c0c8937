// The panel's settings store: the saved mode, preset and start-with-the-desktop choice.
#include "TTintoraFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QSignalBlocker>

#include <algorithm>
#include <iterator>

#include "IniFile.h"
#include "MessageBoxes.h"
#include "ModeWord.h"
#include "Platform.h"
#include "Presets.h"
#include "SettingsKeys.h"
#include "TintoraBus.h"

namespace {

using namespace tintora::settings;

constexpr int IlluminantsPerLevel = 3;

} // namespace

bool TTintoraFrame::saveSetting(const IntKey& key, int value)
{
    return writeSetting(
        [&](tintora::IniFile& file) { return file.writeInteger(key.section, key.name, value); });
}

bool TTintoraFrame::saveSetting(const BoolKey& key, bool value)
{
    return writeSetting(
        [&](tintora::IniFile& file) { return file.writeBool(key.section, key.name, value); });
}

bool TTintoraFrame::saveSetting(const TextKey& key, const QString& value)
{
    return writeSetting(
        [&](tintora::IniFile& file) { return file.writeString(key.section, key.name, value); });
}

bool TTintoraFrame::saveSetting(const DateTimeKey& key, const QDateTime& value)
{
    return writeSetting(
        [&](tintora::IniFile& file) { return file.writeDateTime(key.section, key.name, value); });
}

bool TTintoraFrame::writeSetting(const std::function<bool(tintora::IniFile&)>& write)
{
    if (m_settingsFileKept || m_savingStopped)
        return false;
    if (write(*SettingsFile))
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

void TTintoraFrame::keepOldSettingsFile(const QString& newPath, const QString& reason)
{
    m_oldSettingsInUse = true;
    leaveSettingsFileAsItIs(
        QStringLiteral("The settings file %1 cannot be moved to %2 (%3).\n\nThe program uses "
                       "its settings in this run and leaves it where it is; changes made in "
                       "this run are not saved.")
            .arg(SettingsFile->fileName(), newPath, reason));
}

void TTintoraFrame::leaveSettingsFileAsItIs(const QString& why)
{
    m_settingsFileKept = true;
    SettingsFile->setReadOnly(true);
    tintora::ui::showError(this, why);
}

void TTintoraFrame::checkSettingsFileReadable()
{
    QString reason;
    const tintora::platform::FileRead state = SettingsFile->readState(&reason);
    if (state != tintora::platform::FileRead::NotRegular &&
        state != tintora::platform::FileRead::Unreadable)
        return;
    leaveSettingsFileAsItIs(
        QStringLiteral("The settings file %1 cannot be read (%2).\n\nThe program starts with "
                       "its default settings and leaves the file as it is until it is started "
                       "again.")
            .arg(SettingsFile->fileName(), reason));
}

// The folder where earlier versions kept the settings: the public share folder.
QString TTintoraFrame::GetPublicDocumentsDirectory(QObject*)
{
    return tintora::platform::publicShareDirectory();
}

void TTintoraFrame::UpdateUserSettingsByPreviousSettings(QObject* sender)
{
    CurrentColorMode =
        SettingsFile->readInteger(ColorMode.section, ColorMode.name, ColorMode.byDefault);
    // A mode or preset given on the command line while no copy ran: saved, as the menu would
    // have saved it before the last Exit.
    if (const auto chosen = tintora::bus::takeStartChoice(CurrentColorMode)) {
        CurrentColorMode = *chosen;
        saveSetting(ColorMode, CurrentColorMode);
    }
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

    // Anything but 0 reads as linked, the default.
    LinkDisplays = SettingsFile->readInteger(tintora::settings::LinkDisplays.section,
                                             tintora::settings::LinkDisplays.name, 1) != 0;
    {
        const QSignalBlocker quiet(LinkDisplaysCheckBox);
        LinkDisplaysCheckBox->setChecked(LinkDisplays);
    }

    using tintora::platform::AutostartEntry;
    const AutostartEntry entry = tintora::platform::autostartEntryState();
    if ((m_settingsFileKept && !m_oldSettingsInUse) || entry == AutostartEntry::SwitchedOff) {
        // The saved choice is unknown, or the desktop's autostart settings switched the entry
        // off, which is the user's choice: the box shows the entry, and the entry stays as it is.
        AutoStartEnabled = entry == AutostartEntry::Enabled ? 1 : 0;
        const QSignalBlocker quiet(AutoStartCheckBox);
        AutoStartCheckBox->setChecked(AutoStartEnabled != 0);
        saveSetting(tintora::settings::AutoStartEnabled, AutoStartEnabled != 0);
        return;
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

void TTintoraFrame::LinkDisplaysCheckBoxClick(QObject*)
{
    const bool linked = LinkDisplaysCheckBox->isChecked();
    if (linked != LinkDisplays) {
        LinkDisplays = linked;
        // Each way, the light is judged afresh: the next readings count as a change, so the new
        // matrices follow within a few polls.
        for (auto& record : Records)
            std::fill(std::begin(record.sensing.reference), std::end(record.sensing.reference), 0);
    }
    saveSetting(tintora::settings::LinkDisplays, LinkDisplays);
    emit displayStatusChanged();
}

void TTintoraFrame::AutoStartCheckBoxClick(QObject*)
{
    if (AutoStartCheckBox->isChecked()) {
        QString reason;
        if (!tintora::platform::writeAutostartEntry(QCoreApplication::applicationFilePath(),
                                                    &reason)) {
            tintora::ui::showError(this, QStringLiteral("Unable to set auto start.\n\n") + reason);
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
