// A plain-text box addressed by lines.
#include "TMemo.h"

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent)
{
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // Text changed by typing or by QPlainTextEdit's own calls: count what it now holds.
        if (!m_settingLines)
            m_lineCount = toPlainText().isEmpty() ? 0 : blockCount();
    });
}

QStringList TMemo::lines() const
{
    if (m_lineCount == 0)
        return {};
    return toPlainText().split(QLatin1Char('\n'));
}

void TMemo::setLines(const QStringList& lines)
{
    m_settingLines = true;
    setPlainText(lines.join(QLatin1Char('\n')));
    m_settingLines = false;
    m_lineCount = static_cast<int>(lines.size());
}

int TMemo::lineCount() const
{
    return m_lineCount;
}

void TMemo::addLine(const QString& line)
{
    QStringList all = lines();
    all << line;
    setLines(all);
}

void TMemo::clearLines()
{
    setLines({});
}
