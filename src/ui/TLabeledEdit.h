// A one-line edit with a caption label that sits above it on the same parent.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QString>

/// The caption of a TLabeledEdit: a part of the edit, not a label of the panel of its own.
class TBoundLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TBoundLabel(QWidget* parent = nullptr);
};

class TLabeledEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString labelCaption READ labelCaption WRITE setLabelCaption)

public:
    /// Height of the caption above the edit.
    static constexpr int LabelHeight = 16;

    explicit TLabeledEdit(QWidget* parent = nullptr);
    ~TLabeledEdit() override;

    QString labelCaption() const;
    void setLabelCaption(const QString& caption);

    int editHeight() const { return height(); }
    void setEditHeight(int height) { resize(width(), height); }

    /// The caption. It lives on the edit's parent, so a caption wider than the edit is not cut.
    TBoundLabel* EditLabel;
    /// The edit itself, for code that addresses the two parts alike.
    QLineEdit* const Edit = this;

protected:
    bool event(QEvent* event) override;

private:
    void placeLabel();
    QPointer<TBoundLabel> m_label;
};
