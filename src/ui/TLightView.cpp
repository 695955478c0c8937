// The Light page's drawing, with Qt's own painter: header with the light now, 24-hour plot.
#include "TLightView.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

#include "Presets.h"

namespace {

using tintora::core::LightSample;

// Samples further apart than this are not joined: the light was not read in between.
constexpr int MaxJoinedGapMinutes = 5;
// Divisor of luxPosition(): with four decades, 100 lux lies at log10(100) / 4 = 0.5, the middle of
// the plot. The grid loop runs to this number too, and decadeText() needs a label for each decade
// up to it.
constexpr double LuxDecades = 4; // 1 lux to 10 000 lux
// Ends of the colour temperature axis. 4750 K falls in the middle, (4750 - 2500) / 4500 = 0.5, and
// values beyond the ends are drawn on the edge.
constexpr double KelvinLow = 2500;
constexpr double KelvinHigh = 7000;

// In the same order as TextKeys, and m_texts is filled from it by position, so a text added or
// moved here must be added or moved there as well. The numbered places are filled with
// QString::arg: in "%1 lx (lowest %2, highest %3)" they take the mean, the lowest and the highest
// lux.
const char* const DefaultTexts[TLightView::TextCount] = {
    "Room light now",
    "Last 24 hours",
    "lux",
    "Color temperature",
    "Color matrix written",
    "No reading yet. The light is read in Auto-change Color mode.",
    "Not answering",
    "outside the presets' range",
    "Room light, last 24 hours",
    "%1: room light now %2.",
    "Color matrix last written at %1.",
    "No color matrix written yet.",
    "Last hour",
    "Last 6 hours",
    "Last 7 days",
    "Light (lx)",
    "Color temperature (K)",
    "warm",
    "neutral",
    "daylight",
    "%1 lx (lowest %2, highest %3)",
    "No reading",
    "Written %1: %2",
    "All monitors",
};

// Where the plain words change: illuminant A is warm, D50 neutral, D65 daylight.
constexpr double NeutralFromKelvin = 4000;
// Each bound belongs to the word above it: exactly 4000 K reads as neutral and exactly 5500 K as
// daylight.
constexpr double DaylightFromKelvin = 5500;

QColor lightColour(double kelvin)
{
    double rgb[3];
    tintora::LightColour(kelvin, rgb);
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

// Goes by the HSL lightness, half the sum of the strongest and the weakest channel, so a saturated
// colour counts as mid-light and not by how bright it looks.
bool isDark(const QColor& c)
{
    return c.lightnessF() < 0.5;
}

// The plot's own colours, chosen for the panel's background: light on the window style's dark
// grey, deeper on a light palette.
struct PlotColours
{
    // The line of the mean, and the lux labels and title, which share its colour so that the axis
    // can be told from the other one.
    QColor lux;
    // The same hue made see-through, so that the grid still shows under the band from lowest to
    // highest.
    QColor band;
    QColor write;
    QColor dim;
    // Kept beside the colours because the colour temperature labels and the edge of their line
    // also depend on it.
    bool dark = false;
};

// Derived anew from the palette at each call, so a change of theme needs no stored colours to be
// renewed. The band is a little more opaque on a dark background.
PlotColours plotColours(const QPalette& pal)
{
    PlotColours c;
    c.dark = isDark(pal.color(QPalette::Window));
    c.lux = TLightView::accentColour(pal);
    c.band = c.lux;
    c.band.setAlphaF(c.dark ? 0.28f : 0.22f);
    c.write = c.dark ? QColor(0xf2, 0xc1, 0x4e) : QColor(0xb0, 0x6a, 0x00);
    c.dim = TLightView::dimColour(pal);
    return c;
}

// The choice is made before rounding, so 9.96 still takes the branch with one decimal and reads
// "10.0", while 10.4 reads "10".
QString luxText(double lux)
{
    // Whole lux from 10 on, one decimal below (the sensor counts tenths).
    return lux >= 10 ? QString::number(std::lround(lux)) : QString::number(lux, 'f', 1);
}

// A text read out as a sentence of its own ends with a full stop (or the language's own).
QString sentence(const QString& text)
{
    // An empty text stays empty instead of becoming a lone full stop, and a text that already ends
    // in a stop, also a full-width one, does not get a second.
    const QString t = text.trimmed();
    if (t.isEmpty() || QStringLiteral(".!?。！？").contains(t.back()))
        return t;
    return t + QLatin1Char('.');
}

QString decadeText(int decade)
{
    // Indexed by the power of ten without a range check, so decade must be 0 to 4. More decades in
    // LuxDecades need more entries here.
    static const char* const texts[] = {"1", "10", "100", "1k", "10k"};
    return QString::fromLatin1(texts[decade]);
}

// Works on its own copy of the font, so the widget's font is left as it is. Sizes are in points
// and must be above zero for Qt to accept them.
QFont sized(QFont font, double points, bool bold = false)
{
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

} // namespace

// The key at a position names the text at the same position in DefaultTexts, so one index serves
// the key, the default and the text in use.
const char* const TLightView::TextKeys[TLightView::TextCount] = {
    "NowCaption",   "PlotCaption", "LuxAxis",      "KelvinAxis",
    "WritesLegend", "NoReading",   "NotAnswering", "OutsideRange",
    "ImageName",    "DescribeNow", "DescribeLastWrite", "DescribeNoWrite",
    "RangeHour",    "RangeSixHours", "RangeWeek", "LuxTitle", "KelvinTitle", "Warm", "Neutral",
    "Daylight",     "ReadoutLight", "ReadoutNoReading", "ReadoutWrite", "CombinedLegend",
};

QColor TLightView::dimColour(const QPalette& pal)
{
    // Dimmed text is the window text, partly see-through: as much of it as keeps the contrast
    // of small text (4.5:1) on the window's and the plot's grey.
    QColor dim = pal.color(QPalette::WindowText);
    dim.setAlphaF(0.8f);
    return dim;
}

// On a dark window a fixed pale violet is used, as a palette's highlight is often too deep to read
// as text or as a thin line there. A light window keeps the palette's own highlight.
QColor TLightView::accentColour(const QPalette& pal)
{
    return isDark(pal.color(QPalette::Window)) ? QColor(0xc8, 0xb6, 0xe4)
                                               : pal.color(QPalette::Highlight);
}

TLightView::TLightView(QWidget* parent) : QWidget(parent)
{
    // Every text has its English default from the start, so the view can be drawn and described
    // before any call of setText().
    for (int i = 0; i < TextCount; ++i)
        m_texts[i] = QString::fromUtf8(DefaultTexts[i]);
    // The clock counts whole minutes since the epoch, the unit in which samples and the cursor are
    // compared. The division drops the seconds: 119 999 ms is still minute 1.
    m_clock = [] { return QDateTime::currentMSecsSinceEpoch() / 60000; };
    // Qt no longer clears the background with this attribute, so paintEvent() has to cover the
    // whole widget itself, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Reached with Tab, so that a screen reader reads the page's description; a click does not
    // take the focus, so a mouse user sees no focus mark.
    setFocusPolicy(Qt::TabFocus);
    // The read-out follows the pointer.
    setMouseTracking(true);
}

// Takes just the lengths listed in RangeMinutes. Any other value, or the range already shown,
// changes nothing and emits nothing, so a control connected to rangeChanged can call back here
// without a loop.
void TLightView::setRange(int minutes)
{
    if (std::find(std::begin(RangeMinutes), std::end(RangeMinutes), minutes) ==
            std::end(RangeMinutes) ||
        minutes == m_rangeMinutes)
        return;
    m_rangeMinutes = minutes;
    // The cursor's minute was aligned to the steps of the old range and may lie outside the new
    // one, so it is dropped and not converted.
    m_cursor.reset();
    update();
    // Emitted last, when the range and the cursor already have their new state for whoever reads
    // them in the handler.
    emit rangeChanged(minutes);
}

void TLightView::chooseRange(int minutes)
{
    // Set before the range is checked: from now on fitRange() leaves the range alone, also when
    // this call picks the one already shown.
    m_rangeChosen = true;
    setRange(minutes);
}

// The day has no case of its own: 24 hours, like any length not listed, takes the plot's general
// caption.
QString TLightView::rangeCaption(int minutes) const
{
    switch (minutes) {
    case 60:
        return m_texts[RangeHour];
    case 6 * 60:
        return m_texts[RangeSixHours];
    case 7 * 24 * 60:
        return m_texts[RangeWeek];
    default:
        return m_texts[PlotCaption];
    }
}

// Chooses the shortest of the first three ranges that reaches back to the oldest sample of any
// display, so that a short history is not squeezed against the right edge. It runs at each showing
// until chooseRange() has been called.
void TLightView::fitRange()
{
    if (m_rangeChosen || !m_source)
        return;
    const std::int64_t now = m_clock();
    // Starting at now makes the age 0 when there are no samples, which picks the first range.
    std::int64_t oldest = now;
    for (const LightViewDisplay& display : m_source())
        for (const LightSample& sample : display.samples)
            if (sample.readings > 0 || sample.writes > 0) {
                oldest = std::min(oldest, sample.minute);
                // Leaves this display's samples only. The first one that counts is its oldest, and
                // the next display is still looked at.
                break; // oldest first
            }
    // Samples older than all three lengths leave the third in place; a longer range is left to
    // chooseRange().
    int fitted = RangeMinutes[2];
    for (int i = 0; i < 3; ++i) {
        if (now - oldest < RangeMinutes[i]) {
            fitted = RangeMinutes[i];
            break;
        }
    }
    setRange(fitted);
}

QString TLightView::kelvinWords(double kelvin) const
{
    if (kelvin < NeutralFromKelvin)
        return m_texts[Warm];
    return kelvin < DaylightFromKelvin ? m_texts[Neutral] : m_texts[Daylight];
}

// The source is kept and asked again at each paint, pointer move and key press, so new data needs
// only an update() to appear. The accessible description is renewed separately, by
// refreshDescription().
void TLightView::setSource(Source source)
{
    m_source = std::move(source);
    update();
}

// The function must return whole minutes since the epoch. It is called without a check for an
// empty one, unlike the source.
void TLightView::setClock(Clock clock)
{
    m_clock = std::move(clock);
    update();
}

void TLightView::setText(Text which, const QString& text)
{
    m_texts[which] = text;
    update();
    // The description is put together from these texts, so a change of language has to reach it as
    // well as the picture.
    refreshDescription();
}

double TLightView::luxPosition(double lux)
{
    // Written as a negation so that NaN ends here too, along with zero and negative values, for
    // which the logarithm has no usable result.
    if (!(lux > 1))
        return 0;
    // 10 lux gives 0.25 and 1000 lux 0.75; anything above 10 000 lux stays on the upper edge.
    return std::min(std::log10(lux) / LuxDecades, 1.0);
}

double TLightView::kelvinPosition(double kelvin)
{
    return std::clamp((kelvin - KelvinLow) / (KelvinHigh - KelvinLow), 0.0, 1.0);
}

// The one source of geometry: painting, the pointer, the keys and the read-out all call it with
// the same index and count, so they agree on where a plot is. The height is shared evenly, and
// with more than one display each share takes the tighter, compact measures.
TLightView::Layout TLightView::layoutOf(int index, int count) const
{
    constexpr int Margin = 12;
    constexpr int Gap = 10;
    const bool compact = count > 1;
    const QRect inner = rect().adjusted(Margin, Margin - 2, -Margin, -Margin + 4);
    // With no display one empty frame is laid out, which also keeps the division below from having
    // a zero divisor.
    const int n = std::max(count, 1);
    // With a widget 418 pixels high, inner is 418 - 18 = 400; two displays get (400 - 10) / 2 =
    // 195 each, and the second starts 195 + 10 = 205 below the first.
    const int each = (inner.height() - (n - 1) * Gap) / n;
    const QRect area(inner.left(), inner.top() + index * (each + Gap), inner.width(), each);

    Layout l;
    const int headerHeight = compact ? 34 : 58;
    l.header = QRect(area.left(), area.top(), area.width(), headerHeight);
    const int d = compact ? 26 : 44;
    l.swatch = QRectF(l.header.left() + 2, l.header.center().y() - d / 2.0, d, d);
    const int below = compact ? 2 : 6;
    const int markStrip = compact ? 7 : 9;
    const int legendHeight = compact ? 15 : 18;
    // The right half of the header, along its bottom, so that the display's name has room above
    // it.
    l.legend = QRect(area.left() + area.width() / 2, l.header.bottom() - legendHeight,
                     area.width() / 2, legendHeight);
    // QRect::bottom() is the last row inside the rectangle. For a single display the header covers
    // rows 10 to 67, so the plot starts at 67 + 6 + 9 = 82, with the strip for the write marks
    // just above it.
    const int plotTop = l.header.bottom() + below + markStrip;
    // The 1 makes up for the inclusive bottom(), so the plot with its labels ends on the last row
    // of the area.
    l.plotArea = QRect(area.left(), plotTop, area.width(), area.bottom() - plotTop + 1);
    // Must be the size in which paintGrid() draws the labels (7.5 points), or the room measured
    // here would not fit them.
    const QFontMetrics small(sized(font(), 7.5));
    // Each axis has its title beside its labels, turned along it.
    l.labelsLeft = small.horizontalAdvance(QStringLiteral("10k")) + 10 + small.height() + 2;
    // Measured on the widest label of the axis, plus the gaps and one line height for the title,
    // which is turned and so takes its height in width.
    l.labelsRight = small.horizontalAdvance(QStringLiteral("7000 K")) + 10 + small.height() + 2;
    l.labelsBottom = small.height() + 4;
    l.plot = l.plotArea.adjusted(l.labelsLeft, 0, -l.labelsRight, -l.labelsBottom);
    // Has the plot's left edge and width, so that a mark stands exactly above its minute.
    l.marks = QRect(l.plot.left(), plotTop - markStrip, l.plot.width(), markStrip);
    return l;
}

// Asks the layout used for painting, so the answer holds for the widget's present size and the
// given number of displays.
QRectF TLightView::swatchRect(int index, int count) const
{
    return layoutOf(index, count).swatch;
}

QRect TLightView::plotRect(int index, int count) const
{
    return layoutOf(index, count).plot;
}

void TLightView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::Antialiasing);
    // One copy of the data serves the loop below, so the number of displays and their contents
    // cannot change between two frames of the same paint.
    std::vector<LightViewDisplay> displays;
    if (m_source)
        displays = m_source();
    if (displays.empty())
        displays.emplace_back(); // an empty frame that says there is nothing yet
    // Read once, so that all the plots end at the same minute even if the clock moves on while
    // they are drawn.
    const std::int64_t nowMinute = m_clock();
    const int n = int(displays.size());
    for (int i = 0; i < n; ++i)
        paintDisplay(painter, layoutOf(i, n), displays[std::size_t(i)], nowMinute, n > 1);
    // The source may now give fewer displays than when the cursor was placed, so its index is
    // checked before use. The read-out comes after all the displays because its box must lie on
    // top.
    if (m_cursor && m_cursorDisplay >= 0 && m_cursorDisplay < n)
        paintReadout(painter, layoutOf(m_cursorDisplay, n),
                     displays[std::size_t(m_cursorDisplay)]);
    paintFocusMark(painter);
}

// Draws one display from its layout: swatch, value, name and legend in the header, then the plot.
// A compact frame leaves out the caption and the words beside it and centres the value in the
// header.
void TLightView::paintDisplay(QPainter& painter, const Layout& layout,
                              const LightViewDisplay& display, std::int64_t nowMinute, bool compact)
{
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    const QColor dim = dimColour(pal);
    const QColor accent = accentColour(pal);
    const QRect& header = layout.header;
    const QRect area(header.left(), header.top(), header.width(),
                     layout.plotArea.bottom() - header.top() + 1);
    const int headerHeight = header.height();

    // The swatch: a disc in the colour of the light, ringed so that white shows on white.
    const QRectF& disc = layout.swatch;
    const double d = disc.width();
    painter.setPen(QPen(pal.color(QPalette::Mid).darker(compact ? 100 : 110), 1.5));
    // The disc is filled only when there is a colour to show. With no reading, a reading without
    // colour (cct 0) or a display that does not answer, just the ring is left.
    if (display.now && display.now->cct > 0 && display.answering) {
        QRadialGradient glow(disc.center(), d / 2.0);
        const QColor c = lightColour(display.now->cct);
        glow.setColorAt(0.0, c.lighter(108));
        glow.setColorAt(1.0, c);
        painter.setBrush(glow);
    } else {
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawEllipse(disc);

    const int textLeft = int(disc.right()) + (compact ? 10 : 14);
    const QFont base = font();
    QString value;
    QString note;
    // Checked before the reading: a display that stopped answering may still carry its last one,
    // which must not pass for the light now.
    if (!display.answering) {
        value = m_texts[NotAnswering];
    } else if (!display.now) {
        value = QStringLiteral("–");
    } else {
        value = luxText(display.now->lux) + QLatin1Char(' ') + m_texts[LuxAxis];
        if (display.now->cct > 0) {
            // Which bound was passed decides the sign: at or below the first illuminant the true
            // value may be lower still (≤), otherwise it is above the upper end (≥). It matters
            // only when outsideRange is set.
            const bool low = display.now->cct <= tintora::IlluminantKelvin[0];
            QString kelvin = QString::number(std::lround(display.now->cct)) + QStringLiteral(" K");
            if (display.now->outsideRange)
                kelvin.prepend(low ? QStringLiteral("≤ ") : QStringLiteral("≥ "));
            value += QStringLiteral("   ") + kelvin;
            note = kelvinWords(display.now->cct);
            if (display.now->outsideRange)
                note += QStringLiteral(", ") + m_texts[OutsideRange];
        }
    }
    // First line: what this is (and why the temperature is only a bound), then the value.
    const QRect captionRect(textLeft, header.top() + 2, area.right() - textLeft, 16);
    if (!compact) {
        painter.setFont(sized(base, 8.5));
        painter.setPen(accent);
        painter.drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter, m_texts[NowCaption]);
        if (!note.isEmpty()) {
            // Measured in the painter's current font, the one the caption was just drawn in, so
            // that the note starts right behind it.
            const int w = QFontMetrics(painter.font()).horizontalAdvance(m_texts[NowCaption]);
            painter.setPen(dim);
            painter.drawText(captionRect.adjusted(w, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                             QStringLiteral("  ·  ") + note);
        }
    }
    const QRect valueRect(textLeft, compact ? header.top() : header.top() + 18,
                          area.right() - textLeft, compact ? headerHeight : 30);
    painter.setFont(sized(base, compact ? 12 : 17, true));
    painter.setPen(text);
    painter.drawText(valueRect, Qt::AlignLeft | Qt::AlignVCenter, value);

    // The display, on the right, and below it what the plot's lines and marks are.
    painter.setFont(sized(base, 8.5));
    painter.setPen(dim);
    QString who = display.name;
    if (!display.serial.isEmpty())
        who += QStringLiteral("  ·  ") + display.serial;
    painter.drawText(QRect(area.left() + area.width() / 2, header.top() + 2, area.width() / 2, 16),
                     Qt::AlignRight | Qt::AlignVCenter, who);
    // The entry for the combined light appears only for a display that has such samples, as the
    // plot draws no dashed line without them.
    paintLegend(painter, layout.legend, !display.combined.empty());

    paintPlot(painter, layout, display, nowMinute, compact);
}

namespace {

// Where minutes, lux and kelvin fall on the plot of the minutes shown.
struct PlotScale
{
    // Pixels of the widget; x() and the two y functions spread their values over this rectangle.
    QRect plot;
    // Divides in x(), so it must not be 0.
    int shown = 0;          // minutes
    std::int64_t start = 0; // the first minute shown

    // Takes fractions, so the middle of a minute can be asked for. With start 1000, 60 minutes
    // shown, left edge 50 and width 600, minute 1030 lands at 50 + 30 / 60 * 600 = 350. Minutes
    // outside the range give places outside the plot; the callers skip or clip them.
    double x(double minute) const
    {
        return plot.left() + (minute - double(start)) / shown * plot.width();
    }
    // Counted up from the bottom because widget rows grow downwards. Both vertical axes use the
    // whole height, so a point means lux or kelvin depending on which of the two functions placed
    // it.
    double yLux(double lux) const
    {
        return plot.bottom() - TLightView::luxPosition(lux) * plot.height();
    }
    double yKelvin(double k) const
    {
        return plot.bottom() - TLightView::kelvinPosition(k) * plot.height();
    }
};

// The room around the plot for its labels, and what they say.
struct PlotLabels
{
    QRect area;     // the plot with its labels
    int left = 0;   // the lux labels' room, left of the plot
    int right = 0;  // the colour temperatures', right of it
    int bottom = 0; // the clock's, below it
    QFont small;
    QString luxTitle, kelvinTitle;
};

// The grid: lux decades across (labelled on the left), colour temperatures on the right, the
// axes' titles along them, and the ticks of the local clock down.
void paintGrid(QPainter& painter, const PlotScale& scale, const PlotLabels& labels,
               const PlotColours& colours, const QColor& text, std::int64_t nowMinute,
               bool compact)
{
    const QRect& plot = scale.plot;
    const QRect& area = labels.area;
    const int left = labels.left;
    const int right = labels.right;
    const int bottom = labels.bottom;
    const int shown = scale.shown;
    const std::int64_t start = scale.start;
    const QFont& small = labels.small;
    const QColor& luxColour = colours.lux;
    const QColor& dim = colours.dim;
    const bool dark = colours.dark;
    painter.setFont(small);
    QColor grid = text;
    grid.setAlphaF(0.12f);
    for (int decade = 0; decade <= int(LuxDecades); ++decade) {
        // The powers of ten are evenly spaced on the logarithmic axis: 1, 10, 100, 1000 and 10 000
        // lux lie at 0, 1/4, 1/2, 3/4 and the full height.
        const double y = scale.yLux(std::pow(10.0, decade));
        painter.setPen(QPen(grid, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(luxColour);
        // A low, compact plot keeps the labels of 1, 100 and 10k, with all five lines, so that the
        // texts do not run into each other.
        if (!compact || decade % 2 == 0)
            painter.drawText(QRectF(area.left(), y - 8, left - 6, 16),
                             Qt::AlignRight | Qt::AlignVCenter, decadeText(decade));
    }
    {
        // The axes' titles, turned along them: the light's on the left, the colour's on the
        // right.
        const int h = QFontMetrics(small).height();
        painter.save();
        painter.setPen(luxColour);
        // After the turn by -90 degrees the painter's x axis runs up the plot, which is why the
        // text's rectangle is as wide as the plot is high. save() and restore() keep the turn from
        // the drawing that follows.
        painter.translate(area.left(), plot.bottom());
        painter.rotate(-90);
        painter.drawText(QRectF(0, 0, plot.height(), h), Qt::AlignCenter, labels.luxTitle);
        painter.restore();
        painter.save();
        painter.setPen(dim);
        // Turned the other way, the text's height extends to the left of the origin, so starting
        // at the right edge of the area keeps the title inside it.
        painter.translate(area.right() + 1, plot.top());
        painter.rotate(90);
        painter.drawText(QRectF(0, 0, plot.height(), h), Qt::AlignCenter, labels.kelvinTitle);
        painter.restore();
    }
    // Compact plots label 3000, 5000 and 7000 K, others each full thousand. The lower end of the
    // axis, 2500 K, has no label.
    for (int k = 3000; k <= 7000; k += compact ? 2000 : 1000) {
        const double y = scale.yKelvin(k);
        painter.setPen(QPen(grid, 1));
        painter.drawLine(QPointF(plot.right() - 3, y), QPointF(plot.right(), y));
        // On a dark background each label has the colour of its light; on a light one those pale
        // colours would be hard to read, so they are dimmed text instead.
        painter.setPen(dark ? lightColour(k) : dim);
        painter.drawText(QRectF(plot.right() + 6, y - 8, right - 6, 16),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         QString::number(k) + QStringLiteral(" K"));
    }
    // Ticks of the local clock: every 10 minutes of an hour, every hour of 6, every third of a
    // day, every day of a week.
    const int tickMinutes = shown <= 60 ? 10 : shown <= 6 * 60 ? 60 : shown <= 24 * 60 ? 180 : 1440;
    const bool days = tickMinutes >= 1440;
    // The ticks fall on round local times, not on round distances from the start, so the start is
    // converted before it is rounded.
    const QDateTime startTime = QDateTime::fromMSecsSinceEpoch(start * 60000).toLocalTime();
    const int startOfDay = startTime.time().hour() * 60 + startTime.time().minute();
    // Rounds down to a whole tick: a start at 14:37 with 10-minute ticks is 877 minutes into the
    // day, 877 / 10 * 10 = 870, so 14:30. For days it is midnight of the first day.
    QDateTime tick(startTime.date(),
                   QTime(0, 0).addSecs(days ? 0 : startOfDay / tickMinutes * tickMinutes * 60));
    for (; tick.toMSecsSinceEpoch() <= nowMinute * 60000; tick = tick.addSecs(tickMinutes * 60)) {
        const double x = scale.x(double(tick.toMSecsSinceEpoch()) / 60000);
        // The first tick was rounded down and may lie before the start of the plot.
        if (x < plot.left() || x > plot.right())
            continue;
        painter.setPen(QPen(grid, 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(dim);
        painter.drawText(QRectF(x - 30, plot.bottom() + 2, 60, bottom),
                         Qt::AlignHCenter | Qt::AlignTop,
                         days ? QLocale().toString(tick.date(), QStringLiteral("ddd d"))
                              : tick.toString(QStringLiteral("HH:mm")));
    }
}

// Samples read close together, gathered in spans of about two pixels: finer steps than the
// screen can show would only draw the sensor's noise.
struct Span
{
    // The end is exclusive: a single sample of minute 100 covers 100 to 101, so it still has a
    // width to draw.
    double from = 0, to = 0;         // minutes
    // While runsOf() is filling a span, mean and cct hold sums; they become averages only when the
    // span is closed.
    double lo = 0, mean = 0, hi = 0; // lux
    double cct = 0;                  // kelvin, 0 where no reading had a colour
};
using Run = std::vector<Span>;

// The runs of samples read close together since start (a longer gap begins a new one), each
// a list of spans of perSpan minutes.
std::vector<Run> runsOf(const std::vector<LightSample>& samples, std::int64_t start,
                        std::int64_t perSpan)
{
    // Each run in the result has at least one span: a run is begun only for a sample that is then
    // counted, and the closing call stores it. paintLux() relies on that when it takes front() and
    // back().
    std::vector<Run> runs;
    Span span;
    int count = 0;
    int withColour = 0;
    std::int64_t bucket = -1;
    std::int64_t last = 0;
    // Finishes the span being filled and adds it to the newest run. With nothing counted it does
    // nothing, which lets it be called before the first run exists and once more at the end.
    const auto close = [&] {
        if (count == 0)
            return;
        span.mean /= count;
        // Averaged over the samples that had a colour, not over all: of 3000, 0 and 4000 K the
        // result is 7000 / 2 = 3500 K.
        span.cct = withColour > 0 ? span.cct / withColour : 0;
        runs.back().push_back(span);
        count = withColour = 0;
    };
    for (const LightSample& s : samples) {
        // A minute that has writes but no reading carries no lux and must not pull the curve to
        // zero.
        if (s.readings == 0 || s.minute < start)
            continue;
        // Minutes 10 and 15 are still joined; 10 and 16 are not.
        const bool newRun = runs.empty() || s.minute - last > MaxJoinedGapMinutes;
        // Counted from the start of the plot: with start 1000 and perSpan 4, minute 1009 falls in
        // bucket 9 / 4 = 2. perSpan must be at least 1, which stepMinutes() provides.
        const std::int64_t b = (s.minute - start) / perSpan;
        if (newRun || b != bucket) {
            // Must come before the new run is added, since it stores the finished span in the last
            // run and would otherwise put it on the wrong side of the gap.
            close();
            if (newRun)
                runs.emplace_back();
            // lo starts at this sample's own value; from 0 the minimum below could never rise. The
            // lux fields of a sample are tenths, so 125 means 12.5 lux.
            span = Span{double(s.minute), 0, s.luxMin / 10.0, 0, s.luxMax / 10.0, 0};
            bucket = b;
        }
        span.to = double(s.minute + 1);
        span.lo = std::min(span.lo, s.luxMin / 10.0);
        span.hi = std::max(span.hi, s.luxMax / 10.0);
        // Each minute weighs the same, however many readings it was made from.
        span.mean += s.luxMean / 10.0;
        ++count;
        if (s.cct > 0) {
            span.cct += s.cct;
            ++withColour;
        }
        last = s.minute;
    }
    // No later sample follows to close the last span.
    close();
    return runs;
}

// Each run's lux as one band (lowest to highest) and one line (the mean).
void paintLux(QPainter& painter, const PlotScale& scale, const std::vector<Run>& runs,
              const PlotColours& colours, bool compact)
{
    const QColor& luxColour = colours.lux;
    const QColor& band = colours.band;
    for (const auto& run : runs) {
        // Through the middle of each span; a run's ends reach to its first and last minute.
        const auto midOf = [&](const Span& s) { return scale.x(0.5 * (s.from + s.to)); };
        // One closed outline: along the highest values from left to right, down at the end of the
        // run, back along the lowest. Filled as one shape, the see-through band has no darker
        // seams between spans.
        QPainterPath range;
        range.moveTo(scale.x(run.front().from), scale.yLux(run.front().hi));
        for (const Span& s : run)
            range.lineTo(midOf(s), scale.yLux(s.hi));
        range.lineTo(scale.x(run.back().to), scale.yLux(run.back().hi));
        range.lineTo(scale.x(run.back().to), scale.yLux(run.back().lo));
        for (auto it = run.rbegin(); it != run.rend(); ++it)
            range.lineTo(midOf(*it), scale.yLux(it->lo));
        range.lineTo(scale.x(run.front().from), scale.yLux(run.front().lo));
        range.closeSubpath();
        painter.setPen(Qt::NoPen);
        painter.setBrush(band);
        painter.drawPath(range);

        // Starts and ends level at the run's outer minutes, so even a run of a single span gives a
        // short line instead of a lone point.
        QPainterPath mean;
        mean.moveTo(scale.x(run.front().from), scale.yLux(run.front().mean));
        for (const Span& s : run)
            mean.lineTo(midOf(s), scale.yLux(s.mean));
        mean.lineTo(scale.x(run.back().to), scale.yLux(run.back().mean));
        painter.setBrush(Qt::NoBrush);
        painter.setPen(
            QPen(luxColour, compact ? 1.6 : 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(mean);
    }
}

// Linked: the combined light that drives every monitor, dashed over this one's own.
void paintCombined(QPainter& painter, const PlotScale& scale,
                   const std::vector<LightSample>& combined, std::int64_t perSpan,
                   const QColor& colour, bool compact)
{
    // Displays without combined samples get no dashed line.
    if (combined.empty())
        return;
    QPainterPath path;
    bool open = false;
    std::int64_t last = 0, bucket = -1;
    double sum = 0;
    int count = 0;
    double spanFrom = 0;
    const auto flush = [&] {
        if (count == 0)
            return;
        // The point stands in the middle of the bucket, whichever of its minutes had samples: with
        // start 1000 and perSpan 4, minute 1009 belongs to the bucket from 1008, drawn at 1010.
        const QPointF p(scale.x(spanFrom + 0.5 * double(perSpan)), scale.yLux(sum / count));
        if (open)
            path.lineTo(p);
        else
            path.moveTo(p);
        open = true;
        sum = 0;
        count = 0;
    };
    for (const LightSample& c : combined) {
        if (c.minute < scale.start || c.readings == 0)
            continue;
        if (open && c.minute - last > MaxJoinedGapMinutes) {
            flush();
            open = false;
        }
        const std::int64_t b = (c.minute - scale.start) / perSpan;
        if (b != bucket) {
            flush();
            bucket = b;
            spanFrom = double(scale.start + b * perSpan);
        }
        sum += c.luxMean / 10.0;
        ++count;
        last = c.minute;
    }
    // Adds the last bucket, which no later sample completes.
    flush();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colour, compact ? 1.2 : 1.6, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(path);
}

// Colour temperature: a line in the colour of the light itself, edged so that it shows on any
// background.
void paintColourTemperature(QPainter& painter, const PlotScale& scale,
                            const std::vector<Run>& runs, bool dark)
{
    const QColor edge = dark ? QColor(0, 0, 0, 110) : QColor(0, 0, 0, 150);
    for (const auto& run : runs) {
        const auto pointOf = [&](const Span& s) {
            return QPointF(scale.x(0.5 * (s.from + s.to)), scale.yKelvin(s.cct));
        };
        // The edge as one path, so that its joints do not darken where segments overlap.
        QPainterPath edgePath;
        bool open = false;
        for (const Span& s : run) {
            // A span without colour interrupts the line; the next one with a colour starts afresh,
            // so no temperature is suggested for the time between.
            if (s.cct == 0)
                open = false;
            else if (open)
                edgePath.lineTo(pointOf(s));
            else {
                edgePath.moveTo(pointOf(s));
                open = true;
            }
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(edge, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(edgePath);
        // Points into the run, which stays unchanged while it is drawn.
        const Span* previous = nullptr;
        for (const Span& s : run) {
            if (s.cct == 0) {
                previous = nullptr;
                continue;
            }
            // Each piece has the colour of the span it ends at, so the line is drawn piece by
            // piece while its edge is a single path. The first span after a break is drawn as a
            // dot.
            painter.setPen(QPen(lightColour(s.cct), 2.0, Qt::SolidLine, Qt::RoundCap));
            if (previous)
                painter.drawLine(pointOf(*previous), pointOf(s));
            else
                painter.drawPoint(pointOf(s));
            previous = &s;
        }
    }
}

// A mark above the plot at each matrix written, pointing down at its minute.
void paintWriteMarks(QPainter& painter, const PlotScale& scale, const QRect& strip,
                     const std::vector<LightSample>& samples, const QColor& colour)
{
    const std::int64_t start = scale.start;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // Slightly wider than high: a strip 9 pixels high gives 4.95 to each side of the point.
    const double half = strip.height() * 0.55;
    for (const LightSample& s : samples) {
        // Looks at all samples with writes, also those without a reading. Several writes in one
        // minute share one mark.
        if (s.writes == 0 || s.minute < start)
            continue;
        // The middle of the minute, as the sample does not say when within it the write happened.
        const double x = scale.x(double(s.minute) + 0.5);
        const QPointF marks[3] = {QPointF(x - half, strip.top()), QPointF(x + half, strip.top()),
                                  QPointF(x, strip.bottom() + 1)};
        painter.drawPolygon(marks, 3);
    }
}

} // namespace

// Draws from back to front: the background, the grid, the lux band and line, the combined light,
// then the colour temperature on top.
void TLightView::paintPlot(QPainter& painter, const Layout& layout, const LightViewDisplay& display,
                           std::int64_t nowMinute, bool compact)
{
    const QRect& plot = layout.plot;
    // Too small for the labels to be readable: the plot is left out and just the header remains.
    if (plot.height() < 20 || plot.width() < 60)
        return;
    const QPalette& pal = palette();
    const PlotColours colours = plotColours(pal);
    // The range ends at the present minute, so the plot moves along with the clock from one paint
    // to the next.
    const PlotScale scale{plot, m_rangeMinutes, nowMinute - m_rangeMinutes};

    painter.setPen(Qt::NoPen);
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawRoundedRect(QRectF(plot).adjusted(-0.5, -0.5, 0.5, 0.5), 3, 3);

    const PlotLabels labels{layout.plotArea,      layout.labelsLeft,  layout.labelsRight,
                            layout.labelsBottom,  sized(font(), 7.5), m_texts[LuxTitle],
                            m_texts[KelvinTitle]};
    paintGrid(painter, scale, labels, colours, pal.color(QPalette::WindowText), nowMinute,
              compact);

    // The step is the one the read-out uses, so the cursor covers about as much time as one drawn
    // span.
    const std::vector<Run> runs = runsOf(display.samples, scale.start, stepMinutes(layout));
    painter.save();
    // Cuts what reaches past the sides, such as the span of the present minute, which ends at now
    // + 1. The 2 pixels above and below leave room for the width of a line lying on an edge.
    painter.setClipRect(plot.adjusted(0, -2, 0, 2));
    paintLux(painter, scale, runs, colours, compact);
    paintCombined(painter, scale, display.combined, stepMinutes(layout), colours.dim, compact);
    paintColourTemperature(painter, scale, runs, colours.dark);
    painter.restore();

    // After the clip is lifted, since the marks stand in the strip above the plot.
    paintWriteMarks(painter, scale, layout.marks, display.samples, colours.write);

    // Goes by readings alone: write marks can be there while the text still says that nothing was
    // read.
    if (runs.empty()) {
        painter.setFont(sized(font(), 9));
        painter.setPen(colours.dim);
        painter.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, m_texts[NoReading]);
    }
}

void TLightView::paintLegend(QPainter& painter, const QRect& rect, bool combined)
{
    const PlotColours colours = plotColours(palette());
    const QFont small = sized(font(), 7.5);
    const QFontMetrics metrics(small);
    painter.setFont(small);
    const int y = rect.top() + (rect.height() - metrics.height()) / 2;
    // The right end of what is still free; each item moves it to the left.
    int x = rect.right();
    // Right to left: each label, then its key before it.
    const auto item = [&](const QString& label, auto drawKey) {
        x -= metrics.horizontalAdvance(label);
        painter.setPen(colours.dim);
        painter.drawText(QPoint(x, y + metrics.ascent()), label);
        if (drawKey) {
            // 14 pixels for the key and 4 between it and its label. The 12 taken off below are the
            // gap to the next item.
            x -= 18;
            (*drawKey)(QRectF(x, y, 14, metrics.height()));
        }
        x -= 12;
    };
    const auto writesKey = [&](const QRectF& key) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.write);
        const QPointF pts[3] = {QPointF(key.center().x() - 4, key.center().y() - 3),
                                QPointF(key.center().x() + 4, key.center().y() - 3),
                                QPointF(key.center().x(), key.center().y() + 4)};
        painter.drawPolygon(pts, 3);
    };
    const auto kelvinKey = [&](const QRectF& key) {
        QLinearGradient g(key.left(), 0, key.right(), 0);
        g.setColorAt(0, lightColour(2856));
        g.setColorAt(1, lightColour(6504));
        painter.setPen(QPen(QBrush(g), 2.5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(key.left(), key.center().y()),
                         QPointF(key.right(), key.center().y()));
    };
    const auto luxKey = [&](const QRectF& key) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.band);
        painter.drawRect(key.adjusted(0, 2, 0, -2));
        painter.setPen(QPen(colours.lux, 2));
        painter.drawLine(QPointF(key.left(), key.center().y()),
                         QPointF(key.right(), key.center().y()));
    };
    const auto combinedKey = [&](const QRectF& key) {
        painter.setPen(QPen(colours.dim, 1.6, Qt::DashLine));
        painter.drawLine(QPointF(key.left(), key.center().y()),
                         QPointF(key.right(), key.center().y()));
    };
    // Drawn from the right, so the order on screen is the reverse of these calls: the range first,
    // then lux, colour temperature, the combined light and the writes.
    item(m_texts[WritesLegend], &writesKey);
    if (combined)
        item(m_texts[CombinedLegend], &combinedKey);
    item(m_texts[KelvinAxis], &kelvinKey);
    item(m_texts[LuxAxis], &luxKey);
    // The range has no key. The null pointer is cast to a lambda's pointer type because item()
    // also compiles its call through drawKey, which a bare nullptr would not allow.
    item(rangeCaption(m_rangeMinutes) + QLatin1Char(':'), static_cast<decltype(&luxKey)>(nullptr));
}

// The picture in words, one line for each display: the light now or why there is none, then the
// last write. It gives current values and not the curve, so it does not depend on the range shown.
QString TLightView::description() const
{
    std::vector<LightViewDisplay> displays;
    if (m_source)
        displays = m_source();
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_clock() * 60000).toLocalTime().date();
    QStringList parts;
    for (const LightViewDisplay& display : displays) {
        QString who = display.name;
        if (!display.serial.isEmpty())
            who += QStringLiteral(", ") + display.serial;
        QString line;
        if (display.answering && display.now) {
            QString now = luxText(display.now->lux) + QLatin1Char(' ') + m_texts[LuxAxis];
            if (display.now->cct > 0) {
                now += QStringLiteral(", ") + QString::number(std::lround(display.now->cct)) +
                       QStringLiteral(" K");
                if (display.now->outsideRange)
                    now += QStringLiteral(" (") + m_texts[OutsideRange] + QLatin1Char(')');
            }
            // Both values go in with one call, so a percent sign followed by a digit in a
            // monitor's name is not taken for a place to fill.
            line = m_texts[DescribeNow].arg(who, now);
        } else {
            line = who + QStringLiteral(": ") +
                   sentence(display.answering ? m_texts[NoReading] : m_texts[NotAnswering]);
        }

        // The last write: as the monitor keeper reports it, else the last mark of the plot.
        QDateTime written = display.lastWrite;
        if (!written.isValid()) {
            // Searched from the newest end. A time found here is exact only to the minute, which
            // the format below does not go beyond.
            for (auto it = display.samples.rbegin(); it != display.samples.rend(); ++it) {
                if (it->writes > 0) {
                    written = QDateTime::fromMSecsSinceEpoch(it->minute * 60000);
                    break;
                }
            }
        }
        if (written.isValid()) {
            const QDateTime local = written.toLocalTime();
            // Compared as local dates, so a write at 23:50 yesterday is given with its date even
            // if it is just minutes old.
            const QString when = local.date() == today
                                     ? local.toString(QStringLiteral("HH:mm"))
                                     : local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            line += QLatin1Char(' ') + m_texts[DescribeLastWrite].arg(when);
        } else {
            line += QLatin1Char(' ') + m_texts[DescribeNoWrite];
        }
        parts << line;
    }
    if (parts.isEmpty())
        return m_texts[NoReading];
    return parts.join(QLatin1Char('\n'));
}

void TLightView::refreshDescription()
{
    if (accessibleName() != m_texts[ImageName])
        setAccessibleName(m_texts[ImageName]);
    // Nobody can be reading a hidden page, so the work is put off; showEvent() makes up for it
    // through the flag.
    if (!isVisible()) {
        m_descriptionStale = true;
        return;
    }
    m_descriptionStale = false;
    // Every change is announced to an assistive technology: only a real change is set.
    const QString text = description();
    if (text != accessibleDescription())
        setAccessibleDescription(text);
}

void TLightView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    fitRange();
    // The widget already counts as visible inside its show event, so refreshDescription() does not
    // put the work off a second time.
    if (m_descriptionStale)
        refreshDescription();
}

void TLightView::paintFocusMark(QPainter& painter)
{
    if (!hasFocus())
        return;
    // Sharp edges for a straight frame. It is not set back, as the mark is the last thing painted.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (qApp->styleSheet().isEmpty()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // Moved in by 1 because a 2-pixel pen is centred on the line and would otherwise lose its
        // outer half at the widget's edge.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        return;
    }
    // The window style draws the mark (its TLightView:focus rule), as it does other controls'.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// Minutes to about two pixels of the plot, at least 1. For a plot 600 pixels wide a day gives 1440
// / 300 = 4.8, so 5; an hour gives 0.2, which rounds to 0 and is raised to 1. The inner limit
// keeps a plot with no width from dividing by zero.
int TLightView::stepMinutes(const Layout& layout) const
{
    return int(std::max<long>(1, std::lround(m_rangeMinutes /
                                             std::max(layout.plot.width() / 2.0, 1.0))));
}

namespace {

// What the samples and writes of [from, to) say, for the read-out.
struct Reading
{
    // Sum of the readings behind the samples; 0 tells the read-out that there is no light to
    // report.
    int readings = 0;
    double lo = 0, mean = 0, hi = 0; // lux
    double cct = 0;                  // 0 when no reading had a colour
    std::vector<tintora::core::LightWrite> writes;
};

// Collects the time from (included) to to (excluded), both in minutes, so neighbouring steps do
// not count the same sample twice.
Reading readingOf(const LightViewDisplay& display, std::int64_t from, std::int64_t to)
{
    Reading r;
    int counted = 0, withColour = 0;
    for (const LightSample& s : display.samples) {
        if (s.minute < from || s.minute >= to || s.readings == 0)
            continue;
        // The first sample sets the minimum, since the 0 that lo starts with would win against
        // each real value.
        r.lo = counted == 0 ? s.luxMin / 10.0 : std::min(r.lo, s.luxMin / 10.0);
        r.hi = std::max(r.hi, s.luxMax / 10.0);
        r.mean += s.luxMean / 10.0;
        r.readings += s.readings;
        ++counted;
        if (s.cct > 0) {
            r.cct += s.cct;
            ++withColour;
        }
    }
    if (counted > 0)
        r.mean /= counted;
    if (withColour > 0)
        r.cct /= withColour;
    // Writes are timed in seconds: for minutes 100 to 105 those of seconds 6000 to 6299 are taken.
    // They are kept also when that time has no reading.
    for (const tintora::core::LightWrite& w : display.writes)
        if (w.second >= from * 60 && w.second < to * 60)
            r.writes.push_back(w);
    return r;
}

} // namespace

// The text for the step under the cursor, used both for the box in the plot and as the accessible
// description after a key press. It is empty without a cursor, without a source or when the
// cursor's display is no longer there.
QString TLightView::readout() const
{
    if (!m_cursor || !m_source)
        return {};
    const std::vector<LightViewDisplay> displays = m_source();
    if (m_cursorDisplay < 0 || m_cursorDisplay >= int(displays.size()))
        return {};
    const LightViewDisplay& display = displays[std::size_t(m_cursorDisplay)];
    const int step = stepMinutes(layoutOf(m_cursorDisplay, int(displays.size())));
    // The cursor holds the first minute of its step.
    const std::int64_t from = *m_cursor;
    const std::int64_t to = from + step;
    const Reading r = readingOf(display, from, to);

    const bool week = m_rangeMinutes > 24 * 60;
    const auto timeText = [&](std::int64_t minute) {
        const QDateTime t = QDateTime::fromMSecsSinceEpoch(minute * 60000).toLocalTime();
        return week ? QLocale().toString(t, QStringLiteral("ddd d HH:mm"))
                    : t.toString(QStringLiteral("HH:mm"));
    };
    QStringList lines;
    // A step longer than a minute is given as a span up to the start of the next one, such as
    // 14:30–14:35; a step of one minute as a single time.
    lines << (step > 1 ? timeText(from) + QStringLiteral("–") +
                             QDateTime::fromMSecsSinceEpoch(to * 60000)
                                 .toLocalTime()
                                 .toString(QStringLiteral("HH:mm"))
                       : timeText(from));
    if (r.readings > 0) {
        lines << m_texts[ReadoutLight].arg(luxText(r.mean), luxText(r.lo), luxText(r.hi));
        if (r.cct > 0)
            lines << QStringLiteral("%1 K, %2").arg(std::lround(r.cct)).arg(kelvinWords(r.cct));
    } else {
        lines << m_texts[ReadoutNoReading];
    }
    // The writes of that time, each with its reason; a burst is cut short.
    constexpr std::size_t MaxWritesShown = 4;
    // With 7 writes the first 4 are listed and the line "+3" stands for the others, so the box
    // stays small.
    for (std::size_t i = 0; i < r.writes.size() && i < MaxWritesShown; ++i) {
        const QDateTime t =
            QDateTime::fromMSecsSinceEpoch(r.writes[i].second * 1000).toLocalTime();
        lines << m_texts[ReadoutWrite].arg(t.toString(QStringLiteral("HH:mm:ss")),
                                           r.writes[i].reason.detail());
    }
    if (r.writes.size() > MaxWritesShown)
        lines << QStringLiteral("+%1").arg(r.writes.size() - MaxWritesShown);
    return lines.join(QLatin1Char('\n'));
}

// Needs a cursor to be set, which paintEvent() checks before the call.
void TLightView::paintReadout(QPainter& painter, const Layout& layout, const LightViewDisplay&)
{
    const QRect& plot = layout.plot;
    const std::int64_t start = m_clock() - m_rangeMinutes;
    // The middle of the cursor's step. With 60 minutes shown, step 1 and the cursor 30 minutes
    // after the start, it lies at 30.5 / 60 of the width.
    const double x = plot.left() + (double(*m_cursor - start) + 0.5 * stepMinutes(layout)) /
                                       m_rangeMinutes * plot.width();
    // The cursor keeps its minute while the clock moves on, so in time it can slide out of the
    // plot on the left; then nothing is drawn.
    if (x < plot.left() || x > plot.right() + 1)
        return;
    const QPalette& pal = palette();
    QColor line = pal.color(QPalette::WindowText);
    line.setAlphaF(0.7f);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(line, 1, Qt::DashLine));
    painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));

    const QString text = readout();
    const QFont small = sized(font(), 7.5);
    painter.setFont(small);
    const QFontMetrics metrics(small);
    const QRect bounds =
        metrics.boundingRect(QRect(0, 0, plot.width() - 8, plot.height()), Qt::AlignLeft, text);
    // The 12 and 8 extra pixels are the margins of 6 and 4 on both sides that the text is drawn
    // with below.
    QRect box(0, plot.top() + 4, bounds.width() + 12, bounds.height() + 8);
    // Beside the line, on the side with room.
    box.moveLeft(x + 6 + box.width() <= plot.right() ? int(x) + 6 : int(x) - 6 - box.width());
    // In a narrow plot the box may fit on neither side; it then starts at the plot's left edge and
    // may cover the line.
    box.moveLeft(std::max(box.left(), plot.left()));
    QColor face = pal.color(QPalette::ToolTipBase);
    painter.setPen(QPen(pal.color(QPalette::Mid), 1));
    painter.setBrush(face);
    painter.drawRect(box);
    painter.setPen(pal.color(QPalette::ToolTipText));
    painter.drawText(box.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, text);
    painter.restore();
}

void TLightView::moveCursor(std::optional<std::int64_t> minute, int display)
{
    // The pointer sends many moves within one step; comparing first spares a repaint for each of
    // them.
    if (minute == m_cursor && display == m_cursorDisplay)
        return;
    m_cursor = minute;
    m_cursorDisplay = display;
    update();
}

void TLightView::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    // At least one, like the empty frame that paintEvent() draws when there are no displays.
    const int count = std::max(1, int(m_source ? m_source().size() : 1));
    for (int i = 0; i < count; ++i) {
        const Layout l = layoutOf(i, count);
        if (!l.plot.contains(event->position().toPoint()))
            continue;
        const int step = stepMinutes(l);
        const std::int64_t start = m_clock() - m_rangeMinutes;
        const double at = (event->position().x() - l.plot.left()) / l.plot.width() * m_rangeMinutes;
        // Rounded down to a whole step: with a day on 600 pixels and step 5, a pointer 101 pixels
        // in is at minute 242.4, so the step from 240 is taken.
        const std::int64_t offset = std::int64_t(std::floor(at / step)) * step;
        // The upper limit keeps the whole step inside the range, also at the plot's last pixel.
        moveCursor(start + std::clamp<std::int64_t>(offset, 0, m_rangeMinutes - step), i);
        return;
    }
    // Over the header, the labels or a gap there is no time to read, so the cursor goes away.
    moveCursor(std::nullopt, 0);
}

void TLightView::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    // With the focus here the cursor may be in use from the keyboard, so a pointer that merely
    // leaves does not remove it.
    if (!hasFocus())
        moveCursor(std::nullopt, 0);
}

void TLightView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Ends the reading by keyboard; the cursor comes back with the next arrow key or pointer move.
    moveCursor(std::nullopt, 0);
}

void TLightView::keyPressEvent(QKeyEvent* event)
{
    const int count = std::max(1, int(m_source ? m_source().size() : 1));
    const int step = stepMinutes(layoutOf(m_cursorDisplay, count));
    const std::int64_t start = m_clock() - m_rangeMinutes;
    // Start of the last whole step of the range: with a day and step 5 that is (288 - 1) * 5 =
    // 1435 minutes after the start.
    const std::int64_t last = start + (m_rangeMinutes / step - 1) * step;
    // The cursor starts at the newest time; Shift moves ten steps at once.
    const std::int64_t at = m_cursor.value_or(last + step);
    const int by = event->modifiers() & Qt::ShiftModifier ? 10 * step : step;
    switch (event->key()) {
    case Qt::Key_Left:
        // With no cursor yet, at is one step past the last, so a first press of Left arrives
        // exactly on the newest step. Older than the start of the plot it cannot go.
        moveCursor(std::max(start, at - by), m_cursorDisplay);
        break;
    case Qt::Key_Right:
        // Without a cursor Right shows the newest step, as Left does.
        moveCursor(std::min(last, m_cursor ? at + by : last), m_cursorDisplay);
        break;
    case Qt::Key_Home:
        moveCursor(start, m_cursorDisplay);
        break;
    case Qt::Key_End:
        moveCursor(last, m_cursorDisplay);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // With no cursor to move, or no other display to move it to, the key goes to the base
        // class, which ignores it so that the parent can use it.
        if (!m_cursor || count < 2) {
            QWidget::keyPressEvent(event);
            return;
        }
        // Keeps the minute and changes the display, so the same moment can be compared between
        // monitors. It stops at the first and the last one.
        moveCursor(m_cursor, std::clamp(m_cursorDisplay + (event->key() == Qt::Key_Down ? 1 : -1),
                                        0, count - 1));
        break;
    case Qt::Key_Escape:
        // The first Escape takes the cursor away; with none shown the key is passed on and keeps
        // its usual meaning for the window.
        if (!m_cursor) {
            QWidget::keyPressEvent(event);
            return;
        }
        moveCursor(std::nullopt, 0);
        break;
    default:
        QWidget::keyPressEvent(event);
        // Returns before the description is touched, as a key not handled here has changed
        // nothing.
        return;
    }
    // What the cursor reads goes to a screen reader as the picture's description.
    if (m_cursor)
        setAccessibleDescription(readout());
    else
        refreshDescription();
}
