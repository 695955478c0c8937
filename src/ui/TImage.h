// Shows a picture, stretched to the control or scaled down keeping its proportions.
#pragma once

#include <QPixmap>
#include <QWidget>

class TImage : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QPixmap picture READ picture WRITE setPicture)
    Q_PROPERTY(bool stretch READ stretch WRITE setStretch)
    Q_PROPERTY(bool proportional READ proportional WRITE setProportional)

public:
    explicit TImage(QWidget* parent = nullptr);

    QPixmap picture() const { return m_picture; }
    void setPicture(const QPixmap& picture);
    /// Fill the whole control, whatever the picture's proportions.
    bool stretch() const { return m_stretch; }
    void setStretch(bool stretch);
    /// Scale to fit inside the control keeping the proportions (when not stretched).
    bool proportional() const { return m_proportional; }
    void setProportional(bool proportional);

    /// Where the picture lands inside the control.
    QRect pictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_picture;
    bool m_stretch = false;
    bool m_proportional = false;
};
