// Draws the program's pictures (icons, splash, emblem, splitter rule) into resources/pictures.
#include <QConicalGradient>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QStringList>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <functional>

namespace {

const QColor kAccent(155, 37, 254);
const QColor kAccentSoft(126, 100, 158);

// Hue at angle (degrees, clockwise from the top), with the green band darkened a little so the
// wheel looks even in brightness instead of flaring at yellow and cyan.
QColor spectrumColour(double degrees, double alpha = 1.0)
{
    const double h = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    auto bump = [h](double centre, double width) {
        double d = std::fabs(h - centre);
        d = std::min(d, 360.0 - d);
        return std::exp(-(d / width) * (d / width));
    };
    const double v = 1.0 - 0.16 * bump(110.0, 50.0);
    const double s = 0.82 + 0.10 * bump(60.0, 30.0);
    return QColor::fromHsvF(float(h / 360.0), float(s), float(v), float(alpha));
}

// A conical gradient running once round the wheel; Qt's angles run counter-clockwise from
// three o'clock, ours clockwise from twelve.
QConicalGradient spectrumGradient(QPointF centre, double startDegrees)
{
    QConicalGradient g(centre, 90.0 - startDegrees);
    const int steps = 72;
    for (int i = 0; i <= steps; ++i) {
        const double t = double(i) / steps;
        g.setColorAt(t, spectrumColour(startDegrees - t * 360.0));
    }
    return g;
}

// A ring described by centre, middle radius, stroke width and the hue at its top.
struct Ring
{
    QPointF centre;
    double radius;
    double width;
    double hueStart;
};

QPainterPath annulus(const Ring& r, double grow = 0.0)
{
    QPainterPath p;
    const double outer = r.radius + r.width / 2 + grow;
    const double inner = r.radius - r.width / 2 - grow;
    p.addEllipse(r.centre, outer, outer);
    p.addEllipse(r.centre, inner, inner);
    p.setFillRule(Qt::OddEvenFill);
    return p;
}

// Draws two interlocking rings side by side on their own transparent layer: the left ring a
// lies over b above the line through their centres and under it below that line. The rings
// are placed so that their bands never meet on that line, which keeps the cut invisible. A thin
// gap is cleared round the ring on top so the over-and-under reads at every size.
QImage
interlockedRings(QSize size, const Ring& a, const Ring& b, double gap,
                 const std::function<void(QPainter&, const Ring&, const QPainterPath&)>& fill)
{
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const double line = a.centre.y();
    QPainterPath above;
    above.addRect(QRectF(0, 0, size.width(), line));
    QPainterPath below;
    below.addRect(QRectF(0, line, size.width(), size.height() - line));

    auto drawPart = [&](const Ring& r, const QPainterPath& part) {
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.fillPath(annulus(r, gap).intersected(part), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        fill(p, r, annulus(r).intersected(part));
    };
    QPainterPath all;
    all.addRect(QRectF(QPointF(0, 0), QSizeF(size)));
    drawPart(b, above);
    drawPart(a, all);
    drawPart(b, below);
    p.end();
    return layer;
}

// The spectrum with white light fading out from the ring's inner edge and shade at its outer one.
struct RingShading
{
    int light;         // alpha of the light at the inner edge
    double lightReach; // share of the ring's width the light fades across
    int shade;         // alpha of the shade at the outer edge
};
// The splash: a soft light along the inner edge and shade along the outer one give the ring body.
constexpr RingShading SplashShading{70, 0.45, 60};
// The emblem: a hue wheel inside the ring, paler towards the middle radius.
constexpr RingShading EmblemShading{150, 0.55, 40};

void fillShadedSpectrum(QPainter& p, const Ring& r, const QPainterPath& shape, RingShading s)
{
    p.fillPath(shape, spectrumGradient(r.centre, r.hueStart));
    QRadialGradient shading(r.centre, r.radius + r.width / 2);
    const double inner = (r.radius - r.width / 2) / (r.radius + r.width / 2);
    shading.setColorAt(inner, QColor(255, 255, 255, s.light));
    shading.setColorAt(inner + (1 - inner) * s.lightReach, QColor(255, 255, 255, 0));
    shading.setColorAt(1.0, QColor(0, 0, 0, s.shade));
    p.fillPath(shape, shading);
}

// The fill that interlockedRings() takes.
auto shadedSpectrum(RingShading s)
{
    return [s](QPainter& p, const Ring& r, const QPainterPath& shape) {
        fillShadedSpectrum(p, r, shape, s);
    };
}

bool save(const QImage& image, const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s %dx%d\n", qPrintable(path), image.width(), image.height());
    return true;
}

QImage renderSvg(const QString& path, int size)
{
    QImageReader reader(path, "svg");
    reader.setScaledSize(QSize(size, size));
    QImage image = reader.read();
    if (image.isNull())
        std::fprintf(stderr, "cannot render %s: %s\n", qPrintable(path),
                     qPrintable(reader.errorString()));
    return image.convertToFormat(QImage::Format_ARGB32);
}

bool makeIcons(const QString& dir)
{
    bool ok = true;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // Below 32 pixels the monitor's outline turns to mush: the small drawing keeps only the
        // rings, drawn thicker.
        const QString source = dir + (size < 32 ? "/src/tintora-small.svg" : "/tintora.svg");
        const QImage icon = renderSvg(source, size);
        ok = !icon.isNull() && save(icon, QString("%1/icons/tintora-%2.png").arg(dir).arg(size)) &&
             ok;
    }
    return ok;
}

QFont font(const QString& family, double pixels, int weight = QFont::Normal, double spacing = 0)
{
    QFont f(family);
    f.setPixelSize(int(std::lround(pixels)));
    f.setWeight(QFont::Weight(weight));
    f.setHintingPreference(QFont::PreferNoHinting);
    if (spacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

// The maker's wordmark: a small prism-like mark and the letter-spaced name, right-aligned at
// the given baseline.
void drawMakerLogo(QPainter& p, double right, double baseline)
{
    const QFont wordFont = font(QStringLiteral("DejaVu Sans"), 25, QFont::Bold, 6);
    const QString word = QStringLiteral("VARNELL");
    const QFontMetricsF metrics(wordFont);
    // Letter spacing is also added after the last letter; leave it out of the width.
    const double wordWidth = metrics.horizontalAdvance(word) - 6;
    const double capHeight = metrics.capHeight();
    const double markSize = capHeight * 1.25;
    const double gapAfterMark = 14;
    const double left = right - wordWidth - gapAfterMark - markSize;

    // The mark: a downward triangle split into three bands of the accent, like light through a
    // prism.
    const QPointF a(left, baseline - markSize), b(left + markSize, baseline - markSize),
        c(left + markSize / 2, baseline + markSize * 0.05);
    QPainterPath triangle;
    triangle.moveTo(a);
    triangle.lineTo(b);
    triangle.lineTo(c);
    triangle.closeSubpath();
    QLinearGradient prism(a, b);
    prism.setColorAt(0.0, QColor(205, 120, 255));
    prism.setColorAt(0.5, kAccent);
    prism.setColorAt(1.0, QColor(90, 40, 200));
    p.fillPath(triangle, prism);

    p.setFont(wordFont);
    p.setPen(QColor(236, 236, 240));
    p.drawText(QPointF(right - wordWidth, baseline), word);
}

QImage makeSplash()
{
    const QSize size(990, 712);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    const QRectF panel(30, 150, 930, 540);
    QPainterPath panelPath;
    panelPath.addRoundedRect(panel, 34, 34);

    QLinearGradient body(panel.topLeft(), panel.bottomLeft());
    body.setColorAt(0, QColor(60, 59, 64));
    body.setColorAt(1, QColor(28, 28, 31));
    p.fillPath(panelPath, body);
    // A faint violet glow behind the name, as if the rings lit the panel.
    QRadialGradient glow(QPointF(panel.left() + 260, panel.top() + 250), 420);
    glow.setColorAt(0, QColor(155, 37, 254, 46));
    glow.setColorAt(1, QColor(155, 37, 254, 0));
    p.fillPath(panelPath, glow);
    p.setPen(QPen(QColor(255, 255, 255, 36), 1.5));
    p.drawPath(panelPath);
    p.setPen(Qt::NoPen);

    const double textLeft = panel.left() + 64;
    p.setPen(QColor(246, 246, 248));
    p.setFont(font(QStringLiteral("DejaVu Sans"), 114, QFont::Bold, -3));
    p.drawText(QPointF(textLeft - 6, 400), QStringLiteral("Tintora"));

    p.setPen(QColor(206, 200, 218));
    p.setFont(font(QStringLiteral("DejaVu Sans"), 29));
    p.drawText(QPointF(textLeft, 460), QStringLiteral("Color that keeps its look in any light"));

    // Accent rule between the name block and the notices, fading out to the right.
    QLinearGradient rule(textLeft, 0, textLeft + 560, 0);
    rule.setColorAt(0, kAccent);
    rule.setColorAt(1, QColor(155, 37, 254, 0));
    p.fillRect(QRectF(textLeft, 500, 560, 3), rule);

    p.setPen(QColor(160, 160, 168));
    p.setFont(font(QStringLiteral("DejaVu Sans"), 17));
    p.drawText(QPointF(textLeft, 640),
               QString::fromUtf8("\u00A9 2026 Varnell. All rights reserved."));

    drawMakerLogo(p, panel.right() - 64, 640);

    const Ring a{QPointF(664, 236), 124, 34, 0};
    const Ring b{QPointF(808, 236), 124, 34, 0};
    p.drawImage(0, 0, interlockedRings(size, a, b, 6, shadedSpectrum(SplashShading)));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage makeEmblem()
{
    const QSize size(990, 712);
    const Ring a{QPointF(375, 356), 215, 120, 0};
    const Ring b{QPointF(615, 356), 215, 120, 180};
    return interlockedRings(size, a, b, 8, shadedSpectrum(EmblemShading))
        .convertToFormat(QImage::Format_ARGB32);
}

QImage makeSplitter()
{
    QImage image(650, 2, QImage::Format_RGB32);
    image.fill(QColor(195, 195, 195));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: %s <resources/pictures folder>\n", argv[0]);
        return 2;
    }
    const QString dir = args.at(1);
    bool ok = makeIcons(dir);
    ok = save(makeSplash(), dir + "/splash.png") && ok;
    ok = save(makeEmblem(), dir + "/emblem.png") && ok;
    ok = save(makeSplitter(), dir + "/splitter.png") && ok;
    return ok ? 0 : 1;
}
