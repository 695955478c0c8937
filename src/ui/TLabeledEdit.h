// A one-line edit with its own caption label above it.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

class TLabeledEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString labelCaption READ labelCaption WRITE setLabelCaption)
    Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)

public:
    /// Height of the label strip above the edit.
    static constexpr int LabelHeight = 16;

    explicit TLabeledEdit(QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString labelCaption() const;
    void setLabelCaption(const QString& caption);
    bool isReadOnly() const;
    void setReadOnly(bool readOnly);

    /// Height of the edit part; the widget is LabelHeight taller.
    int editHeight() const;
    void setEditHeight(int height);

    QLabel* EditLabel;
    QLineEdit* Edit;

signals:
    void textEdited(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
};
