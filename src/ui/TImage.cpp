// Shows a picture, stretched to the control or scaled down keeping its proportions.
#include "TImage.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(const QPixmap& picture)
{
    m_picture = picture;
    update();
}

void TImage::setStretch(bool stretch)
{
    m_stretch = stretch;
    update();
}

void TImage::setProportional(bool proportional)
{
    m_proportional = proportional;
    update();
}

// Stretch wins over proportional, and proportional only shrinks: a 400x200 picture in a 100x100
// control lands at 100x50 in the top left corner, while a 50x20 one keeps its size. Sizes are in
// device-independent pixels, so a high-resolution pixmap is not drawn too large.
QRect TImage::pictureRect() const
{
    if (m_picture.isNull())
        return {};
    const QSize own = size();
    const QSize pic = m_picture.deviceIndependentSize().toSize();
    if (m_stretch)
        return rect();
    if (m_proportional && (pic.width() > own.width() || pic.height() > own.height())) {
        const QSize fit = pic.scaled(own, Qt::KeepAspectRatio);
        return {QPoint(0, 0), fit};
    }
    return {QPoint(0, 0), pic};
}

void TImage::paintEvent(QPaintEvent*)
{
    // Without a picture nothing is painted and the parent's background stays visible.
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(pictureRect(), m_picture);
}
