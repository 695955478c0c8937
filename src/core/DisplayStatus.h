// What the program knows of each corrected display: the D-Bus interface, the status command and
// the Light page read it; it is put together from the link's table of corrected displays, the
// monitor keeper and the displays' records.
#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "WriteReason.h"

namespace tintora {
class TEDID;
}

namespace tintora::core {

class DisplayRecords;
class TMonitorKeeper;

struct DisplayStatus
{
    unsigned index = 0; ///< the display's number, as `tintora-ddc detect` prints it
    QString name;       ///< EDID monitor name
    QString serial;     ///< EDID serial text
    QString connector;  ///< e.g. "DP-1"; empty where the back end has none (the simulator)
    bool answering = true;
    /// The last R, G, B and L counts read from its sensor; empty before the first.
    std::optional<std::array<std::int32_t, 4>> sensor;
    /// The nine matrix values last written to it, in the order they go on the wire; empty
    /// before the first write.
    std::optional<std::array<std::uint16_t, 9>> matrix;
    /// When that matrix was written; invalid before the first write.
    QDateTime matrixWritten;
    /// Why it was written; empty before the first write.
    std::optional<WriteReason> lastReason;
    /// The writes it took today (local time).
    unsigned writesToday = 0;
};

/// The status of every corrected display, in their order: its number, identity and connector
/// from the link, whether it answers and its writes from the keeper (without one: answering,
/// never written), its last reading from its record.
std::vector<DisplayStatus> DisplayStatuses(const DisplayRecords& records,
                                           const TMonitorKeeper* keeper);

/// Copies the EDID of the n-th corrected display into edid (256 bytes); false while the link
/// is closed and for a number that names no corrected display.
bool CorrectedEdid(int n, TEDID& edid);

/// An identity text of an EDID: bytes from the monitor, each widened as it is, so none is lost.
QString EdidText(const std::string& text);

} // namespace tintora::core
