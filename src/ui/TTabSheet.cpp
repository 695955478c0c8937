// A page of a TPageControl whose caption is the text of its tab.
#include "TTabSheet.h"

#include <QTabWidget>

namespace {

// A tab text treats '&' as a mnemonic marker; captions are plain text, so '&' is doubled.
QString escapeMnemonic(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString unescapeMnemonic(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size() && text[i + 1] == QLatin1Char('&'))
            ++i;
        out += text[i];
    }
    return out;
}

} // namespace

TTabSheet::TTabSheet(QWidget* parent) : QWidget(parent) {}

QTabWidget* TTabSheet::pageControl() const
{
    // A page lives inside the tab widget's internal stack, so look a few parents up.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(w); tabs && tabs->indexOf(this) >= 0)
            return tabs;
    }
    return nullptr;
}

int TTabSheet::pageIndex() const
{
    QTabWidget* tabs = pageControl();
    return tabs ? tabs->indexOf(this) : -1;
}

QString TTabSheet::caption() const
{
    if (QTabWidget* tabs = pageControl())
        return unescapeMnemonic(tabs->tabText(tabs->indexOf(this)));
    return m_caption;
}

void TTabSheet::setCaption(const QString& caption)
{
    m_caption = caption;
    if (QTabWidget* tabs = pageControl())
        tabs->setTabText(tabs->indexOf(this), escapeMnemonic(caption));
}
