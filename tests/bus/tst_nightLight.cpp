// The desktop's night light as the program reads it: which property values mean the screen is
// warmed, and how the status command says so.
#include <QtTest>

#include "DesktopNightLight.h"
#include "TintoraCommands.h"

using tintora::core::NightLightState;

class TestNightLight : public QObject
{
    Q_OBJECT

private slots:
    void states_data();
    void states();
    void statusLine_data();
    void statusLine();
    void statusJson();
};

void TestNightLight::states_data()
{
    QTest::addColumn<bool>("kde");
    QTest::addColumn<QVariantMap>("properties");
    QTest::addColumn<bool>("active");
    QTest::addColumn<uint>("temperature");
    QTest::addColumn<bool>("paused");

    const auto gnome = [](bool on, uint kelvin, bool disabled) {
        return QVariantMap{{"NightLightActive", on},
                           {"Temperature", QVariant::fromValue(kelvin)},
                           {"DisabledUntilTomorrow", disabled}};
    };
    const auto kde = [](bool running, uint kelvin, bool inhibited) {
        return QVariantMap{{"running", running},
                           {"currentTemperature", QVariant::fromValue(kelvin)},
                           {"inhibited", inhibited}};
    };
    QTest::addRow("GNOME at night") << false << gnome(true, 3700, false) << true << 3700u << false;
    QTest::addRow("GNOME by day") << false << gnome(false, 6500, false) << false << 6500u << false;
    // The daemon applies the neutral temperature the moment its period starts or ends.
    QTest::addRow("GNOME active, neutral") << false << gnome(true, 6500, false) << false << 6500u
                                           << false;
    QTest::addRow("GNOME disabled until tomorrow")
        << false << gnome(true, 3700, true) << false << 3700u << true;
    QTest::addRow("GNOME without a temperature")
        << false << QVariantMap{{"NightLightActive", true}} << true << 0u << false;
    QTest::addRow("KDE at night") << true << kde(true, 4200, false) << true << 4200u << false;
    // KWin's night light runs all day once it is on.
    QTest::addRow("KDE by day") << true << kde(true, 6500, false) << false << 6500u << false;
    QTest::addRow("KDE off") << true << kde(false, 6500, false) << false << 6500u << false;
    QTest::addRow("KDE inhibited") << true << kde(false, 6500, true) << false << 6500u << true;
    QTest::addRow("KDE empty") << true << QVariantMap() << false << 0u << false;
}

void TestNightLight::states()
{
    QFETCH(bool, kde);
    QFETCH(QVariantMap, properties);
    const NightLightState state = kde ? tintora::core::kdeNightLight(properties)
                                      : tintora::core::gnomeNightLight(properties);
    QCOMPARE(state.desktopName(), kde ? QStringLiteral("kde") : QStringLiteral("gnome"));
    QTEST(state.active, "active");
    QTEST(state.temperature, "temperature");
    QTEST(state.paused, "paused");
    // The property's dictionary carries it whole.
    QCOMPARE(NightLightState::fromMap(state.toMap()), state);
}

void TestNightLight::statusLine_data()
{
    QTest::addColumn<QVariantMap>("property");
    QTest::addColumn<QString>("line");
    const auto map = [](const char* desktop, bool active, uint kelvin, bool paused) {
        return QVariantMap{{"desktop", desktop},
                           {"active", active},
                           {"temperature", QVariant::fromValue(kelvin)},
                           {"paused", paused}};
    };
    QTest::addRow("warming") << map("kde", true, 3700, false)
                             << "Desktop night light (KDE): warming the screen too (3700 K)";
    QTest::addRow("paused") << map("gnome", false, 3700, true)
                            << "Desktop night light (GNOME): paused (3700 K)";
    QTest::addRow("by day") << map("gnome", false, 6500, false)
                            << "Desktop night light (GNOME): not warming the screen (6500 K)";
    // No night light, or a running copy from before the property: no line at all.
    QTest::addRow("none") << map("", false, 0, false) << QString();
    QTest::addRow("older copy") << QVariantMap() << QString();
}

void TestNightLight::statusLine()
{
    QFETCH(QVariantMap, property);
    QFETCH(QString, line);
    tintora::bus::Status status;
    status.mode = "auto";
    status.desktopNightLight = property;
    QStringList lines = tintora::bus::statusText(status).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), "No corrected display: mode auto, preset none");
    QCOMPARE(lines, line.isEmpty() ? QStringList() : QStringList{line});
}

void TestNightLight::statusJson()
{
    tintora::bus::Status status;
    QJsonObject object = QJsonDocument::fromJson(tintora::bus::statusJson(status)).object();
    QVERIFY(object.contains("desktopNightLight"));
    QVERIFY(object.value("desktopNightLight").isNull());

    status.desktopNightLight = NightLightState{NightLightState::Desktop::Kde, true, 3700, false}.toMap();
    object = QJsonDocument::fromJson(tintora::bus::statusJson(status)).object();
    QCOMPARE(object.value("desktopNightLight").toObject(),
             (QJsonObject{{"desktop", "kde"}, {"active", true}, {"temperature", 3700},
                          {"paused", false}}));
}

QTEST_GUILESS_MAIN(TestNightLight)
#include "tst_nightLight.moc"
