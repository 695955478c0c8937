#include "TComboListView.h"

#include <QComboBox>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>

TComboListView::TComboListView(QComboBox* combo) : m_combo(combo) {}

bool TComboListView::event(QEvent* event)
{
    if (event->type() == QEvent::StyleChange && !isVisible()) {
        // The frame and scroll bars follow the new style at once; the rows are laid out when
        // the list opens (the pending layout runs before any row's place is asked for).
        scheduleDelayedItemsLayout();
        return QAbstractScrollArea::event(event);
    }
    return QListView::event(event);
}

void TComboListView::initViewItemOption(QStyleOptionViewItem* option) const
{
    QListView::initViewItemOption(option);
    option->showDecorationSelected = true;
    if (m_combo != nullptr)
        option->font = m_combo->font();
}

void TComboListView::paintEvent(QPaintEvent* event)
{
    if (m_combo != nullptr) {
        QStyleOptionComboBox comboOption;
        comboOption.initFrom(m_combo);
        comboOption.editable = m_combo->isEditable();
        if (m_combo->style()->styleHint(QStyle::SH_ComboBox_Popup, &comboOption, m_combo)) {
            // A menu-like list: the space below the last row is painted as the menu's.
            QStyleOptionMenuItem menuOption;
            menuOption.initFrom(this);
            menuOption.palette = palette();
            menuOption.state = QStyle::State_None;
            menuOption.checkType = QStyleOptionMenuItem::NotCheckable;
            menuOption.menuRect = event->rect();
            menuOption.maxIconWidth = 0;
            menuOption.reservedShortcutWidth = 0;
            menuOption.menuItemType = QStyleOptionMenuItem::EmptyArea;
            QPainter painter(viewport());
            m_combo->style()->drawControl(QStyle::CE_MenuEmptyArea, &menuOption, &painter, this);
        }
    }
    QListView::paintEvent(event);
}

void TComboListView::resizeEvent(QResizeEvent* event)
{
    resizeContents(viewport()->width(), contentsSize().height());
    QListView::resizeEvent(event);
}
