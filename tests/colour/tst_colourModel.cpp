// Tests of the colour model: worked example, the nine presets, clamps and the wire rounding.
#include "ColourModel.h"
#include "PresetWire.h"
#include "Presets.h"
#include "TestEnv.h"

#include <QtTest>

#include <cmath>

using namespace tintora;

namespace {

QString rowText(const double row[3])
{
    return QString::fromStdString(GainRowText(row));
}

// Scales each entry by 1024 / divisor, so with the default divisor of 1024 the list holds the
// entries themselves, rounded. The unsigned shorts are widened to int, so the lists compare
// directly with plain int lists and 65535 stays positive.
QList<int> wireValues(const double m[3][3], double divisor = 1024.0)
{
    unsigned short v[9];
    MatrixWireValues(m, divisor, v);
    return QList<int>(v, v + 9);
}

// Compares exactly, with no tolerance, because the clamp tests claim identical results and not
// merely close ones. A NaN in either matrix makes the answer false, since NaN differs even from
// itself.
bool sameMatrix(const double a[3][3], const double b[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (a[i][j] != b[i][j])
                return false;
    return true;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data runs first and fills the rows
// that its namesake fetches by column name. The class has no fields, so no test depends on
// another.
class TestColourModel : public QObject
{
    Q_OBJECT

private slots:
    void workedExample()
    {
        double m[3][3];
        ColourMatrixFor(1436, 1249, 677, 200, 254, m);
        QCOMPARE(rowText(m[0]), "RGain = 1029.241467, GGain = 58.938891, BGain = 54.767136");
        QCOMPARE(rowText(m[1]), "RGain = 59.283603, GGain = 977.482739, BGain = 53.704224");
        QCOMPARE(rowText(m[2]), "RGain = 37.311467, GGain = 34.950388, BGain = 896.549826");
        // The matrix goes out by columns, so the first three values are the first entries of the
        // three rows: 1029.24, 59.28 and 37.31 become 1029, 59 and 37.
        QCOMPARE(wireValues(m), (QList<int>{1029, 59, 37, 59, 977, 35, 55, 54, 897}));
    }

    void presets_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<int>>("sent");
        // A code is 5 times the lux level plus the illuminant: code 12 is level 2 with illuminant
        // 2.
        for (const test::PresetWireRow& row : test::PresetWires)
            QTest::addRow("%d lux %s", PresetLux[row.code / 5], IlluminantNames[row.code % 5])
                << row.code << test::presetWire(row.code);
    }
    void presets()
    {
        QFETCH(int, code);
        QFETCH(QList<int>, sent);
        // QVERIFY leaves the test on failure, so presetValues is not asked for a code that
        // isPresetCode rejects.
        QVERIFY(isPresetCode(code));
        const PresetValues p = presetValues(code);
        double m[3][3];
        ColourMatrixFor(p.r, p.g, p.b, DefaultWhite, p.luminance, m);
        QCOMPARE(wireValues(m), sent);
        // The wire cannot tell a negative entry from one that rounds to 0, so the sign and size
        // are checked on the matrix itself.
        if (code <= 2) {
            // At 1 lux the green row's red and blue entries are negative and go out as 0.
            QVERIFY(m[1][0] < -32 && m[1][0] > -36);
            QVERIFY(m[1][2] < -32 && m[1][2] > -36);
        }
    }

    void presetCodes()
    {
        // The range runs past both ends and over the gaps 3, 4, 8 and 9, where code % 5 matches no
        // illuminant.
        QList<int> valid;
        for (int code = -2; code <= 15; ++code)
            if (isPresetCode(code))
                valid << code;
        QCOMPARE(valid, (QList<int>{0, 1, 2, 5, 6, 7, 10, 11, 12}));
    }

    // Out-of-range Luminance and White behave exactly as their limits.
    void clamps_data()
    {
        // Each row pairs an input with the in-range input that must give the same matrix. White is
        // limited to 100 to 300 and luminance to 1 to 5000.
        QTest::addColumn<double>("white");
        QTest::addColumn<double>("luminance");
        QTest::addColumn<double>("sameWhite");
        QTest::addColumn<double>("sameLuminance");
        QTest::addRow("luminance 0") << 200.0 << 0.0 << 200.0 << 1.0;
        QTest::addRow("luminance 0.5") << 200.0 << 0.5 << 200.0 << 1.0;
        QTest::addRow("luminance -40") << 200.0 << -40.0 << 200.0 << 1.0;
        QTest::addRow("luminance 5001") << 200.0 << 5001.0 << 200.0 << 5000.0;
        QTest::addRow("luminance 65535") << 200.0 << 65535.0 << 200.0 << 5000.0;
        QTest::addRow("white 99") << 99.0 << 254.0 << 100.0 << 254.0;
        QTest::addRow("white 0") << 0.0 << 254.0 << 100.0 << 254.0;
        QTest::addRow("white 301") << 301.0 << 254.0 << 300.0 << 254.0;
        QTest::addRow("white 1000, luminance 9000") << 1000.0 << 9000.0 << 300.0 << 5000.0;
    }
    void clamps()
    {
        QFETCH(double, white);
        QFETCH(double, luminance);
        QFETCH(double, sameWhite);
        QFETCH(double, sameLuminance);
        double a[3][3], b[3][3], inside[3][3];
        ColourMatrixFor(1436, 1249, 677, white, luminance, a);
        ColourMatrixFor(1436, 1249, 677, sameWhite, sameLuminance, b);
        QVERIFY(sameMatrix(a, b));
        // ... and the limit is really a limit: a value just inside gives another matrix.
        const double nudgeW = sameWhite == 100 ? 101 : sameWhite == 300 ? 299 : sameWhite;
        // Only a value sitting on a limit is moved. For "white 99" white goes from 100 to 101
        // while luminance stays 254; the last row moves both, to 299 and 4999.
        const double nudgeL = sameLuminance == 1 ? 2 : sameLuminance == 5000 ? 4999 : sameLuminance;
        ColourMatrixFor(1436, 1249, 677, nudgeW, nudgeL, inside);
        QVERIFY(!sameMatrix(a, inside));
    }

    // At 1 lux or less k is 0: the sensor colour has no influence at all.
    void darkIgnoresSensorColour()
    {
        double a[3][3], b[3][3], c[3][3];
        // White and luminance are the same in both calls, so the sensor colour is the only thing
        // that could make the matrices differ.
        ColourMatrixFor(1429, 1001, 569, 200, 1, a);
        ColourMatrixFor(1000, 1000, 1000, 200, 1, b);
        QVERIFY(sameMatrix(a, b));
        ColourMatrixFor(1429, 1001, 569, 200, 10, c);
        QVERIFY(!sameMatrix(a, c));
    }

    // Equal counts are not neutral: the channel divisors tint them.
    void equalCountsAreNotNeutral()
    {
        // The functions write their result back into the colour they are given, so each call needs
        // its own copy of the starting value.
        double viaCounts[3] = {0, 1024, 0}, viaGains[3] = {0, 1024, 0}, neutral[3] = {0, 1024, 0};
        double r1, g1, b1, r2, g2, b2, r3, g3, b3;
        CalculateRGBGain(viaCounts, 500, 500, 500, 200, 640, r1, g1, b1);
        // 500 / 1.0, 500 / 1.1 and 500 / 0.88 over their mean: 66/67, 60/67 and 75/67.
        const double gains[3] = {66.0 / 67, 60.0 / 67, 75.0 / 67};
        // Passing the hand-worked gains straight to AdaptColor must match the route through the
        // counts. The small tolerance allows for the different order of floating-point steps.
        AdaptColor(viaGains, gains, 200, 640, r2, g2, b2);
        QVERIFY(std::abs(r1 - r2) < 1e-9 && std::abs(g1 - g2) < 1e-9 && std::abs(b1 - b2) < 1e-9);
        const double ones[3] = {1, 1, 1};
        AdaptColor(neutral, ones, 200, 640, r3, g3, b3);
        QVERIFY(std::abs(g1 - g3) > 1);
        // The outputs are also copied back into the colour.
        QCOMPARE(viaCounts[0], r1);
        QCOMPARE(viaCounts[2], b1);
    }

    // A black reading gives neutral gains instead of a division by zero.
    void zeroMeanGivesUnitGains()
    {
        double a[3] = {1024, 0, 0}, b[3] = {1024, 0, 0};
        double r1, g1, b1, r2, g2, b2;
        const double ones[3] = {1, 1, 1};
        CalculateRGBGain(a, 0, 0, 0, 200, 3500, r1, g1, b1);
        AdaptColor(b, ones, 200, 3500, r2, g2, b2);
        // QCOMPARE treats two NaNs as equal, so without this check a NaN from both routes would
        // pass below.
        QVERIFY(std::isfinite(r1) && std::isfinite(g1) && std::isfinite(b1));
        QCOMPARE(r1, r2);
        QCOMPARE(g1, g2);
        QCOMPARE(b1, b2);
    }

    // The rounded coefficients make the round trip inexact; the model relies on that.
    void roundTripQuirk()
    {
        double y, cb, cr, r, g, b;
        RGBToYCbCr(1024, 0, 0, y, cb, cr);
        // The three values are 1024 times 0.299, -0.169 and 0.5.
        QCOMPARE(y, 306.176);
        QCOMPARE(cb, -173.056);
        QCOMPARE(cr, 512.0);
        YCbCrToRGB(y, cb, cr, r, g, b);
        QVERIFY(std::abs(r - 1024.0) < 0.05);
        // An exact inverse would return 0 for green and blue; the rounded one leaves about 0.14
        // and -0.48.
        QVERIFY(std::abs(g - 0.14) < 0.01);
        QVERIFY(std::abs(b + 0.48) < 0.01);
    }

    void wireRounding_data()
    {
        QTest::addColumn<double>("entry");
        QTest::addColumn<double>("divisor");
        QTest::addColumn<int>("sent");
        // A half goes up, where rounding to the even neighbour would give 2.
        QTest::addRow("2.5 rounds up") << 2.5 << 1024.0 << 3;
        QTest::addRow("0.49 rounds down") << 0.49 << 1024.0 << 0;
        QTest::addRow("-0.3 is 0") << -0.3 << 1024.0 << 0;
        QTest::addRow("-0.7 is 0") << -0.7 << 1024.0 << 0;
        // Negative entries stop at 0; wrapped into 16 bits, -35 would go out as 65501.
        QTest::addRow("-35 is 0") << -35.0 << 1024.0 << 0;
        QTest::addRow("1024") << 1024.0 << 1024.0 << 1024;
        QTest::addRow("65535") << 65535.0 << 1024.0 << 65535;
        // Large entries are not clamped but keep their low 16 bits after rounding: 65537.2 becomes
        // 65537, then 1.
        QTest::addRow("65536 wraps to 0") << 65536.0 << 1024.0 << 0;
        QTest::addRow("65537.2 wraps to 1") << 65537.2 << 1024.0 << 1;
        QTest::addRow("divisor 1: 1.0 is 1024") << 1.0 << 1.0 << 1024;
        QTest::addRow("divisor 2048 halves") << 1000.0 << 2048.0 << 500;
        QTest::addRow("NaN is 0") << std::nan("") << 1024.0 << 0;
        QTest::addRow("infinity is 0") << HUGE_VAL << 1024.0 << 0;
        QTest::addRow("divisor 0 is 0") << 5.0 << 0.0 << 0;
    }
    void wireRounding()
    {
        QFETCH(double, entry);
        QFETCH(double, divisor);
        QFETCH(int, sent);
        // Every position carries its own entry.
        for (int pos = 0; pos < 9; ++pos) {
            // Position 5 is filled from m[2][1], as 3 * 1 + 2 = 5. The other entries stay 0, so a
            // value landing in the wrong place shows up; in the row with divisor 0 those zero
            // entries must give 0 too.
            double m[3][3] = {};
            m[pos % 3][pos / 3] = entry;
            const QList<int> values = wireValues(m, divisor);
            for (int i = 0; i < 9; ++i)
                QCOMPARE(values[i], i == pos ? sent : 0);
        }
    }

    // The nine values go out column by column: entry [a][b] at position 3b + a.
    void wireOrder()
    {
        // All nine entries differ, so any swap shows; sent row by row, the list would read 1 to 9
        // in order.
        const double m[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        QCOMPARE(wireValues(m), (QList<int>{1, 4, 7, 2, 5, 8, 3, 6, 9}));
    }
};

TINTORA_TEST_MAIN(TestColourModel, QCoreApplication)
#include "tst_colourModel.moc"
