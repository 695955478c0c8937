// Fuzzes the update check's reading of the server's version file body through the memo.
#include "TMemo.h"
#include "TTintoraFrameHelp.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace tintora::ui;

namespace {

// The same reading done on a plain list: what the memo must give for ordinary text.
std::optional<int> expectedVersion(const QByteArray& body)
{
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const QStringList lines = QStringList{QStringLiteral("Tintora")} + text.split(u'\n');
    QString line = lines.value(2);
    if (line.isEmpty())
        line = lines.value(1);
    if (line.isEmpty())
        return std::nullopt;
    return versionOfLine(line);
}

// Characters a text box turns into line breaks or spaces of its own.
bool hasBoxSpecialCharacters(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0x2028 || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1 || u == 0x00A0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TMemo memo;
    // A language pass leaves exactly one line in the memo before a check.
    memo.setLines({QStringLiteral("Tintora")});
    appendToLineBuffer(memo, body);
    const std::optional<int> version = versionInLineBuffer(memo);

    if (version && *version != UnreadableVersionNumber &&
        (*version < -9999999 || *version > 99999999))
        std::abort(); // more than the eight characters of the field were read
    if (!hasBoxSpecialCharacters(QString::fromUtf8(body)) && version != expectedVersion(body))
        std::abort();
    return 0;
}
