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
struct Ring {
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
QImage interlockedRings(QSize size, const Ring& a, const Ring& b, double gap,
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

void fillSpectrum(QPainter& p, const Ring& r, const QPainterPath& shape)
{
    p.fillPath(shape, spectrumGradient(r.centre, r.hueStart));
    // A soft light along the inner edge and shade along the outer one give the ring body.
    QRadialGradient shade(r.centre, r.radius + r.width / 2);
    const double inner = (r.radius - r.width / 2) / (r.radius + r.width / 2);
    shade.setColorAt(inner, QColor(255, 255, 255, 70));
    shade.setColorAt(inner + (1 - inner) * 0.45, QColor(255, 255, 255, 0));
    shade.setColorAt(1.0, QColor(0, 0, 0, 60));
    p.fillPath(shape, shade);
}

// A hue wheel inside the ring: hue by angle, paler towards the middle radius.
void fillHueWheel(QPainter& p, const Ring& r, const QPainterPath& shape)
{
    p.fillPath(shape, spectrumGradient(r.centre, r.hueStart));
    QRadialGradient pale(r.centre, r.radius + r.width / 2);
    const double inner = (r.radius - r.width / 2) / (r.radius + r.width / 2);
    pale.setColorAt(inner, QColor(255, 255, 255, 150));
    pale.setColorAt(inner + (1 - inner) * 0.55, QColor(255, 255, 255, 0));
    pale.setColorAt(1.0, QColor(0, 0, 0, 40));
    p.fillPath(shape, pale);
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
        ok = !icon.isNull() && save(icon, QString("%1/icons/tintora-%2.png").arg(dir).arg(size)) && ok;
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

QImage makeSplash()
{
    const QSize size(990, 712);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    const QRectF panel(40, 150, 910, 530);
    QPainterPath panelPath;
    panelPath.addRoundedRect(panel, 36, 36);

    QLinearGradient body(panel.topLeft(), panel.bottomLeft());
    body.setColorAt(0, QColor(58, 58, 62));
    body.setColorAt(1, QColor(30, 30, 33));
    p.fillPath(panelPath, body);
    p.setPen(QPen(QColor(255, 255, 255, 40), 1.5));
    p.drawPath(panelPath);

    // Accent rule between the name block and the notices.
    p.setPen(Qt::NoPen);
    QLinearGradient rule(panel.left() + 60, 0, panel.left() + 560, 0);
    rule.setColorAt(0, kAccent);
    rule.setColorAt(1, QColor(155, 37, 254, 0));
    p.fillRect(QRectF(panel.left() + 60, 520, 500, 3), rule);

    p.setPen(QColor(245, 245, 247));
    p.setFont(font("DejaVu Sans", 112, QFont::Bold, -2));
    p.drawText(QPointF(panel.left() + 56, 420), "Tintora");

    p.setPen(QColor(200, 196, 210));
    p.setFont(font("DejaVu Sans", 28));
    p.drawText(QPointF(panel.left() + 62, 480), "Colour that keeps its look in any light");

    p.setPen(QColor(160, 160, 168));
    p.setFont(font("DejaVu Sans", 17));
    p.drawText(QPointF(panel.left() + 62, 630), QString::fromUtf8("© 2026 Varnell. All rights reserved."));

    p.setPen(QColor(235, 235, 240));
    p.setFont(font("DejaVu Sans", 26, QFont::Bold, 7));
    const QString maker = "VARNELL";
    const double makerWidth = QFontMetricsF(p.font()).horizontalAdvance(maker);
    p.drawText(QPointF(panel.right() - 56 - makerWidth, 632), maker);
    p.fillRect(QRectF(panel.right() - 56 - makerWidth, 644, makerWidth - 7, 3), kAccent);

    const Ring a{QPointF(640, 250), 130, 34, 0};
    const Ring b{QPointF(790, 250), 130, 34, 180};
    p.drawImage(0, 0, interlockedRings(size, a, b, 5, fillSpectrum));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage makeEmblem()
{
    const QSize size(990, 712);
    const Ring a{QPointF(375, 356), 215, 120, 0};
    const Ring b{QPointF(615, 356), 215, 120, 180};
    return interlockedRings(size, a, b, 8, fillHueWheel).convertToFormat(QImage::Format_ARGB32);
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
