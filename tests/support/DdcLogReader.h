// The transfers of a DDC/CI log file (IIC_Log.txt) as the tests that watch the simulated
// monitor through the log read them: the back end's NOTE lines and a line cut short are passed
// over, and so are the transfer kinds the caller does not ask for.
#pragma once

#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace tintora::test {

struct Transfer
{
    double ms;        // T+ time of the line
    QString kind;     // ENUM, EDID, WRITE or READ
    std::uint32_t handle;
    int rc;
    QList<int> bytes; // the frame as logged

    // A request for one of the ambient sensor's channels (VCP 0xFE, code 0x0C).
    bool isSensorRequest() const
    {
        return kind == "WRITE" && bytes.size() == 6 && bytes[0] == 0x01 && bytes[1] == 0xFE &&
               bytes[2] == 0x0C;
    }
    bool isMatrixWrite() const
    {
        return kind == "WRITE" && bytes.size() == 23 && bytes[0] == 0x03 && bytes[1] == 0xFE &&
               bytes[2] == 0x08;
    }
    bool isGoodRead() const { return kind == "READ" && rc == 0; }
    bool isSensorReply() const { return isGoodRead() && bytes.size() == 10; }
    // The nine matrix values of a matrix write, in the monitor's wire order.
    QList<int> wireValues() const
    {
        QList<int> values;
        for (int i = 0; i < 9; ++i)
            values << ((bytes[5 + 2 * i] << 8) | bytes[6 + 2 * i]);
        return values;
    }
};

inline QList<Transfer> readLog(const QString& path,
                                const QStringList& kinds = {"ENUM", "EDID", "WRITE", "READ"})
{
    static const QRegularExpression line(
        R"(^T\+(\d+\.\d{3}) (ENUM|EDID|WRITE|READ) h=0x([0-9A-F]{8}) rc=(-?\d+) :((?: [0-9A-F]{2})*) ?$)");
    QList<Transfer> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return out;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch() || !kinds.contains(m.captured(2)))
            continue;
        Transfer t{m.captured(1).toDouble(), m.captured(2), m.captured(3).toUInt(nullptr, 16),
                   m.captured(4).toInt(), {}};
        for (const QString& hex : m.captured(5).split(' ', Qt::SkipEmptyParts))
            t.bytes << hex.toInt(nullptr, 16);
        out << t;
    }
    return out;
}

} // namespace tintora::test
