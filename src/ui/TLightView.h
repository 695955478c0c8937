// The Light page's drawing: the room light now and over the last 24 hours, for each display.
#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "LightEstimate.h"
#include "LightHistory.h"

/// What the page shows of one corrected display.
struct LightViewDisplay
{
    QString name;   ///< EDID name
    QString serial; ///< EDID serial text
    bool answering = true;
    std::optional<tintora::LightEstimate> now;     ///< the last reading, empty before the first
    std::vector<tintora::core::LightSample> samples; ///< the range shown, oldest first
    std::vector<tintora::core::LightWrite> writes;   ///< the writes of that range, with reasons
    /// In linked mode with several displays: the combined light that drives them all (each
    /// minute the mean of the displays read then); empty otherwise.
    std::vector<tintora::core::LightSample> combined;
    QDateTime lastWrite; ///< when its colour matrix was last written; invalid when not known
};

/**
 * Paints, for each display, a header with the light now (lux, colour temperature and a swatch
 * of that light's colour) and a plot of the last 24 hours: lux on a logarithmic axis (the band
 * from minimum to maximum, the mean as a line), colour temperature as a line in the light's own
 * colour, and a mark at each matrix written. Colours come from the palette, so it follows the
 * window's style.
 */
class TLightView : public QWidget
{
    Q_OBJECT

public:
    /// Its texts, set by the language pass from `LightView.<key>` (keys in TextKeys).
    enum Text
    {
        NowCaption,
        PlotCaption,
        LuxAxis,
        KelvinAxis,
        WritesLegend,
        NoReading,
        NotAnswering,
        OutsideRange,
        // What a screen reader says of the page: the picture's name and its description.
        ImageName,
        DescribeNow,
        DescribeLastWrite,
        DescribeNoWrite,
        // The ranges (the 24 hours are PlotCaption), the axes' titles, the colour in words and
        // the read-out at the cursor.
        RangeHour,
        RangeSixHours,
        RangeWeek,
        LuxTitle,
        KelvinTitle,
        Warm,
        Neutral,
        Daylight,
        ReadoutLight,
        ReadoutNoReading,
        ReadoutWrite,
        CombinedLegend,
        TextCount
    };
    static const char* const TextKeys[TextCount];

    using Source = std::function<std::vector<LightViewDisplay>()>;
    using Clock = std::function<std::int64_t()>; ///< the current minute since 1970 (UTC)

    explicit TLightView(QWidget* parent = nullptr);

    /// The ranges to choose from, in minutes: 1 hour, 6 hours, 24 hours, 7 days.
    static constexpr int RangeCount = 4;
    static constexpr int RangeMinutes[RangeCount] = {60, 6 * 60, 24 * 60, 7 * 24 * 60};
    int rangeMinutes() const { return m_rangeMinutes; }
    /// The range chosen (one of RangeMinutes); from then on the page keeps it.
    void chooseRange(int minutes);
    /// The caption of a range, in the language applied last.
    QString rangeCaption(int minutes) const;
    /// Until a range is chosen, the page opens on what the data fills: the shortest range that
    /// holds the oldest sample shown, at most 24 hours.
    void fitRange();
    /// The colour temperature in plain words: warm, neutral or daylight.
    QString kelvinWords(double kelvin) const;

    /// The minute the read-out is at (the pointer, or the cursor the arrow keys move), and the
    /// display it is on; empty while there is none.
    std::optional<std::int64_t> cursorMinute() const { return m_cursor; }
    int cursorDisplay() const { return m_cursorDisplay; }
    /// The read-out in words: the time, the light (lowest, mean, highest), the colour
    /// temperature and each write of that time with its reason; empty without a cursor.
    QString readout() const;

    /// Asked for the displays at each paint, so a hidden page costs nothing.
    void setSource(Source source);
    void setClock(Clock clock);

    QString text(Text which) const { return m_texts[which]; }
    void setText(Text which, const QString& text);

    /// Where display `index` of `count` has its swatch and its plot (inside the axes), at the
    /// view's present size and font.
    QRectF swatchRect(int index, int count) const;
    QRect plotRect(int index, int count) const;

    /// The page in words, for screen readers: for each display its name, the light now and the
    /// last matrix written. The one source of the picture's accessible description.
    QString description() const;
    /// Brings the accessible description up to date; while the page is hidden, only once it is
    /// shown again, so that a program in the tray does no work for it.
    void refreshDescription();

    /// The colour of the view's secondary texts (legend, axes, display name) and of its
    /// captions, for a palette: both stay readable on the palette's Window and Base colours.
    static QColor dimColour(const QPalette& palette);
    static QColor accentColour(const QPalette& palette);

    /// The plot's lux axis: its height fraction (0 bottom, 1 top) for a lux value.
    static double luxPosition(double lux);
    /// The colour temperature axis: the same for kelvin.
    static double kelvinPosition(double kelvin);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

signals:
    /// The range shown changed (chosen, or fitted to the data).
    void rangeChanged(int minutes);

private:
    struct Layout
    {
        QRect header;
        QRectF swatch;
        QRect legend;   ///< right part of the header's lower half
        QRect marks;    ///< the strip above the plot with the marks of the writes
        QRect plotArea; ///< the plot with its axis labels
        QRect plot;     ///< the plot itself
        int labelsLeft = 0;
        int labelsRight = 0;
        int labelsBottom = 0;
    };
    Layout layoutOf(int index, int count) const;
    void paintDisplay(QPainter& painter, const Layout& layout, const LightViewDisplay& display,
                      std::int64_t nowMinute, bool compact);
    void paintPlot(QPainter& painter, const Layout& layout, const LightViewDisplay& display,
                   std::int64_t nowMinute, bool compact);
    void paintLegend(QPainter& painter, const QRect& rect, bool combined);
    void paintFocusMark(QPainter& painter);
    void paintReadout(QPainter& painter, const Layout& layout, const LightViewDisplay& display);
    void setRange(int minutes);
    // The minutes one step of the cursor covers (a pixel span of the plot).
    int stepMinutes(const Layout& layout) const;
    void moveCursor(std::optional<std::int64_t> minute, int display);

    Source m_source;
    Clock m_clock;
    QString m_texts[TextCount];
    bool m_descriptionStale = true;
    int m_rangeMinutes = 24 * 60;
    bool m_rangeChosen = false;
    std::optional<std::int64_t> m_cursor;
    int m_cursorDisplay = 0;
};
