// A captioned group of radio buttons that reports every change of its selected item.
#include "TRadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Button texts and group titles take a single '&' as a shortcut marker, so "R&D" is stored as
// "R&&D" to be shown as written.
QString escapeMnemonic(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

QString unescapeMnemonic(QString text)
{
    return text.replace(QLatin1String("&&"), QLatin1String("&"));
}

} // namespace

TRadioGroup::TRadioGroup(QWidget* parent)
    : QGroupBox(parent), m_group(new QButtonGroup(this)), m_layout(new QVBoxLayout(this))
{
    m_group->setExclusive(true);
    m_layout->setContentsMargins(8, 4, 8, 4);
    m_layout->setSpacing(0);
    // Moving the selection toggles two buttons, the old one off and the new one on; only the
    // second is passed on, so one move gives one Click().
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            selectionChanged();
    });
}

QStringList TRadioGroup::items() const
{
    QStringList list;
    for (QAbstractButton* b : m_group->buttons())
        list << unescapeMnemonic(b->text());
    return list;
}

void TRadioGroup::setItems(const QStringList& items)
{
    const int keep = itemIndex();
    // Keeps the rebuild from reaching selectionChanged() through idToggled; Click() comes from
    // this object, so it is not blocked below.
    const QSignalBlocker quiet(m_group);
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(escapeMnemonic(items[i]), this);
        button->setObjectName(QStringLiteral("Item%1").arg(i));
        // The id is the item's position, which lets checkedId() serve as the item index and
        // button(index) as the lookup.
        m_group->addButton(button, i);
        m_layout->addWidget(button);
    }
    m_lastIndex = -1;
    // The selection is kept by position, not by text. With item 2 selected and only two new items,
    // m_lastIndex stays -1, differs from keep, and Click() is emitted once.
    if (keep >= 0 && keep < items.size()) {
        m_group->button(keep)->setChecked(true);
        m_lastIndex = keep;
    }
    updateTabStop();
    if (keep != m_lastIndex)
        emit Click();
}

int TRadioGroup::count() const
{
    return static_cast<int>(m_group->buttons().size());
}

QString TRadioGroup::itemText(int index) const
{
    QAbstractButton* b = m_group->button(index);
    return b ? unescapeMnemonic(b->text()) : QString();
}

void TRadioGroup::setItemText(int index, const QString& text)
{
    if (QAbstractButton* b = m_group->button(index))
        b->setText(escapeMnemonic(text));
}

QRadioButton* TRadioGroup::buttonAt(int index) const
{
    return qobject_cast<QRadioButton*>(m_group->button(index));
}

int TRadioGroup::itemIndex() const
{
    return m_group->checkedId();
}

void TRadioGroup::setItemIndex(int index)
{
    const int n = count();
    if (n == 0)
        return;
    if (index >= n)
        index = n - 1;
    if (index < 0) {
        // An exclusive group cannot uncheck its last button directly.
        m_group->setExclusive(false);
        if (QAbstractButton* b = m_group->checkedButton())
            b->setChecked(false);
        m_group->setExclusive(true);
        // Called directly because the idToggled handler ignores a button being unchecked.
        selectionChanged();
        return;
    }
    // Checking the button already selected toggles nothing, so no Click() follows.
    m_group->button(index)->setChecked(true);
}

QString TRadioGroup::caption() const
{
    return unescapeMnemonic(title());
}

void TRadioGroup::setCaption(const QString& caption)
{
    setTitle(escapeMnemonic(caption));
}

void TRadioGroup::updateTabStop()
{
    const QList<QAbstractButton*> buttons = m_group->buttons();
    QAbstractButton* stop = m_group->checkedButton();
    if (stop == nullptr && !buttons.isEmpty())
        stop = buttons.first();
    for (QAbstractButton* b : buttons)
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TRadioGroup::selectionChanged()
{
    // Comes before the early return, so the Tab stop is refreshed even when the index is
    // unchanged.
    updateTabStop();
    const int now = itemIndex();
    if (now == m_lastIndex)
        return;
    // Stored before the signal, so a handler that changes the selection again is compared with the
    // new index.
    m_lastIndex = now;
    emit Click();
}
