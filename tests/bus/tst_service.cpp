// The D-Bus service over a stand-in for the control interface, on a bus of its own: no window.
#include "Control.h"
#include "ModeWord.h"
#include "PrivateBus.h"
#include "TestEnv.h"
#include "TintoraBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

namespace modeword = tintora::modeword;

class FakeControl : public tintora::core::Control
{
public:
    std::int32_t word = modeword::withMode(0, modeword::Disable);
    bool isLinked = true;
    bool isEnding = false;
    QStringList asked; // what the service asked for, in order

    std::int32_t modeWord() const override { return word; }
    bool linked() const override { return isLinked; }
    std::vector<tintora::core::DisplayStatus> displays() const override
    {
        tintora::core::DisplayStatus one;
        one.name = QStringLiteral("Varnell TLX27");
        one.sensor = std::array<std::int32_t, 4>{1000, 1000, 1000, 3500};
        return {one};
    }
    QVariantMap desktopNightLight() const override { return {}; }
    bool ending() const override { return isEnding; }
    void chooseMode(int mode) override { asked << QStringLiteral("mode %1").arg(mode); }
    void choosePreset(int code) override { asked << QStringLiteral("preset %1").arg(code); }
    void setLinked(bool linked) override { asked << QStringLiteral("linked %1").arg(linked); }
    void setPauseDesktopNightLight(bool pause) override
    {
        asked << QStringLiteral("pause %1").arg(pause);
    }
    void showWindow() override { asked << QStringLiteral("show"); }
    void quit() override { asked << QStringLiteral("quit"); }
};

} // namespace

class TestService : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    tintora::test::PrivateBus m_bus;
    QString m_address;
    FakeControl m_control;
    tintora::bus::Service* m_service = nullptr;
    QList<QVariantMap> m_changes; // PropertiesChanged as the client saw them

    QDBusConnection client() const { return QDBusConnection(QStringLiteral("client")); }

    // Calls a method from another connection and waits for its answer in the event loop, in
    // which the service answers.
    QDBusMessage call(const QString& method, const QVariantList& arguments,
                      const QString& interface = QString::fromLatin1(tintora::bus::InterfaceName))
    {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromLatin1(tintora::bus::ServiceName),
            QString::fromLatin1(tintora::bus::ObjectPath), interface, method);
        message.setArguments(arguments);
        QDBusPendingCallWatcher watcher(client().asyncCall(message));
        if (!QTest::qWaitFor([&] { return watcher.isFinished(); }, 10000))
            return {};
        return watcher.reply();
    }

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList&)
    {
        if (interface == QLatin1String(tintora::bus::InterfaceName))
            m_changes << changed;
    }

    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_bus.start(m_dir.path()), "dbus-daemon");
        m_address = m_bus.address();
        // Before anything asks for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());

        m_service = new tintora::bus::Service(&m_control);
        QString why;
        QVERIFY2(m_service->start(&why), qPrintable(why));
        QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
        QVERIFY(client().connect(QString(), QString::fromLatin1(tintora::bus::ObjectPath),
                                 QStringLiteral("org.freedesktop.DBus.Properties"),
                                 QStringLiteral("PropertiesChanged"), this,
                                 SLOT(propertiesChanged(QString, QVariantMap, QStringList))));
    }

    void cleanupTestCase()
    {
        delete m_service;
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        m_bus.stop();
    }

    void init()
    {
        m_control.asked.clear();
        m_control.isEnding = false;
    }

    // Every change goes to the control interface, as the window's own controls make it.
    void callsReachTheControl_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("asked");
        QTest::addRow("mode") << "SetMode" << QVariant(QStringLiteral("manual")) << "mode 1";
        QTest::addRow("mode, any case") << "SetMode" << QVariant(QStringLiteral("AUTO"))
                                        << "mode 0";
        QTest::addRow("preset by name") << "SetPreset" << QVariant(QStringLiteral("d65-350"))
                                        << "preset 12";
        QTest::addRow("preset by code") << "SetPreset" << QVariant(QStringLiteral("5"))
                                        << "preset 5";
        QTest::addRow("linked") << "SetLinked" << QVariant(false) << "linked 0";
        QTest::addRow("night light") << "SetPauseDesktopNightLight" << QVariant(true)
                                     << "pause 1";
        QTest::addRow("window") << "ShowWindow" << QVariant() << "show";
    }
    void callsReachTheControl()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, asked);
        const QDBusMessage reply =
            call(method, argument.isValid() ? QVariantList{argument} : QVariantList{});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(m_control.asked, QStringList{asked});
    }

    // A value no control takes is refused with the interface's error, which names the values
    // it takes, and changes nothing; once Exit has begun a call changes nothing either.
    void badCallsChangeNothing()
    {
        QDBusMessage reply = call("SetMode", {QStringLiteral("bright")});
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QString::fromLatin1(tintora::bus::InvalidArgumentError));
        QVERIFY2(reply.errorMessage().contains("auto, manual, disable"),
                 qPrintable(reply.errorMessage()));
        QCOMPARE(reply.errorMessage(),
                 QStringLiteral("Unknown mode \"bright\"; the modes are auto, manual, disable."));
        reply = call("SetPreset", {QStringLiteral("D65-351")});
        QCOMPARE(reply.errorName(), QString::fromLatin1(tintora::bus::InvalidArgumentError));
        QCOMPARE(reply.errorMessage(),
                 QStringLiteral("Unknown preset \"D65-351\"; the presets are %1.")
                     .arg(tintora::bus::acceptedPresets()));
        reply = call("SetPreset", {QString(200, QLatin1Char('A'))});
        QCOMPARE(reply.errorName(), QString::fromLatin1(tintora::bus::InvalidArgumentError));
        QCOMPARE(reply.errorMessage(),
                 QStringLiteral("Unknown preset (a text of 200 characters); the presets are %1.")
                     .arg(tintora::bus::acceptedPresets()));

        m_control.isEnding = true;
        reply = call("SetMode", {QStringLiteral("auto")});
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(m_control.asked, QStringList());
    }

    // The properties read the control; a change it announces goes out as PropertiesChanged,
    // once, with the new values only.
    void propertiesFollowTheControl()
    {
        const auto property = [&](const char* name) {
            const QDBusMessage reply =
                call("Get",
                     {QString::fromLatin1(tintora::bus::InterfaceName), QString::fromLatin1(name)},
                     QStringLiteral("org.freedesktop.DBus.Properties"));
            return reply.arguments().value(0).value<QDBusVariant>().variant();
        };
        QCOMPARE(property("Mode").toString(), QStringLiteral("disable"));
        QCOMPARE(property("Linked").toBool(), true);

        m_changes.clear();
        m_control.word = modeword::manual(12);
        emit m_control.modeChanged();
        QVERIFY(QTest::qWaitFor([&] { return !m_changes.isEmpty(); }, 10000));
        const QVariantMap changed = m_changes.first();
        QCOMPARE(changed.value("Mode").toString(), QStringLiteral("manual"));
        QCOMPARE(changed.value("Preset").toString(), QStringLiteral("D65-350"));
        QCOMPARE(property("Preset").toString(), QStringLiteral("D65-350"));

        // Announced again with nothing changed: nothing goes out.
        m_changes.clear();
        emit m_control.modeChanged();
        m_control.isLinked = false;
        emit m_control.linkedChanged();
        QVERIFY(QTest::qWaitFor([&] { return !m_changes.isEmpty(); }, 10000));
        QCOMPARE(m_changes.size(), 1);
        QCOMPARE(m_changes.first(), (QVariantMap{{QStringLiteral("Linked"), false}}));
    }
};

TINTORA_TEST_MAIN(TestService, QCoreApplication)
#include "tst_service.moc"
