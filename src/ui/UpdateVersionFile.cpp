// The update server's version file as the update check reads it: lines in the memo, one field.
#include "TMemo.h"
#include "TTintoraFrameHelp.h"

namespace tintora::ui {
namespace {

QString lineOf(const TMemo& memo, int number)
{
    return memo.lines().value(number);
}

bool isDecimalNumber(const QString& text)
{
    int start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (text.size() <= start)
        return false;
    for (int i = start; i < text.size(); ++i) {
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

void appendToLineBuffer(TMemo& memo, const QByteArray& body)
{
    QString text = QString::fromUtf8(body);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A final line break ends the last line; it does not start another one.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    QStringList lines = memo.lines();
    lines += text.split(QLatin1Char('\n'));
    memo.setLines(lines);
}

int versionOfLine(const QString& line)
{
    const QString field = line.mid(34, 8);
    if (!isDecimalNumber(field))
        return UnreadableVersionNumber;
    return field.toInt(); // at most eight digits: always fits
}

std::optional<int> versionInLineBuffer(const TMemo& memo)
{
    // Lines are counted from 0, and a language pass leaves exactly one line in the memo; so the
    // first body after a pass is lines 1 and 2. A later body goes below and is not looked at.
    QString line = lineOf(memo, 2);
    if (line.isEmpty()) {
        line = lineOf(memo, 1);
        if (line.isEmpty())
            return std::nullopt;
    }
    return versionOfLine(line);
}

} // namespace tintora::ui
