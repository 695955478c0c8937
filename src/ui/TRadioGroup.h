// A captioned group of radio buttons that reports every change of its selected item.
#pragma once

#include <QGroupBox>
#include <QStringList>

class QButtonGroup;
class QRadioButton;
class QVBoxLayout;

class TRadioGroup : public QGroupBox
{
    Q_OBJECT
    Q_PROPERTY(QStringList items READ items WRITE setItems)
    Q_PROPERTY(int itemIndex READ itemIndex WRITE setItemIndex)
    Q_PROPERTY(QString caption READ caption WRITE setCaption)

public:
    explicit TRadioGroup(QWidget* parent = nullptr);

    QStringList items() const;
    /// Replaces every item; the selection is kept where the new list still has it.
    void setItems(const QStringList& items);
    int count() const;
    QString itemText(int index) const;
    /// Changes an item's text; the selection stays and no Click() results.
    void setItemText(int index, const QString& text);
    QRadioButton* buttonAt(int index) const;

    /// -1 when nothing is selected.
    int itemIndex() const;
    /// An index past the last item selects the last; a negative one clears the selection.
    void setItemIndex(int index);

    /// The group's title as the user reads it (no mnemonic markers).
    QString caption() const;
    void setCaption(const QString& caption);

signals:
    /// The selected item changed, by the user or by code.
    void Click();

private:
    void selectionChanged();
    // The group is one stop of the Tab chain: Tab reaches the selected button (the first when
    // none is), the arrow keys move between the buttons.
    void updateTabStop();

    QButtonGroup* m_group;
    QVBoxLayout* m_layout;
    int m_lastIndex = -1;
};
