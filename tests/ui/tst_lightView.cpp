// The Light page: its place among the panel's pages and its texts in every language, and what
// the view draws of a day: the swatch, lux on its log axis, the colour temperature, the marks of
// matrix writes, gaps, an empty view and several displays.
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTabBar>
#include <QtTest>

#include <cmath>

#include "LightEstimate.h"
#include "LightHistory.h"
#include "LightRecorder.h"
#include "PanelFixture.h"
#include "TLightView.h"
#include "TRadioGroup.h"
#include "TestClock.h"
#include "TestEnv.h"

using tintora::core::LightDay;
using tintora::core::LightHistory;
using tintora::core::LightSample;

namespace {

constexpr std::int64_t Now = 29433600; // a minute of 2025-12-16 (UTC)

int distance(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

QColor lightColour(double kelvin)
{
    double rgb[3];
    tintora::LightColour(kelvin, rgb);
    return QColor::fromRgbF(float(rgb[0]), float(rgb[1]), float(rgb[2]));
}

LightSample at(std::int64_t minute, int counts, int cct, int writes = 0)
{
    LightSample s;
    s.minute = minute;
    s.luxMin = std::uint16_t(counts * 9 / 10);
    s.luxMean = std::uint16_t(counts);
    s.luxMax = std::uint16_t(std::min(counts * 11 / 10, 65535));
    s.cct = std::uint16_t(cct);
    s.writes = std::uint8_t(writes);
    s.readings = 100;
    return s;
}

// A simulated day: 100 lux of illuminant A until noon, 2000 lux of D65 after, nothing read for
// 100 minutes in the afternoon, a matrix written at two minutes.
LightViewDisplay simulatedDay(bool withWrites)
{
    LightViewDisplay d;
    d.name = "Varnell TLX27";
    d.serial = "SN00000001";
    const std::int32_t sensor[4] = {1000, 1000, 1000, 3500};
    d.now = tintora::EstimateLight(sensor);
    for (std::int64_t m = Now - 1440; m < Now; ++m) {
        if (m >= Now - 400 && m < Now - 300)
            continue;
        const bool morning = m < Now - 720;
        const int writes = withWrites && (m == Now - 1000 || m == Now - 200) ? 1 : 0;
        d.samples.push_back(at(m, morning ? 1000 : 20000, morning ? 2856 : 6504, writes));
    }
    return d;
}

QPalette styledPalette()
{
    // The colours the window style gives the panel.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
    p.setColor(QPalette::Base, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::Mid, QColor(0x44, 0x44, 0x44));
    p.setColor(QPalette::Highlight, QColor(0x7e, 0x64, 0x9e));
    return p;
}

} // namespace

class LightViewTest : public QObject
{
    Q_OBJECT

    static QImage render(TLightView& view)
    {
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static std::unique_ptr<TLightView> makeView(bool styled, std::vector<LightViewDisplay> displays)
    {
        auto view = std::make_unique<TLightView>();
        view->resize(687, 373);
        if (styled)
            view->setPalette(styledPalette());
        view->setClock([] { return Now; });
        view->setSource([displays] { return displays; });
        return view;
    }

    // The rows of column x (between top and bottom) whose colour is within tolerance of c.
    static QList<int> rowsOf(const QImage& image, int x, int top, int bottom, const QColor& c,
                             int tolerance)
    {
        QList<int> rows;
        for (int y = top; y <= bottom; ++y)
            if (distance(image.pixelColor(x, y), c) <= tolerance)
                rows << y;
        return rows;
    }

    static int xOf(const QRect& plot, std::int64_t minute)
    {
        return int(std::lround(plot.left() +
                               (double(minute - (Now - 1440)) + 0.5) / 1440.0 * plot.width()));
    }

private slots:
    void axes_data()
    {
        QTest::addColumn<double>("lux");
        QTest::addColumn<double>("luxAt");
        QTest::addColumn<double>("kelvin");
        QTest::addColumn<double>("kelvinAt");
        QTest::addRow("dark") << 0.0 << 0.0 << 0.0 << 0.0;
        QTest::addRow("1 lux, 2500 K") << 1.0 << 0.0 << 2500.0 << 0.0;
        QTest::addRow("10 lux") << 10.0 << 0.25 << 4750.0 << 0.5;
        QTest::addRow("350 lux, D65")
            << 350.0 << std::log10(350.0) / 4 << 6504.0 << (6504.0 - 2500) / 4500;
        QTest::addRow("10000 lux, 7000 K") << 10000.0 << 1.0 << 7000.0 << 1.0;
        QTest::addRow("beyond the axes") << 65535.0 << 1.0 << 25000.0 << 1.0;
    }
    void axes()
    {
        QFETCH(double, lux);
        QFETCH(double, luxAt);
        QFETCH(double, kelvin);
        QFETCH(double, kelvinAt);
        QCOMPARE(TLightView::luxPosition(lux), luxAt);
        QCOMPARE(TLightView::kelvinPosition(kelvin), kelvinAt);
    }

    void day_data()
    {
        QTest::addColumn<bool>("styled");
        QTest::addRow("plain") << false;
        QTest::addRow("window style") << true;
    }
    void day()
    {
        QFETCH(bool, styled);
        auto view = makeView(styled, {simulatedDay(true)});
        const QImage image = render(*view);
        const QRect plot = view->plotRect(0, 1);
        QVERIFY(view->rect().contains(plot));
        QVERIFY(plot.width() > 500 && plot.height() > 200);

        // The swatch is the colour of D65: the screen's white.
        const QColor swatch = image.pixelColor(view->swatchRect(0, 1).center().toPoint());
        QVERIFY2(swatch.red() > 235 && swatch.green() > 235 && swatch.blue() > 235,
                 qPrintable(swatch.name()));

        // Morning: the lux line at 100 lux, halfway up the log axis, and the colour temperature
        // line in the colour of illuminant A at 2856 K.
        const int morning = xOf(plot, Now - 1100);
        const int at100 = int(plot.bottom() - 0.5 * plot.height());
        const QColor luxLine =
            styled ? QColor(0xc2, 0xae, 0xe0) : view->palette().color(QPalette::Highlight);
        QList<int> rows = rowsOf(image, morning, plot.top() + 20, plot.bottom(), luxLine, 30);
        QVERIFY2(!rows.isEmpty() && std::abs(rows.first() - at100) <= 2 &&
                     std::abs(rows.last() - at100) <= 2,
                 qPrintable(QString("%1 rows, expected about %2").arg(rows.size()).arg(at100)));
        const int atA =
            int(std::lround(plot.bottom() - TLightView::kelvinPosition(2856) * plot.height()));
        rows = rowsOf(image, morning, plot.top() + 20, plot.bottom(), lightColour(2856), 40);
        QVERIFY(!rows.isEmpty());
        QVERIFY(std::abs(rows.first() - atA) <= 2);
        // Afternoon: 2000 lux.
        const int afternoon = xOf(plot, Now - 600);
        const int at2000 =
            int(std::lround(plot.bottom() - TLightView::luxPosition(2000) * plot.height()));
        rows = rowsOf(image, afternoon, plot.top() + 20, plot.bottom(), luxLine, 30);
        QVERIFY(!rows.isEmpty() && std::abs(rows.first() - at2000) <= 2);
        // In the gap nothing was read: no line, no band.
        const QColor face = view->palette().color(QPalette::Base);
        const int gap = xOf(plot, Now - 350);
        QCOMPARE(rowsOf(image, gap, plot.top() + 20, plot.bottom() - 2, luxLine, 30).size(), 0);
        int emptyColumns = 0; // a grid line may cross the gap
        for (int x = gap - 5; x <= gap + 5; ++x)
            emptyColumns += distance(image.pixelColor(x, at2000), face) <= 8;
        QVERIFY(emptyColumns >= 8);

        // The marks of the writes: just above the plot where they were, and nowhere else.
        auto plain = makeView(styled, {simulatedDay(false)});
        const QImage without = render(*plain);
        QList<int> changed;
        for (int x = 0; x < image.width(); ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != without.pixel(x, y)) {
                    QVERIFY2(y >= plot.top() - 12 && y < plot.top(),
                             qPrintable(QString::number(y)));
                    changed << x;
                    break;
                }
        QVERIFY(!changed.isEmpty());
        for (int x : changed)
            QVERIFY2(std::abs(x - xOf(plot, Now - 1000)) <= 7 ||
                         std::abs(x - xOf(plot, Now - 200)) <= 7,
                     qPrintable(QString::number(x)));
        QVERIFY(changed.contains(xOf(plot, Now - 1000)));
        QVERIFY(changed.contains(xOf(plot, Now - 200)));
    }

    // Until a range is chosen, the page opens on the shortest range the data fills; a range
    // chosen stays, and each range scales the plot to its own length.
    void ranges_data()
    {
        QTest::addColumn<int>("minutesOfData");
        QTest::addColumn<int>("opensOn");
        QTest::addRow("none") << 0 << 60;
        QTest::addRow("fourteen minutes") << 14 << 60;
        QTest::addRow("three hours") << 180 << 360;
        QTest::addRow("six hours") << 360 << 1440;
        QTest::addRow("two days") << 2880 << 1440;
    }
    void ranges()
    {
        QFETCH(int, minutesOfData);
        QFETCH(int, opensOn);
        LightViewDisplay d;
        d.name = "Varnell TLX27";
        for (int m = minutesOfData; m > 0; --m)
            d.samples.push_back(at(Now - m, 3500, 6504));
        auto view = makeView(true, {d});
        QSignalSpy changed(view.get(), &TLightView::rangeChanged);
        view->show();
        QCOMPARE(view->rangeMinutes(), opensOn);
        QCOMPARE(changed.size(), opensOn == 1440 ? 0 : 1);
        // A sample is drawn where its range puts it: the last hour fills the plot's width.
        view->chooseRange(60);
        const QImage image = render(*view);
        const QRect plot = view->plotRect(0, 1);
        const int y = int(std::lround(plot.bottom() - TLightView::luxPosition(350) * plot.height()));
        const QColor luxLine(0xc2, 0xae, 0xe0);
        const int x = int(std::lround(plot.left() + (60 - 30 + 0.5) / 60.0 * plot.width()));
        const bool drawn = !rowsOf(image, x, y - 3, y + 3, luxLine, 30).isEmpty();
        QCOMPARE(drawn, minutesOfData >= 30);
        // Chosen once, kept when the page is shown again.
        view->hide();
        view->show();
        QCOMPARE(view->rangeMinutes(), 60);
    }

    // Linked: the combined light is drawn over each display's own, dashed, where it lies on
    // the lux axis, and named in the legend; nothing changes elsewhere.
    void combinedLight()
    {
        LightViewDisplay a = simulatedDay(false);
        LightViewDisplay b = simulatedDay(false);
        b.name = "Varnell TLX24";
        auto plain = makeView(true, {a, b});
        for (std::int64_t m = Now - 600; m < Now; ++m)
            a.combined.push_back(at(m, 1000, 0)), b.combined.push_back(at(m, 1000, 0));
        auto linked = makeView(true, {a, b});
        const QImage without = render(*plain);
        const QImage with = render(*linked);
        const QRect plot = linked->plotRect(1, 2);
        const int y = int(std::lround(plot.bottom() - TLightView::luxPosition(100) * plot.height()));
        int near = 0, far = 0, legend = 0;
        for (int x = 0; x < with.width(); ++x)
            for (int row = 0; row < with.height(); ++row) {
                if (with.pixel(x, row) == without.pixel(x, row))
                    continue;
                if (plot.contains(x, row))
                    (std::abs(row - y) <= 2 && x > plot.right() - plot.width() * 600 / 1440 - 3
                         ? near
                         : far)++;
                else if (row < plot.top() - 12)
                    ++legend;
            }
        QVERIFY2(near > 100, qPrintable(QString::number(near)));
        QCOMPARE(far, 0);
        QVERIFY(legend > 0);
    }

    void kelvinWords_data()
    {
        QTest::addColumn<double>("kelvin");
        QTest::addColumn<QString>("words");
        QTest::addRow("A") << 2856.0 << "warm";
        QTest::addRow("3999 K") << 3999.0 << "warm";
        QTest::addRow("D50") << 5003.0 << "neutral";
        QTest::addRow("D65") << 6504.0 << "daylight";
    }
    void kelvinWords()
    {
        QFETCH(double, kelvin);
        TLightView view;
        QTEST(view.kelvinWords(kelvin), "words");
    }

    // The read-out at the pointer and at the keyboard's cursor: the time, the light of that
    // time, its colour in words and each write with its reason.
    void readout()
    {
        LightViewDisplay d = simulatedDay(false);
        const std::int32_t before[4] = {1000, 1000, 1000, 3500};
        const std::int32_t after[4] = {1429, 1001, 569, 4120};
        d.writes = {tintora::core::LightWrite{(Now - 1) * 60 + 20,
                                            tintora::core::WriteReason::light(before, after)}};
        auto view = makeView(true, {d});
        view->chooseRange(60);
        view->show();
        QVERIFY(view->readout().isEmpty());

        // The keyboard: the cursor starts at the newest minute and moves with the arrows.
        view->setFocus();
        QTest::keyClick(view.get(), Qt::Key_Left);
        QCOMPARE(view->cursorMinute(), std::optional<std::int64_t>(Now - 1));
        const QString local =
            QDateTime::fromMSecsSinceEpoch((Now - 1) * 60000).toLocalTime().toString("HH:mm");
        QStringList lines = view->readout().split('\n');
        QCOMPARE(lines.value(0), local);
        QCOMPARE(lines.value(1), "2000 lx (lowest 1800, highest 2200)");
        QCOMPARE(lines.value(2), "6504 K, daylight");
        QVERIFY2(lines.value(3).endsWith(": light changed 18 % (350 → 412 lx, 6504 → 2856 K)"),
                 qPrintable(lines.value(3)));
        QCOMPARE(view->accessibleDescription(), view->readout());
        QTest::keyClick(view.get(), Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(view->cursorMinute(), std::optional<std::int64_t>(Now - 11));
        QCOMPARE(view->readout().split('\n').size(), 3); // no write then
        QTest::keyClick(view.get(), Qt::Key_Home);
        QCOMPARE(view->cursorMinute(), std::optional<std::int64_t>(Now - 60));
        QTest::keyClick(view.get(), Qt::Key_Escape);
        QVERIFY(!view->cursorMinute());

        // The pointer: the minute under it, and nothing once it leaves the plot.
        const QRect plot = view->plotRect(0, 1);
        const int x = int(plot.left() + (60 - 20 + 0.5) / 60.0 * plot.width());
        QTest::mouseMove(view.get(), QPoint(x, plot.center().y()));
        QTRY_COMPARE(view->cursorMinute(), std::optional<std::int64_t>(Now - 20));
        QTest::mouseMove(view.get(), QPoint(x, plot.bottom() + 8));
        QTRY_VERIFY(!view->cursorMinute());
    }

    // Before the first reading the plot says why it is empty; the swatch is only a ring.
    void empty()
    {
        TLightView view;
        view.resize(687, 373);
        view.setText(TLightView::NoReading, "Nothing yet");
        const QImage image = render(view);
        const QRect plot = view.plotRect(0, 1);
        const QColor face = view.palette().color(QPalette::Base);
        int ink = 0;
        for (int x = plot.center().x() - 60; x <= plot.center().x() + 60; ++x)
            for (int y = plot.center().y() - 8; y <= plot.center().y() + 8; ++y)
                ink += distance(image.pixelColor(x, y), face) > 60;
        QVERIFY2(ink > 30, qPrintable(QString::number(ink)));
        const QColor centre = image.pixelColor(view.swatchRect(0, 1).center().toPoint());
        QCOMPARE(centre, view.palette().color(QPalette::Window));
    }

    // The page in words, as a screen reader reads the picture: each display's name, the light
    // now and the last matrix written (the keeper's time, else the last mark of the plot).
    void description_data()
    {
        QTest::addColumn<bool>("answering");
        QTest::addColumn<bool>("reading");
        QTest::addColumn<int>("keeperWrite"); // minutes before now, -1 none
        QTest::addColumn<bool>("marks");
        QTest::addColumn<QString>("light");
        QTest::addColumn<int>("written"); // minutes before now, -1 none
        const QString now = QStringLiteral("room light now 350 lux, 6504 K.");
        QTest::newRow("write from the keeper, today") << true << true << 0 << true << now << 0;
        QTest::newRow("write from the keeper, yesterday") << true << true << 3 << true << now << 3;
        QTest::newRow("write from the keeper, a day ago")
            << true << true << 1500 << false << now << 1500;
        QTest::newRow("write from the plot's marks") << true << true << -1 << true << now << 200;
        QTest::newRow("no write") << true << true << -1 << false << now << -1;
        QTest::newRow("no reading") << true << false << -1 << false << QStringLiteral("No reading.")
                                    << -1;
        QTest::newRow("not answering") << false << true << 3 << false
                                       << QStringLiteral("Not answering.") << 3;
    }

    void description()
    {
        QFETCH(bool, answering);
        QFETCH(bool, reading);
        QFETCH(int, keeperWrite);
        QFETCH(bool, marks);
        QFETCH(QString, light);
        QFETCH(int, written);
        LightViewDisplay d = simulatedDay(marks);
        d.answering = answering;
        if (!reading)
            d.now.reset();
        if (keeperWrite >= 0)
            d.lastWrite = QDateTime::fromMSecsSinceEpoch((Now - keeperWrite) * 60000);
        auto view = makeView(true, {d});
        view->setText(TLightView::NoReading, "No reading");
        view->setText(TLightView::NotAnswering, "Not answering");
        QString expected = (light.startsWith("room") ? QString() : QStringLiteral(": ")) + light;
        expected.prepend(light.startsWith("room") ? QStringLiteral("Varnell TLX27, SN00000001: ")
                                                  : QStringLiteral("Varnell TLX27, SN00000001"));
        // The time of day, with the date when it was not today.
        const QDate today = QDateTime::fromMSecsSinceEpoch(Now * 60000).toLocalTime().date();
        const QDateTime at = QDateTime::fromMSecsSinceEpoch((Now - written) * 60000).toLocalTime();
        const QString format = at.date() == today ? "HH:mm" : "yyyy-MM-dd HH:mm";
        if (written >= 0)
            expected += QStringLiteral(" Color matrix last written at ") + at.toString(format) +
                        QLatin1Char('.');
        else
            expected += QStringLiteral(" No color matrix written yet.");
        QCOMPARE(view->description(), expected);
    }

    void descriptionFollowsThePageWhileShown()
    {
        LightViewDisplay d = simulatedDay(false);
        std::vector<LightViewDisplay> displays{d};
        auto view = std::make_unique<TLightView>();
        view->setClock([] { return Now; });
        view->setSource([&displays] { return displays; });
        view->refreshDescription();
        // Hidden (the program in the tray): nothing is worked out.
        QVERIFY(view->accessibleDescription().isEmpty());
        QCOMPARE(view->accessibleName(), QStringLiteral("Room light, last 24 hours"));
        view->show();
        QVERIFY(view->accessibleDescription().contains(QStringLiteral("350 lux")));

        // A new reading and another language are told at once.
        const std::int32_t dim[4] = {100, 100, 100, 120};
        displays.front().now = tintora::EstimateLight(dim);
        view->refreshDescription();
        QVERIFY2(view->accessibleDescription().contains(QStringLiteral(" 12 lux")),
                 qPrintable(view->accessibleDescription()));
        view->setText(TLightView::DescribeNow, QStringLiteral("%1 — %2"));
        QVERIFY(view->accessibleDescription().startsWith(
            QStringLiteral("Varnell TLX27, SN00000001 — 12 lux")));
        view->setText(TLightView::ImageName, QStringLiteral("Raumlicht"));
        QCOMPARE(view->accessibleName(), QStringLiteral("Raumlicht"));
    }

    // Two displays: one above the other, each with its own header and plot, within the page.
    void severalDisplays()
    {
        LightViewDisplay second = simulatedDay(false);
        second.name = "Varnell TLX32";
        const std::int32_t warm[4] = {1429, 1001, 569, 640};
        second.now = tintora::EstimateLight(warm);
        auto view = makeView(true, {simulatedDay(true), second});
        const QRect top = view->plotRect(0, 2);
        const QRect bottom = view->plotRect(1, 2);
        QVERIFY(top.bottom() < view->swatchRect(1, 2).top());
        QVERIFY(view->rect().contains(bottom));
        QVERIFY(top.height() > 80 && bottom.height() > 80);
        const QImage image = render(*view);
        const QColor warmSwatch = image.pixelColor(view->swatchRect(1, 2).center().toPoint());
        QVERIFY2(distance(warmSwatch, lightColour(2856)) < 60, qPrintable(warmSwatch.name()));
    }

    // The third page of the panel, with its caption and the view's texts from the language file.
    void pageInPanel_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("now");
        QTest::addRow("English") << "English"
                                 << "Light"
                                 << "Room light now";
        QTest::addRow("Traditional Chinese") << "繁體中文"
                                             << "環境光"
                                             << "目前的環境光";
        QTest::addRow("Simplified Chinese") << "简体中文"
                                            << "环境光"
                                            << "当前的环境光";
        QTest::addRow("Japanese") << "日本語"
                                  << "環境光"
                                  << "現在の環境光";
    }
    void pageInPanel()
    {
        QFETCH(QString, language);
        QFETCH(QString, caption);
        QFETCH(QString, now);
        tintora::test::PanelFixture fixture;
        QFile shipped(qEnvironmentVariable("TINTORA_SOURCE_DIR") + "/resources/data/Language.ini");
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        fixture.writeLanguageFile(shipped.readAll());
        auto panel = fixture.makePanel();
        panel->UpdateInterfaceByLanguage(nullptr, language);

        QCOMPARE(panel->TintoraPageControl->count(), 3);
        QCOMPARE(panel->TintoraPageControl->indexOf(panel->LightTabSheet), 2);
        QCOMPARE(panel->TintoraPageControl->tabBar()->tabRect(2), QRect(400, 0, 200, 40));
        QCOMPARE(panel->LightTabSheet->caption(), caption);
        QCOMPARE(panel->LightView->text(TLightView::NowCaption), now);
        for (int i = 0; i < TLightView::TextCount; ++i)
            QVERIFY(!panel->LightView->text(TLightView::Text(i)).isEmpty());
        // The plots fill their tab sheet below the row with the range.
        panel->show();
        panel->TintoraPageControl->setCurrentIndex(2);
        QTRY_VERIFY(panel->LightView->isVisible());
        QCOMPARE(panel->LightView->width(), panel->LightTabSheet->width());
        QCOMPARE(panel->LightView->geometry().bottom(), panel->LightTabSheet->rect().bottom());
        QVERIFY(panel->LightView->height() > 330);
        QVERIFY(panel->LightRangeComboBox->isVisible());
        QCOMPARE(panel->LightRangeComboBox->count(), TLightView::RangeCount);
        // In the page's language, with a label that says what it is for.
        QCOMPARE(panel->LightRangeComboBox->itemText(0), panel->LightView->text(TLightView::RangeHour));
        QCOMPARE(panel->LightRangeLabel->buddy(), panel->LightRangeComboBox);
        QVERIFY(panel->LightRangeComboBox->geometry().bottom() < panel->LightView->y());
    }

    // The panel keeps what the engine reads, only in auto mode, marks the matrices written, shows
    // the light now on its page and writes the day at the end; a bad file at the start is set
    // aside and the panel starts as usual.
    void panelKeepsTheLight()
    {
        tintora::test::PanelFixture fixture;
        const QString folder = LightHistory::defaultFolder();
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        const std::int64_t today = QDateTime::currentMSecsSinceEpoch() / 60000 / 1440;
        const QString todayFile = folder + "/" + LightHistory::fileNameFor(today);
        fixture.writeFile(todayFile, "not a history");
        tintora::test::PanelFixture::writeSettings("[CurrentUserSettings]\nColorMode=0\n");
        QString key;
        {
            auto panel = fixture.makePanel();
            QVERIFY(QFileInfo::exists(todayFile + ".bad"));
            auto* recorder = panel->LightHistoryRecorder;
            QVERIFY(recorder->reading());
            const auto statuses = panel->displayStatuses();
            QCOMPARE(statuses.size(), std::size_t(1));
            key = LightHistory::keyFor(statuses[0].name, statuses[0].serial);
            QVERIFY(recorder->history().samples(key, 0).empty());
            {
                tintora::test::TestClock clock;
                panel->GetAndUpdateAmbientSensorValue(); // the simulator's 350 lux of D65
            }
            std::vector<LightSample> s = recorder->history().samples(key, 0);
            QCOMPARE(s.size(), std::size_t(1));
            QCOMPARE(s[0].luxMean, std::uint16_t(3500));
            QCOMPARE(s[0].cct, std::uint16_t(6504));

            panel->show();
            panel->TintoraPageControl->setCurrentIndex(2);
            QTRY_VERIFY(panel->LightView->isVisible());
            const QImage page = panel->LightView->grab().toImage();
            const QColor swatch =
                page.pixelColor(panel->LightView->swatchRect(0, 1).center().toPoint());
            QVERIFY2(swatch.red() > 235 && swatch.green() > 235 && swatch.blue() > 235,
                     qPrintable(swatch.name()));

            // Manual mode: its preset's matrix is marked; readings no longer count.
            const auto readingsOf = [&] {
                int n = 0;
                for (const LightSample& one : recorder->history().samples(key, 0))
                    n += one.readings;
                return n;
            };
            const int readings = readingsOf();
            panel->ColorChangeRadioGroup->setItemIndex(1);
            QVERIFY(!recorder->reading());
            QTRY_VERIFY(recorder->history().samples(key, 0).back().writes > 0);
            QVERIFY(readings > 0);
            {
                tintora::test::TestClock clock;
                panel->GetAndUpdateAmbientSensorValue();
            }
            QCOMPARE(readingsOf(), readings);
        }
        const LightDay day =
            LightHistory::decodeDay(tintora::test::PanelFixture::readFile(todayFile), today);
        QCOMPARE(int(day.status), int(LightDay::Status::Good));
        QCOMPARE(day.series.size(), std::size_t(1));
        QCOMPARE(day.series[0].key, key);
        const auto& kept = day.series[0].samples;
        QVERIFY(std::any_of(kept.begin(), kept.end(),
                            [](const LightSample& one) { return one.luxMean == 3500; }));
        QVERIFY(std::any_of(kept.begin(), kept.end(),
                            [](const LightSample& one) { return one.writes > 0; }));
    }
};

TINTORA_TEST_MAIN(LightViewTest, QApplication)
#include "tst_lightView.moc"
