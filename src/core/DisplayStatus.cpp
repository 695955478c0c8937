// The status of each corrected display, put together from the link, the keeper and the records.
#include "DisplayStatus.h"

#include <algorithm>
#include <iterator>

#include "DisplayRecords.h"
#include "MonitorLink.h"
#include "TMonitorKeeper.h"

namespace tintora::core {

QString EdidText(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

bool CorrectedEdid(int n, TEDID& edid)
{
    // Every corrected display's bytes are its record's in the link's table (the first's are
    // what Edid shows while the link is open).
    if (tintora::Edid == nullptr || n < 0 || n >= tintora::CorrectedCount())
        return false;
    const auto& bytes = tintora::CorrectedDisplays[n].edid;
    std::copy(bytes.begin(), bytes.end(), edid.Buffer);
    return true;
}

std::vector<DisplayStatus> DisplayStatuses(const DisplayRecords& records,
                                           const TMonitorKeeper* keeper)
{
    std::vector<DisplayStatus> statuses;
    const auto& corrected = tintora::CorrectedDisplays;
    const int count = tintora::CorrectedCount();
    for (int n = 0; n < count; ++n) {
        DisplayStatus status;
        // The first's index is SelectedDisplay, listed or not.
        status.index = static_cast<unsigned>(corrected[n].index);
        tintora::TEDID edid(256);
        if (CorrectedEdid(n, edid)) {
            status.name = EdidText(tintora::EdidMonitorName(edid));
            status.serial = EdidText(tintora::EdidSerialNumber(edid));
        }
        if (n < corrected.count())
            status.connector = QString::fromLocal8Bit(corrected[n].connector.c_str());
        status.answering = keeper ? keeper->answeringOf(n) : true;
        if (records.has(n) && records[static_cast<std::size_t>(n)].sensing.hasSensor) {
            std::array<std::int32_t, 4> sensor{};
            const auto& reading = records[static_cast<std::size_t>(n)].sensing.sensor;
            std::copy(std::begin(reading), std::end(reading), sensor.begin());
            status.sensor = sensor;
        }
        if (keeper) {
            QDateTime when;
            status.matrix = keeper->matrixOf(n, &when);
            status.matrixWritten = when;
            if (const auto last = keeper->lastWriteOf(n))
                status.lastReason = last->reason;
            status.writesToday = keeper->writesTodayOf(n);
        }
        statuses.push_back(std::move(status));
    }
    return statuses;
}

} // namespace tintora::core
