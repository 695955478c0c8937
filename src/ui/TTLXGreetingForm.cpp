// The greeting splash: a borderless, partly see-through picture shown while the main window is
// built.
#include "TTLXGreetingForm.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <algorithm>

TTLXGreetingForm* TLXGreetingForm = nullptr;

namespace {

constexpr int PictureWidth = 990;
constexpr int PictureHeight = 712;
constexpr double AlphaBlendValue = 200.0 / 255.0;
// How long showAndPaint waits for the window system to map the splash; it never waits longer,
// so a window manager that never answers cannot hold the start.
constexpr int ExposeWaitMs = 1000;

QImage loadPicture()
{
    QImage image(QStringLiteral(":/pictures/splash.png"));
    if (image.isNull()) {
        // Missing picture: a plain dark plate keeps the start looking deliberate.
        image = QImage(PictureWidth, PictureHeight, QImage::Format_ARGB32);
        image.fill(QColor(40, 40, 40));
    }
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = TTLXGreetingForm::TransparentColorValue & RGB_MASK;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & RGB_MASK) == key)
                line[x] = 0;
    }
    return image;
}

// Without a compositing manager an ARGB window is drawn opaque; a shape mask keeps the
// transparent surroundings of the picture out of sight there too.
QBitmap shapeOf(const QImage& image)
{
    QImage mask(image.size(), QImage::Format_Mono);
    mask.setColor(0, qRgb(255, 255, 255)); // 0: outside the shape
    mask.setColor(1, qRgb(0, 0, 0));
    mask.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) != 0)
                mask.setPixel(x, y, 1);
    }
    return QBitmap::fromImage(mask);
}

} // namespace

TTLXGreetingForm::TTLXGreetingForm(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("TLXGreetingForm"));
    setWindowTitle(QStringLiteral("TLXGreetingForm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowOpacity(AlphaBlendValue);

    const QImage image = loadPicture();
    m_picture = QPixmap::fromImage(image);
    setFixedSize(image.size());
    // Only X11 windows take a shape; the other platforms show the alpha channel or nothing.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        setMask(shapeOf(image));

    // Centred on the screen (there is no main window yet), its top-left corner on the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desk = screen->availableGeometry();
        const int left = desk.left() + (desk.width() - width()) / 2;
        const int top = desk.top() + (desk.height() - height()) / 2;
        move(std::max(left, desk.left()), std::max(top, desk.top()));
    }
    TLXGreetingForm = this;
}

TTLXGreetingForm::~TTLXGreetingForm()
{
    if (TLXGreetingForm == this)
        TLXGreetingForm = nullptr;
}

void TTLXGreetingForm::showAndPaint()
{
    show();
    // The window system has to map the window before anything drawn reaches the screen. Only
    // events are handled here: the caller has started none of its timers yet.
    const QDeadlineTimer deadline(ExposeWaitMs);
    QWindow* window = windowHandle();
    while (window && !window->isExposed() && !deadline.hasExpired())
        QCoreApplication::processEvents(
            QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents, 20);
    repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TTLXGreetingForm::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPixmap(0, 0, m_picture);
}
