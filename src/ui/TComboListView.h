// The drop-down list of the panel's combo boxes.
#pragma once

#include <QListView>

class QComboBox;

/// Lays its rows out when it is about to be seen, not at every style change while hidden.
/// Laying out shapes the text of every row: for the language names that loads the Chinese and
/// Japanese fonts, several megabytes, into a program that mostly sits in the tray.
/// Otherwise it looks and behaves like the combo box's own list.
class TComboListView final : public QListView
{
    Q_OBJECT

public:
    explicit TComboListView(QComboBox* combo);

protected:
    bool event(QEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QComboBox* m_combo;
};
