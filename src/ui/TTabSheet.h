// A page of a TPageControl whose caption is the text of its tab.
#pragma once

#include <QString>
#include <QWidget>

class QTabWidget;

class TTabSheet : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    explicit TTabSheet(QWidget* parent = nullptr);

    /// The tab's text as the user reads it (no mnemonic markers).
    QString caption() const;
    void setCaption(const QString& caption);

    /// The page control that shows this page, or nullptr while it is in none.
    QTabWidget* pageControl() const;
    int pageIndex() const;

private:
    // Kept for a page that is not (yet) in a page control.
    QString m_caption;
};
