// Tests of the light estimate: the illuminants' own readings, the clamps, unknown colour and lux.
#include "LightEstimate.h"
#include "Presets.h"

#include <QtTest>

#include <algorithm>
#include <cstdint>

using namespace tintora;

class TestLightEstimate : public QObject
{
    Q_OBJECT

private slots:
    void estimate_data()
    {
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("l");
        QTest::addColumn<double>("lux");
        QTest::addColumn<double>("cct");
        QTest::addColumn<bool>("outside");

        // The illuminants' values at each preset level read back as the illuminant.
        const double kelvin[3] = {2856, 5003, 6504};
        for (int level = 0; level < 3; ++level)
            for (int ill = 0; ill < 3; ++ill) {
                const int* v = IlluminantSensorValues[ill];
                QTest::addRow("%s at %d lux", IlluminantNames[ill], PresetLux[level])
                    << v[0] << v[1] << v[2] << PresetLuminance[level] << double(PresetLux[level])
                    << kelvin[ill] << false;
            }
        // Between the anchors (values worked by hand from the mired interpolation).
        QTest::addRow("worked example, A-D50")
            << 1436 << 1249 << 677 << 254 << 25.4 << 3097.5 << false;
        QTest::addRow("D50-D65") << 1000 << 1000 << 900 << 3500 << 350.0 << 5650.2 << false;
        // Green plays no part.
        QTest::addRow("green ignored") << 1000 << 0 << 900 << 3500 << 350.0 << 5650.2 << false;
        // Beyond the anchors: clamped and marked.
        QTest::addRow("redder than A") << 2000 << 1000 << 500 << 100 << 10.0 << 2856.0 << true;
        QTest::addRow("bluer than D65") << 800 << 1000 << 1200 << 100 << 10.0 << 6504.0 << true;
        QTest::addRow("bluest possible") << 1 << 0 << 65535 << 0 << 0.0 << 6504.0 << true;
        // Unknown colour: 0 kelvin, not marked; lux still known.
        QTest::addRow("red 0") << 0 << 1000 << 1000 << 640 << 64.0 << 0.0 << false;
        QTest::addRow("blue 0") << 1000 << 1000 << 0 << 640 << 64.0 << 0.0 << false;
        QTest::addRow("dark") << 0 << 0 << 0 << 0 << 0.0 << 0.0 << false;
        QTest::addRow("negative counts") << -5 << 1000 << 1000 << -10 << 0.0 << 0.0 << false;
        QTest::addRow("odd lux") << 1000 << 1000 << 1000 << 65535 << 6553.5 << 6504.0 << false;
    }
    void estimate()
    {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        QFETCH(int, l);
        QFETCH(double, lux);
        QFETCH(double, cct);
        QFETCH(bool, outside);
        const std::int32_t sensor[4] = {r, g, b, l};
        const LightEstimate e = EstimateLight(sensor);
        QCOMPARE(e.lux, lux);
        if (cct == 0)
            QCOMPARE(e.cct, 0.0);
        else
            QVERIFY2(qAbs(e.cct - cct) <= cct * 0.0001,
                     qPrintable(QStringLiteral("%1 K, expected %2 K").arg(e.cct).arg(cct)));
        QCOMPARE(e.outsideRange, outside);
    }

    // Walking blue from below A's ratio to above D65's: the temperature never falls, rises
    // strictly inside the range, and is marked outside exactly beyond the two ends.
    void monotonic()
    {
        const double lowRatio = double(IlluminantSensorValues[0][2]) / IlluminantSensorValues[0][0];
        const double highRatio =
            double(IlluminantSensorValues[2][2]) / IlluminantSensorValues[2][0];
        double previous = 0;
        for (int blue = 300; blue <= 1200; ++blue) {
            const std::int32_t sensor[4] = {1000, 1000, blue, 1000};
            const LightEstimate e = EstimateLight(sensor);
            const double ratio = blue / 1000.0;
            const bool inside = ratio >= lowRatio && ratio <= highRatio;
            QCOMPARE(e.outsideRange, !inside);
            QVERIFY(e.cct >= 2856 && e.cct <= 6504);
            if (inside && blue > 300 && ratio > lowRatio)
                QVERIFY2(e.cct > previous, qPrintable(QString::number(blue)));
            else
                QVERIFY(e.cct >= previous);
            previous = e.cct;
        }
        QCOMPARE(previous, 6504.0);
    }

    // The swatch: D65 is the screen's white, A a warm orange, and light only grows bluer with
    // the temperature, with no step where the two loci meet.
    void colourOfLight()
    {
        double rgb[3];
        LightColour(6504, rgb);
        for (double c : rgb)
            QVERIFY2(c > 0.99 && c <= 1.0, qPrintable(QString::number(c)));
        LightColour(2856, rgb);
        QCOMPARE(rgb[0], 1.0);
        QVERIFY(rgb[1] > 0.6 && rgb[1] < 0.8);
        QVERIFY(rgb[2] > 0.3 && rgb[2] < 0.5);
        double previous = -1;
        for (int kelvin = 1000; kelvin <= 30000; kelvin += 10) {
            LightColour(kelvin, rgb);
            for (double c : rgb)
                QVERIFY(c >= 0 && c <= 1.0);
            QVERIFY(std::max({rgb[0], rgb[1], rgb[2]}) > 0.999);
            const double blueToRed = rgb[2] / rgb[0];
            QVERIFY2(blueToRed >= previous - 1e-9, qPrintable(QString::number(kelvin)));
            previous = blueToRed;
        }
    }
};

QTEST_APPLESS_MAIN(TestLightEstimate)
#include "tst_lightEstimate.moc"
