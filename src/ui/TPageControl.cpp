// A tab widget whose tabs can be hidden, made a fixed size, and painted by the panel.
#include "TPageControl.h"

#include <QApplication>
#include <QPainter>
#include <QTabBar>

class TPageControl::TabBar : public QTabBar
{
public:
    explicit TabBar(TPageControl* owner) : QTabBar(owner), m_owner(owner) {}

protected:
    QSize tabSizeHint(int index) const override
    {
        return m_owner->m_tabSize.isValid() ? m_owner->m_tabSize : QTabBar::tabSizeHint(index);
    }
    QSize minimumTabSizeHint(int index) const override { return tabSizeHint(index); }

    void paintEvent(QPaintEvent* event) override
    {
        if (!m_owner->ownerDrawn()) {
            QTabBar::paintEvent(event);
            return;
        }
        QPainter painter(this);
        for (int i = 0; i < count(); ++i) {
            painter.save();
            painter.setFont(m_owner->font());
            painter.setPen(m_owner->palette().color(QPalette::ButtonText));
            m_owner->m_drawTab(painter, i, tabRect(i), i == currentIndex());
            painter.restore();
        }
        paintFocusMark(painter);
    }

private:
    // The tab with the keyboard focus (the current one, drawn in the accent) gets a white ring
    // inside its edge, as the window style draws it.
    void paintFocusMark(QPainter& painter)
    {
        if (!hasFocus() || currentIndex() < 0)
            return;
        constexpr int Width = 3;
        painter.setPen(QPen(Qt::white, Width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        const QRectF r = QRectF(tabRect(currentIndex()));
        painter.drawRect(r.adjusted(Width / 2.0, Width / 2.0, -Width / 2.0, -Width / 2.0));
    }

    TPageControl* m_owner;
};

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    setTabBar(new TabBar(this));
}

void TPageControl::setTabsVisible(bool visible)
{
    m_tabsVisible = visible;
    tabBar()->setVisible(visible);
}

void TPageControl::setTabSize(const QSize& size)
{
    m_tabSize = size;
    // Fixed tabs are never elided or scrolled: the painter centres captions on its own.
    tabBar()->setElideMode(Qt::ElideNone);
    tabBar()->setExpanding(false);
    tabBar()->updateGeometry();
    tabBar()->update();
}

void TPageControl::setDrawTab(DrawTab drawTab)
{
    m_drawTab = std::move(drawTab);
    tabBar()->update();
}

bool TPageControl::ownerDrawn() const
{
    // A window style paints the whole control itself, tabs included.
    return m_drawTab && qApp->styleSheet().isEmpty();
}
