// What the program knows of each corrected display: the D-Bus interface, the status command and
// the Light page read it, the colour engine fills it.
#pragma once

#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "WriteReason.h"

namespace tintora::core {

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

} // namespace tintora::core
