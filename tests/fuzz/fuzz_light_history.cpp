// Fuzzes the light history's day file reader: any bytes give a day or a reason, never a crash,
// and a day it accepts is written back byte for byte in its format (each has one spelling).
#include "LightHistory.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using tintora::core::LightDay;
using tintora::core::LightHistory;

namespace {

void check(const QByteArray& bytes)
{
    constexpr std::int64_t day = 20438; // the corpus's day
    const LightDay read = LightHistory::decodeDay(bytes, day);
    if (read.status != LightDay::Status::Good) {
        if (read.reason.isEmpty() || !read.series.empty())
            std::abort();
        return;
    }
    // Written back in the format it was read in (1 or 2).
    const int version = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    if (LightHistory::encodeDay(day, read.series, version) != bytes)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    check(bytes);
    // Again with a checksum that matches, so that the checks behind it are reached too.
    if (bytes.size() >= 2) {
        QByteArray sealed = bytes.left(bytes.size() - 2);
        const quint16 sum = qChecksum(QByteArrayView(sealed), Qt::ChecksumIso3309);
        sealed.append(char(sum & 0xFF));
        sealed.append(char(sum >> 8));
        check(sealed);
    }
    return 0;
}
