// A one-line edit with its own caption label above it.
#include "TLabeledEdit.h"

#include <QLabel>
#include <QLineEdit>

TLabeledEdit::TLabeledEdit(QWidget* parent)
    : QWidget(parent), EditLabel(new QLabel(this)), Edit(new QLineEdit(this))
{
    EditLabel->setObjectName(QStringLiteral("EditLabel"));
    Edit->setObjectName(QStringLiteral("Edit"));
    // Captions come from the language file: show them literally.
    EditLabel->setTextFormat(Qt::PlainText);
    EditLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    setFocusProxy(Edit);
    connect(Edit, &QLineEdit::textEdited, this, &TLabeledEdit::textEdited);
}

QString TLabeledEdit::text() const
{
    return Edit->text();
}

void TLabeledEdit::setText(const QString& text)
{
    Edit->setText(text);
}

QString TLabeledEdit::labelCaption() const
{
    return EditLabel->text();
}

void TLabeledEdit::setLabelCaption(const QString& caption)
{
    EditLabel->setText(caption);
}

bool TLabeledEdit::isReadOnly() const
{
    return Edit->isReadOnly();
}

void TLabeledEdit::setReadOnly(bool readOnly)
{
    Edit->setReadOnly(readOnly);
}

int TLabeledEdit::editHeight() const
{
    return height() - LabelHeight;
}

void TLabeledEdit::setEditHeight(int height)
{
    resize(width(), LabelHeight + height);
}

void TLabeledEdit::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    EditLabel->setGeometry(0, 0, width(), LabelHeight);
    Edit->setGeometry(0, LabelHeight, width(), height() - LabelHeight);
}
