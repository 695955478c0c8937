// Fuzzes the writes of a light history day file (format 2): the input is one display's write
// section, behind a fixed header and sample and sealed with a checksum that matches, so that
// every input reaches the reading of the writes. Any bytes give a day or a reason, never a
// crash; a day it accepts keeps its writes in time order with known reasons, and is written
// back byte for byte.
#include "LightHistory.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using tintora::core::LightDay;
using tintora::core::LightHistory;
using tintora::core::LightSeries;

namespace {

constexpr std::int64_t Day = 20438;

QByteArray withWrites(const QByteArray& section)
{
    // A day of one display with one sample and no writes, cut before its write count.
    const LightSeries one{QStringLiteral("Varnell TLX27/0001"),
                          {tintora::core::LightSample{Day * LightHistory::MinutesPerDay + 5, 3500,
                                                    3500, 3500, 6504, 1, 1}},
                          {}};
    QByteArray bytes = LightHistory::encodeDay(Day, {one});
    bytes.chop(2 + 2); // checksum and the empty write count
    bytes.append(section);
    const quint16 sum = qChecksum(QByteArrayView(bytes), Qt::ChecksumIso3309);
    bytes.append(char(sum & 0xFF));
    bytes.append(char(sum >> 8));
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes =
        withWrites(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const LightDay read = LightHistory::decodeDay(bytes, Day);
    if (read.status != LightDay::Status::Good) {
        if (read.reason.isEmpty() || !read.series.empty())
            std::abort();
        return 0;
    }
    if (read.series.size() != 1)
        std::abort();
    const auto& writes = read.series[0].writes;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].reason.word().isEmpty() || writes[i].second / 86400 != Day ||
            (i > 0 && writes[i - 1].second > writes[i].second))
            std::abort();
        (void)writes[i].reason.detail();
    }
    if (LightHistory::encodeDay(Day, read.series) != bytes)
        std::abort();
    return 0;
}
