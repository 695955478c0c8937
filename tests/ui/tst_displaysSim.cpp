// Several Varnell monitors against the simulator ("Varnell TLX27;Other Monitor;Varnell TLX27"):
// presets reach every Varnell display and never the other maker's, linked auto mode writes one
// matrix from the mean of the sensors, unlinked each its own, one display switched off leaves
// the other following the light, and a display that appears at run time gets the matrix.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include "DdcLogReader.h"
#include "IniFile.h"
#include "ModelWire.h"
#include "MonitorLink.h"
#include "PresetWire.h"
#include "SimSteps.h"
#include "TMonitorKeeper.h"
#include "TTintoraFrame.h"
#include "TestClock.h"
#include "TestEnv.h"

namespace {

constexpr DDCHandle First = 0x53494D01;
constexpr DDCHandle Other = 0x53494D02;
constexpr DDCHandle Third = 0x53494D03;

const QList<int> Preset7 = tintora::test::presetWire(7); // 64 lux, D65

using tintora::test::heldMatrix;
using tintora::test::readLog;
using tintora::test::Step;
using tintora::test::touch;
using tintora::test::Transfer;

// The rounded mean the linked reading takes: halves up.
int mean(int a, int b)
{
    return (a + b + 1) / 2;
}

QtMessageHandler previousHandler = nullptr;
QStringList warnings;
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg)
        warnings << text;
    if (previousHandler)
        previousHandler(type, context, text);
}

} // namespace

class TestDisplaysSim : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The panel's pauses (its polls, the monitor's reply times) pass ten times as fast.
    std::unique_ptr<tintora::test::FastClock> m_clock;
    QString m_log, m_lightA, m_lightB, m_off3, m_settings;
    std::unique_ptr<TTintoraFrame> m_frame;

    tintora::core::TMonitorKeeper& keeper() { return *m_frame->MonitorKeeper; }

    // Every matrix write in the log, with the handle it went to.
    QList<Transfer> matrixWrites() const
    {
        QList<Transfer> out;
        for (const Transfer& t : readLog(m_log))
            if (t.isMatrixWrite())
                out << t;
        return out;
    }
    // Any vendor command (opcode, then FE) that went to handle.
    int vendorWritesTo(DDCHandle handle) const
    {
        int n = 0;
        for (const Transfer& t : readLog(m_log))
            if (t.kind == "WRITE" && t.handle == handle && t.bytes.size() > 1 &&
                t.bytes[1] == 0xFE)
                ++n;
        return n;
    }

    QString run(const std::function<void()>& start, const QList<Step>& steps)
    {
        return tintora::test::runPanelSteps(this, *m_frame, start, steps);
    }
    void startMode(const QString& mode) { tintora::test::startPanelMode(*m_frame, mode); }

    // A panel over the three displays; settings is the file's text before it starts.
    void makeFrame(const QByteArray& settings = {})
    {
        QFile::remove(m_settings);
        if (!settings.isEmpty()) {
            QDir().mkpath(QFileInfo(m_settings).path());
            QVERIFY(touch(m_settings, settings));
        }
        m_frame = std::make_unique<TTintoraFrame>();
        m_frame->AutoChangeColorStartTimer->stop();
        QFile::remove(m_log);
        tintora::EnableMonitorLog(QFile::encodeName(m_log).constData());
        keeper().start();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // TINTORA_TEST_KEEP=1 keeps the folder with the DDC/CI log, to read what a test did.
        m_dir.setAutoRemove(qEnvironmentVariableIsEmpty("TINTORA_TEST_KEEP"));
        if (!m_dir.autoRemove())
            qInfo("DDC/CI log: %s", qPrintable(m_dir.filePath("IIC_Log.txt")));
        m_log = m_dir.filePath("IIC_Log.txt");
        m_lightA = m_dir.filePath("light-a.txt");
        m_lightB = m_dir.filePath("light-b.txt");
        m_off3 = m_dir.filePath("off3");
        m_settings = qEnvironmentVariable("XDG_CONFIG_HOME") + "/tintora/UserSettings.ini";
        qputenv("TINTORA_DDC_BACKEND", "sim");
        qputenv("TINTORA_SIM_DISPLAYS", "Varnell TLX27;Other Monitor;Varnell TLX27");
        // The first and the third display each have a light of their own.
        qputenv("TINTORA_SIM_AMBIENT",
                QFile::encodeName(m_lightA) + ";;" + QFile::encodeName(m_lightB));
        qputenv("TINTORA_SIM_FAULTS", "offline.3=" + QFile::encodeName(m_off3));
        auto& timing = tintora::core::TMonitorKeeper::defaultTiming();
        timing.settleMs = 150;
        timing.probeMs = 100;
        timing.backoffMs = 100;
        timing.backoffMaxMs = 400;
        previousHandler = qInstallMessageHandler(keepWarnings);
        m_clock = std::make_unique<tintora::test::FastClock>(10);
    }

    void init()
    {
        QVERIFY(touch(m_lightA, "1200 1100 900 2000\n"));
        QVERIFY(touch(m_lightB, "1000 1001 1000 3501\n"));
        QFile::remove(m_off3);
        warnings.clear();
    }

    void cleanup() { m_frame.reset(); }

    void cleanupTestCase()
    {
        m_clock.reset();
        qInstallMessageHandler(previousHandler);
    }

    void twoCorrectedDisplaysShowTheirControls()
    {
        makeFrame();
        QCOMPARE(tintora::CorrectedCount(), 2);
        QCOMPARE(tintora::CorrectedDisplays[0].index, 0);
        QCOMPARE(tintora::CorrectedDisplays[1].index, 2);
        QVERIFY(!m_frame->LinkDisplaysCheckBox->isHidden());
        QVERIFY(m_frame->LinkDisplaysCheckBox->isChecked());
        QVERIFY(!m_frame->DisplayComboBox->isHidden());
        QCOMPARE(m_frame->DisplayComboBox->count(), 2);
        const auto statuses = m_frame->displayStatuses();
        QCOMPARE(statuses.size(), 2u);
        QCOMPARE(statuses[0].index, 0u);
        QCOMPARE(statuses[1].index, 2u);
        QCOMPARE(statuses[1].name, QString("Varnell TLX27"));
        // Two of one model: their serials tell them apart.
        QVERIFY(statuses[0].serial != statuses[1].serial);
        QVERIFY(m_frame->DisplayComboBox->itemText(1).contains(statuses[1].serial));

        // The choice of display shows that display's identity.
        m_frame->DisplayComboBox->setCurrentIndex(1);
        emit m_frame->DisplayComboBox->activated(1);
        QCOMPARE(m_frame->SerialNumberLabeledEdit->text(), statuses[1].serial);
        m_frame->DisplayComboBox->setCurrentIndex(0);
        emit m_frame->DisplayComboBox->activated(0);
        QCOMPARE(m_frame->SerialNumberLabeledEdit->text(), statuses[0].serial);
    }

    void presetReachesEveryVarnellDisplay()
    {
        makeFrame();
        const QString failed = run([&] { startMode("manual"); },
                                   {{"the preset on both", [&] {
                                         return heldMatrix(First) == Preset7 &&
                                                heldMatrix(Third) == Preset7;
                                     }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(vendorWritesTo(Other), 0);
        QVERIFY(heldMatrix(Other).isEmpty());
        const auto statuses = m_frame->displayStatuses();
        QVERIFY(statuses[1].matrix.has_value());
        QCOMPARE(QList<int>(statuses[1].matrix->begin(), statuses[1].matrix->end()), Preset7);
    }

    // A preset chosen from the tray inside the pause of another preset's write (the first
    // display's): both displays end on the newer one, and the status says what they hold.
    void newerChoiceInsideAWriteWins()
    {
        makeFrame();
        const QList<int> preset12 = tintora::test::presetWire(12);
        bool chosen = false;
        const QString failed = run(
            [&] {
                QTimer::singleShot(0, this, [&] {
                    chosen = true;
                    m_frame->Lux350ComboBox->setCurrentIndex(2);
                    m_frame->Lux350ComboBoxChange(m_frame->Lux350ComboBox);
                });
                startMode("manual");
            },
            {{"the newer preset on both",
              [&] { return heldMatrix(First) == preset12 && heldMatrix(Third) == preset12; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(chosen);
        // The older matrix reached the first display only, before the newer one.
        QList<QList<int>> third;
        for (const Transfer& t : matrixWrites())
            if (t.handle == Third)
                third << t.wireValues();
        QCOMPARE(third, QList<QList<int>>{preset12});
        for (const auto& status : m_frame->displayStatuses()) {
            QVERIFY(status.matrix.has_value());
            QCOMPARE(QList<int>(status.matrix->begin(), status.matrix->end()), preset12);
        }
    }

    // Linked: one reading, each channel the mean of both sensors rounded halves up, and one
    // matrix written to both.
    void linkedWritesTheMeanToBoth()
    {
        makeFrame();
        const QList<int> expected = modelWire(mean(1200, 1000), mean(1100, 1001),
                                              mean(900, 1000), mean(2000, 3501));
        QCOMPARE(expected, modelWire(1100, 1051, 950, 2751));
        const QString failed = run([&] { startMode("auto"); },
                                   {{"the mean's matrix on both", [&] {
                                         return heldMatrix(First) == expected &&
                                                heldMatrix(Third) == expected;
                                     }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(vendorWritesTo(Other), 0);
        // Each auto matrix went to both, back to back.
        const QList<Transfer> writes = matrixWrites();
        QCOMPARE(writes.size() % 2, 0);
        for (qsizetype i = 0; i + 1 < writes.size(); i += 2) {
            QCOMPARE(writes[i].handle, First);
            QCOMPARE(writes[i + 1].handle, Third);
            QCOMPARE(writes[i].bytes, writes[i + 1].bytes);
        }
    }

    // Unlinked: each display its own sensor, its own debounce and its own matrix.
    void unlinkedEachItsOwn()
    {
        makeFrame("[CurrentUserSettings]\nLinkDisplays=0\n");
        QVERIFY(!m_frame->LinkDisplays);
        QVERIFY(!m_frame->LinkDisplaysCheckBox->isChecked());
        const QList<int> first = modelWire(1200, 1100, 900, 2000);
        const QList<int> third = modelWire(1000, 1001, 1000, 3501);
        QString failed = run([&] { startMode("auto"); },
                             {{"each its own matrix", [&] {
                                   return heldMatrix(First) == first && heldMatrix(Third) == third;
                               }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(vendorWritesTo(Other), 0);

        // Linking again applies at once: the next matrix is the mean's, on both; and it is saved.
        const QList<int> linked = modelWire(1100, 1051, 950, 2751);
        failed = run(
            [&] {
                m_frame->LinkDisplaysCheckBox->setChecked(true);
                startMode("auto");
            },
            {{"the mean's matrix on both", [&] {
                  return heldMatrix(First) == linked && heldMatrix(Third) == linked;
              }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(m_frame->LinkDisplays);
        QCOMPARE(tintora::IniFile(m_settings).readString("CurrentUserSettings", "LinkDisplays", {}),
                 QString("1"));
    }

    // One linked display is switched off (and forgets its matrix): the other goes on following
    // its light alone; switched on again, it gets the matrix back.
    void oneSwitchedOffTheOtherFollows()
    {
        makeFrame();
        const QList<int> both = modelWire(1100, 1051, 950, 2751);
        const QList<int> firstAlone = modelWire(1200, 1100, 900, 2000);
        const QList<int> firstDarker = modelWire(1300, 1150, 700, 1200);
        const QString failed = run(
            [&] { startMode("auto"); },
            {{"the mean's matrix on both",
              [&] { return heldMatrix(First) == both && heldMatrix(Third) == both; },
              [&] { QVERIFY(touch(m_off3)); }},
             {"the third silent", [&] { return !keeper().answeringOf(1); }},
             {"the first alone follows its light", [&] { return heldMatrix(First) == firstAlone; },
              [&] { QVERIFY(touch(m_lightA, "1300 1150 700 1200\n")); }},
             {"and its change", [&] { return heldMatrix(First) == firstDarker; },
              [&] { QVERIFY(QFile::remove(m_off3)); }},
             {"the third back and in step",
              [&] {
                  const QList<int> mix = modelWire(mean(1300, 1000), mean(1150, 1001),
                                                   mean(700, 1000), mean(1200, 3501));
                  return keeper().answeringOf(1) && heldMatrix(Third) == mix &&
                         heldMatrix(First) == mix;
              }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(vendorWritesTo(Other), 0);
    }

    // Unlinked, a power cycle of one display gives it back its own matrix, not the other's;
    // a resume gives each display its own again.
    void eachKeptOnItsOwn()
    {
        makeFrame("[CurrentUserSettings]\nLinkDisplays=0\n");
        const QList<int> first = modelWire(1200, 1100, 900, 2000);
        const QList<int> third = modelWire(1000, 1001, 1000, 3501);
        qsizetype mark = 0;
        const auto writesSince = [&](DDCHandle handle) {
            int n = 0;
            const QList<Transfer> writes = matrixWrites();
            for (qsizetype i = mark; i < writes.size(); ++i)
                n += writes[i].handle == handle && writes[i].rc == 0 ? 1 : 0;
            return n;
        };
        const QString failed = run(
            [&] { startMode("auto"); },
            {{"each its own matrix",
              [&] { return heldMatrix(First) == first && heldMatrix(Third) == third; },
              [&] { QVERIFY(touch(m_off3)); }},
             {"the third off, its matrix lost",
              [&] { return !keeper().answeringOf(1) && heldMatrix(Third).isEmpty(); },
              [&] {
                  mark = matrixWrites().size();
                  QVERIFY(QFile::remove(m_off3));
              }},
             {"its own matrix back", [&] { return heldMatrix(Third) == third; },
              [&] {
                  // The first kept its own matrix throughout: switching the third on is a
                  // display change, which may write the first's matrix again, never another.
                  const QList<Transfer> writes = matrixWrites();
                  QList<int> own;
                  for (qsizetype i = 0; i < mark; ++i)
                      if (writes[i].handle == First)
                          own = writes[i].bytes;
                  QVERIFY(!own.isEmpty());
                  for (qsizetype i = mark; i < writes.size(); ++i)
                      if (writes[i].handle == First)
                          QCOMPARE(writes[i].bytes, own);
                  QCOMPARE(heldMatrix(First), first);
                  mark = matrixWrites().size();
                  keeper().systemResumed();
              }},
             {"after a resume, each its own again",
              [&] { return writesSince(First) >= 1 && writesSince(Third) >= 1; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(heldMatrix(First), first);
        QCOMPARE(heldMatrix(Third), third);
    }

    // Display-change events that never stop (a bad cable, a KVM), faster than the settle time:
    // the displays are still looked after. One switched off and on again gets its matrix back
    // while the events go on.
    void flappingHoldsNoDisplayBack()
    {
        makeFrame();
        QTimer flapping;
        flapping.setInterval(keeper().timing().settleMs / 3);
        connect(&flapping, &QTimer::timeout, this, [&] { keeper().displaysChanged(); });
        const QString failed =
            run([&] { startMode("manual"); },
                {{"the preset on both",
                  [&] { return heldMatrix(First) == Preset7 && heldMatrix(Third) == Preset7; },
                  [&] {
                      flapping.start();
                      QVERIFY(touch(m_off3));
                  }},
                 {"the third off, its matrix lost",
                  [&] { return !keeper().answeringOf(1) && heldMatrix(Third).isEmpty(); },
                  [&] { QVERIFY(QFile::remove(m_off3)); }},
                 {"its matrix back while the events go on",
                  [&] { return heldMatrix(Third) == Preset7; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(flapping.isActive());
        QCOMPARE(heldMatrix(First), Preset7);
    }

    // After a display change the first display and the others are looked for in one
    // enumeration of the displays, not one each.
    void aDisplayChangeEnumeratesOnce()
    {
        makeFrame();
        qsizetype mark = 0;
        const auto since = [&](const std::function<bool(const Transfer&)>& which) {
            const QList<Transfer> log = readLog(m_log);
            int n = 0;
            for (qsizetype i = mark; i < log.size(); ++i)
                n += which(log[i]) ? 1 : 0;
            return n;
        };
        const QString failed = run(
            [&] { startMode("manual"); },
            {{"the preset on both",
              [&] { return heldMatrix(First) == Preset7 && heldMatrix(Third) == Preset7; },
              [&] {
                  mark = readLog(m_log).size();
                  keeper().displaysChanged();
              }},
             {"the matrix written again after the change", [&] {
                  return since([](const Transfer& t) {
                             return t.isMatrixWrite() && t.handle == First && t.rc == 0;
                         }) >= 1;
              }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        // Every enumeration begins with the first handle.
        QCOMPARE(since([](const Transfer& t) { return t.kind == "ENUM" && t.handle == First; }), 1);
    }

    // A Varnell display that was off at start is picked up at a display change and gets the
    // matrix the others have, without a restart.
    void displayFoundAtRunTime()
    {
        QVERIFY(touch(m_off3));
        makeFrame();
        QCOMPARE(tintora::CorrectedCount(), 1);
        QVERIFY(m_frame->LinkDisplaysCheckBox->isHidden());
        const QString failed =
            run([&] { startMode("manual"); },
                {{"the preset on the first", [&] { return heldMatrix(First) == Preset7; },
                  [&] {
                      QVERIFY(QFile::remove(m_off3));
                      keeper().displaysChanged();
                  }},
                 {"the preset on the new one", [&] { return heldMatrix(Third) == Preset7; }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(tintora::CorrectedCount(), 2);
        QVERIFY(!m_frame->LinkDisplaysCheckBox->isHidden());
        QCOMPARE(m_frame->DisplayComboBox->count(), 2);
        QCOMPARE(vendorWritesTo(Other), 0);
        // The new display has one record, the panel's, where the keeper keeps what it wrote.
        QCOMPARE(m_frame->Records.size(), std::size_t(2));
        const auto& kept = m_frame->Records[1].keeping.wire;
        QVERIFY(kept.has_value());
        QCOMPARE(QList<int>(kept->begin(), kept->end()), Preset7);
    }

    // A display that gives its EDID but never a sensor reading is said once and left out of
    // the mean.
    void silentSensorIsLeftOut()
    {
        QVERIFY(touch(m_lightB, "not a reading\n"));
        makeFrame();
        const QList<int> firstAlone = modelWire(1200, 1100, 900, 2000);
        const QString failed = run([&] { startMode("auto"); },
                                   {{"the first's own matrix on both", [&] {
                                         return heldMatrix(First) == firstAlone &&
                                                heldMatrix(Third) == firstAlone;
                                     }}});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(warnings.filter("not its ambient sensor").size(), 1);
        QVERIFY(warnings.filter("not its ambient sensor").first().contains("display 2"));
    }

    void linkSettingReadsAndSaves_data()
    {
        QTest::addColumn<QByteArray>("stored"); // "-": no such key
        QTest::addColumn<bool>("linked");
        QTest::addRow("absent") << QByteArray("-") << true;
        QTest::addRow("0") << QByteArray("0") << false;
        QTest::addRow("1") << QByteArray("1") << true;
        QTest::addRow("2") << QByteArray("2") << true;
        QTest::addRow("not a number") << QByteArray("yes") << true;
        QTest::addRow("empty") << QByteArray("") << true;
    }
    void linkSettingReadsAndSaves()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, linked);
        QByteArray settings = "[CurrentUserSettings]\nColorMode=2\n";
        if (stored != "-")
            settings += "LinkDisplays=" + stored + "\n";
        makeFrame(settings);
        QCOMPARE(m_frame->LinkDisplays, linked);
        QCOMPARE(m_frame->LinkDisplaysCheckBox->isChecked(), linked);
        // Read, never rewritten at start.
        const QString before = stored == "-" ? QString() : QString::fromLatin1(stored);
        QCOMPARE(tintora::IniFile(m_settings).readString("CurrentUserSettings", "LinkDisplays", {}),
                 before);
        m_frame->LinkDisplaysCheckBox->setChecked(!linked);
        QCOMPARE(m_frame->LinkDisplays, !linked);
        QCOMPARE(tintora::IniFile(m_settings).readString("CurrentUserSettings", "LinkDisplays", {}),
                 QString(linked ? "0" : "1"));
    }
};

TINTORA_TEST_MAIN(TestDisplaysSim, QApplication)
#include "tst_displaysSim.moc"
