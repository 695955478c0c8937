// The main panel's view of every corrected display: what it tells the bus interface and the
// status command, the controls of several monitors and the diagnostics page's display choice.
#include "TTintoraFrame.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <iterator>

#include "MonitorLink.h"
#include "TMonitorKeeper.h"

namespace {

// The identity texts are bytes from the monitor: widen each byte as it is, so none is lost.
QString fromEdidText(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The EDID of the n-th corrected display (the first: the one the panel shows at start, in Edid
// while the link is open).
bool edidOf(int n, tintora::TEDID& edid)
{
    const auto& corrected = tintora::CorrectedDisplays;
    if (n == 0 ? tintora::Edid == nullptr : n < 0 || n >= corrected.count())
        return false;
    std::copy(corrected[n].edid.begin(), corrected[n].edid.end(), edid.Buffer);
    return true;
}

} // namespace

std::vector<tintora::core::DisplayStatus> TTintoraFrame::displayStatuses() const
{
    std::vector<tintora::core::DisplayStatus> statuses;
    const int count = tintora::CorrectedCount();
    for (int n = 0; n < count; ++n) {
        tintora::core::DisplayStatus status;
        const auto& corrected = tintora::CorrectedDisplays;
        const bool listed = n < corrected.count();
        // The first's index is SelectedDisplay, listed or not.
        status.index = static_cast<unsigned>(corrected[n].index);
        tintora::TEDID edid(256);
        if (edidOf(n, edid)) {
            status.name = fromEdidText(tintora::EdidMonitorName(edid));
            status.serial = fromEdidText(tintora::EdidSerialNumber(edid));
        }
        if (listed)
            status.connector = QString::fromLocal8Bit(corrected[n].connector.c_str());
        status.answering = MonitorKeeper ? MonitorKeeper->answeringOf(n) : true;
        if (Records.has(n) && Records[static_cast<std::size_t>(n)].sensing.hasSensor) {
            std::array<std::int32_t, 4> sensor{};
            const auto& reading = Records[static_cast<std::size_t>(n)].sensing.sensor;
            std::copy(std::begin(reading), std::end(reading), sensor.begin());
            status.sensor = sensor;
        }
        if (MonitorKeeper) {
            QDateTime when;
            status.matrix = MonitorKeeper->matrixOf(n, &when);
            status.matrixWritten = when;
            if (const auto last = MonitorKeeper->lastWriteOf(n))
                status.lastReason = last->reason;
            status.writesToday = MonitorKeeper->writesTodayOf(n);
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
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
    if (edidOf(n, edid)) {
        const std::pair<TLabeledEdit*, std::string> identity[] = {
            {ManufactureLabeledEdit, tintora::EdidManufacturer(edid)},
            {ProductCodeLabeledEdit, tintora::EdidProductCode(edid)},
            {MonitorNameLabeledEdit, tintora::EdidMonitorName(edid)},
            {SerialNumberLabeledEdit, tintora::EdidSerialNumber(edid)},
        };
        for (const auto& [edit, text] : identity) {
            if (edit->text() == fromEdidText(text))
                continue;
            edit->setText(fromEdidText(text));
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
