// The main panel's view of every corrected display: what it tells the bus interface and the
// status command, the controls of several monitors and the diagnostics page's display choice.
#include "TTintoraFrame.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>

#include "MonitorLink.h"

std::vector<tintora::core::DisplayStatus> TTintoraFrame::displayStatuses() const
{
    return tintora::core::DisplayStatuses(Records, MonitorKeeper);
}

void TTintoraFrame::correctedDisplaysChanged()
{
    const int count = tintora::CorrectedCount();
    Records.reach(static_cast<std::size_t>(std::max(count, 0)));
    const bool several = count > 1;
    LinkDisplaysCheckBox->setVisible(several);
    DisplayLabel->setVisible(several);
    DisplayComboBox->setVisible(several);

    const QSignalBlocker quiet(DisplayComboBox);
    const int chosen = std::max(0, DisplayComboBox->currentIndex());
    DisplayComboBox->clear();
    const auto statuses = displayStatuses();
    for (const auto& status : statuses) {
        // Name, serial and connector: twins differ in one of the last two.
        QStringList parts{status.name, status.serial};
        if (!status.connector.isEmpty())
            parts << status.connector;
        DisplayComboBox->addItem(QString::number(status.index) + QStringLiteral(": ") +
                                 parts.join(QStringLiteral(", ")));
    }
    // The list opens wide enough for its rows, whatever the box's own width.
    DisplayComboBox->view()->setMinimumWidth(DisplayComboBox->view()->sizeHintForColumn(0) + 8);
    DisplayComboBox->setCurrentIndex(std::min(chosen, DisplayComboBox->count() - 1));
    if (several)
        showChosenDisplay();
    emit displayStatusChanged();
}

void TTintoraFrame::showChosenDisplay()
{
    const int n = std::max(0, DisplayComboBox->currentIndex());
    tintora::TEDID edid(256);
    if (tintora::core::CorrectedEdid(n, edid)) {
        const std::pair<TLabeledEdit*, std::string> identity[] = {
            {ManufactureLabeledEdit, tintora::EdidManufacturer(edid)},
            {ProductCodeLabeledEdit, tintora::EdidProductCode(edid)},
            {MonitorNameLabeledEdit, tintora::EdidMonitorName(edid)},
            {SerialNumberLabeledEdit, tintora::EdidSerialNumber(edid)},
        };
        for (const auto& [edit, text] : identity) {
            if (edit->text() == tintora::core::EdidText(text))
                continue;
            edit->setText(tintora::core::EdidText(text));
            edit->setCursorPosition(0);
        }
    }
    if (Records.has(n) && Records[static_cast<std::size_t>(n)].sensing.hasSensor) {
        const auto& reading = Records[static_cast<std::size_t>(n)].sensing.sensor;
        GivenRLabeledEdit->setText(QString::number(reading[0]));
        GivenGLabeledEdit->setText(QString::number(reading[1]));
        GivenBLabeledEdit->setText(QString::number(reading[2]));
        GivenLuminanceLabeledEdit->setText(QString::number(reading[3]));
    }
}
