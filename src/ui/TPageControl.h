// A tab widget whose tabs can be hidden, made a fixed size, and painted by the panel.
#pragma once

#include <QSize>
#include <QTabWidget>

#include <functional>

class QPainter;

class TPageControl : public QTabWidget
{
    Q_OBJECT
    Q_PROPERTY(bool tabsVisible READ tabsVisible WRITE setTabsVisible)
    Q_PROPERTY(QSize tabSize READ tabSize WRITE setTabSize)

public:
    /// Paints one tab: the painter carries the control's font, rect is the tab's rectangle.
    using DrawTab = std::function<void(QPainter&, int index, const QRect& rect, bool active)>;

    explicit TPageControl(QWidget* parent = nullptr);

    bool tabsVisible() const { return m_tabsVisible; }
    void setTabsVisible(bool visible);

    /// An empty size lets the style size the tabs.
    QSize tabSize() const { return m_tabSize; }
    void setTabSize(const QSize& size);

    /// Tabs are painted by drawTab whenever no application style sheet is in force.
    void setDrawTab(DrawTab drawTab);
    bool ownerDrawn() const;

private:
    class TabBar;
    bool m_tabsVisible = true;
    QSize m_tabSize;
    DrawTab m_drawTab;
};
