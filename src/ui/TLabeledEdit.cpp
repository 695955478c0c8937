// A one-line edit with a caption label that sits above it on the same parent.
#include "TLabeledEdit.h"

#include <QEvent>

TBoundLabel::TBoundLabel(QWidget* parent) : QLabel(parent)
{
    // Captions come from the language file: show them literally.
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignBottom);
}

TLabeledEdit::TLabeledEdit(QWidget* parent)
    : QLineEdit(parent), EditLabel(new TBoundLabel(parent)), m_label(EditLabel)
{
    EditLabel->setObjectName(QStringLiteral("EditLabel"));
    EditLabel->setBuddy(this);
    placeLabel();
}

TLabeledEdit::~TLabeledEdit()
{
    // The caption belongs to the parent, which may outlive the edit.
    delete m_label.data();
}

QString TLabeledEdit::labelCaption() const
{
    return EditLabel->text();
}

void TLabeledEdit::setLabelCaption(const QString& caption)
{
    EditLabel->setText(caption);
    placeLabel();
}

bool TLabeledEdit::event(QEvent* event)
{
    const bool result = QLineEdit::event(event);
    if (!m_label)
        return result;
    switch (event->type()) {
    case QEvent::ParentChange:
        m_label->setParent(parentWidget());
        placeLabel();
        if (isVisibleTo(parentWidget()))
            m_label->show();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::FontChange:
        placeLabel();
        break;
    case QEvent::ShowToParent:
        m_label->show();
        break;
    case QEvent::HideToParent:
        m_label->hide();
        break;
    default:
        break;
    }
    return result;
}

void TLabeledEdit::placeLabel()
{
    if (!m_label)
        return;
    // As wide as the edit, or wider when the caption needs it.
    const int width = qMax(this->width(), m_label->sizeHint().width());
    m_label->setGeometry(x(), y() - LabelHeight, width, LabelHeight);
}
