// A plain-text box addressed by lines.
#pragma once

#include <QPlainTextEdit>
#include <QStringList>

class TMemo : public QPlainTextEdit
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines WRITE setLines)

public:
    explicit TMemo(QWidget* parent = nullptr);

    QStringList lines() const;
    void setLines(const QStringList& lines);
    int lineCount() const;
    /// Appends one line at the end (a new last line, never joined to the previous one).
    void addLine(const QString& line);
    void clearLines();

private:
    // An empty box has no lines, while a box holding one empty line has one: both show nothing.
    int m_lineCount = 0;
    bool m_settingLines = false;
};
