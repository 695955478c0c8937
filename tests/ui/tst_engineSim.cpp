// The colour engine against the simulated monitor, checked through the DDC/CI log: the preset
// matrices, and the auto loop following a changing ambient light with the monitor's pauses.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "ColourModel.h"
#include "DdcLogReader.h"
#include "IniFile.h"
#include "ModelWire.h"
#include "MonitorLink.h"
#include "PresetWire.h"
#include "TMonitorKeeper.h"
#include "TTintoraFrame.h"
#include "TestEnv.h"

namespace {

using tintora::test::readLog;
using tintora::test::Transfer;

bool writeAmbient(const QString& path, const QByteArray& values)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(values) > 0;
}

} // namespace

class TestEngineSim : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_ambient;
    QString m_log;
    std::unique_ptr<TTintoraFrame> m_frame;

    void restartLog() { tintora::EnableMonitorLog(QFile::encodeName(m_log).constData()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_ambient = m_dir.filePath("ambient.txt");
        m_log = m_dir.filePath("IIC_Log.txt");
        QVERIFY(writeAmbient(m_ambient, "1200 1100 900 2000\n"));
        qputenv("TINTORA_DDC_BACKEND", "sim");
        qputenv("TINTORA_SIM_AMBIENT", QFile::encodeName(m_ambient));
        qunsetenv("TINTORA_SIM_DISPLAYS");
        qunsetenv("TINTORA_SIM_FAULTS");
        m_frame = std::make_unique<TTintoraFrame>();
        QCOMPARE(tintora::SelectedDisplay, 0);
        // The panel starts in disable mode without a settings file: manual page from here on.
        m_frame->ColorChangeRadioGroup->setItemIndex(1);
        m_frame->AutoChangeColorStartTimer->stop();
    }

    void cleanupTestCase()
    {
        QFile::remove(m_frame->SettingsFile->fileName());
        m_frame.reset();
    }

    void presets_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("word");
        QTest::addColumn<QList<int>>("inputs"); // R, G, B, luminance the edits show
        QTest::addColumn<QList<int>>("wire");   // output R, G, B rows of input coefficients

        const QList<int> a{1429, 1001, 569}, d50{1103, 1013, 884}, d65{1000, 1000, 1000};
        using tintora::test::presetWire;
        QTest::addRow("1 lux A") << 0 << 0 << 1 << (a + QList<int>{10}) << presetWire(0);
        QTest::addRow("1 lux D50") << 0 << 1 << 17 << (d50 + QList<int>{10}) << presetWire(1);
        QTest::addRow("1 lux D65") << 0 << 2 << 33 << (d65 + QList<int>{10}) << presetWire(2);
        QTest::addRow("64 lux A") << 1 << 0 << 81 << (a + QList<int>{640}) << presetWire(5);
        QTest::addRow("64 lux D50") << 1 << 1 << 97 << (d50 + QList<int>{640}) << presetWire(6);
        QTest::addRow("64 lux D65") << 1 << 2 << 113 << (d65 + QList<int>{640}) << presetWire(7);
        QTest::addRow("350 lux A") << 2 << 0 << 161 << (a + QList<int>{3500}) << presetWire(10);
        QTest::addRow("350 lux D50") << 2 << 1 << 177 << (d50 + QList<int>{3500}) << presetWire(11);
        QTest::addRow("350 lux D65") << 2 << 2 << 193 << (d65 + QList<int>{3500}) << presetWire(12);
    }

    // Each preset as the user picks it in its combo box, whichever level was checked before.
    void presets()
    {
        QFETCH(int, level);
        QFETCH(int, row);
        QFETCH(int, word);
        QFETCH(QList<int>, inputs);
        QFETCH(QList<int>, wire);
        QComboBox* boxes[3] = {m_frame->Lux1ComboBox, m_frame->Lux64ComboBox,
                               m_frame->Lux350ComboBox};
        QCheckBox* checks[3] = {m_frame->Lux1CheckBox, m_frame->Lux64CheckBox,
                                m_frame->Lux350CheckBox};
        restartLog();

        boxes[level]->setCurrentIndex(row);
        emit boxes[level]->activated(row);

        QList<QList<int>> sent;
        for (const Transfer& t : readLog(m_log, {"WRITE", "READ"}))
            if (t.isMatrixWrite())
                sent << t.wireValues();
        QCOMPARE(sent, QList<QList<int>>{wire});
        for (int i = 0; i < 3; ++i)
            QCOMPARE(checks[i]->isChecked(), i == level);
        QCOMPARE(m_frame->CurrentColorMode, word);
        QCOMPARE(tintora::IniFile(m_frame->SettingsFile->fileName())
                     .readInteger("CurrentUserSettings", "ColorMode", -1),
                 word);
        const QList<int> shown{m_frame->GivenRLabeledEdit->text().toInt(),
                               m_frame->GivenGLabeledEdit->text().toInt(),
                               m_frame->GivenBLabeledEdit->text().toInt(),
                               m_frame->GivenLuminanceLabeledEdit->text().toInt()};
        QCOMPARE(shown, inputs);
        QCOMPARE(m_frame->ResultSettingMemo->lines().size(), 3);
        const auto last = m_frame->MonitorKeeper->lastWriteOf(0);
        QVERIFY(last.has_value());
        QCOMPARE(last->reason, tintora::core::WriteReason::preset(word >> 4,
                                                                tintora::core::ChoiceOrigin::Window));
    }

    // The light changes after the sixth poll; the loop stops after the eleventh.
    void autoLoopFollowsTheLight()
    {
        QVERIFY(writeAmbient(m_ambient, "1200 1100 900 2000\n"));
        restartLog();
        int polls = 0;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, this, [&] {
            polls = 0;
            for (const Transfer& t : readLog(m_log, {"WRITE", "READ"}))
                if (t.isSensorReply() && t.bytes[6] == 3)
                    ++polls;
            if (polls == 6)
                QVERIFY(writeAmbient(m_ambient, "900 1000 1300 800\n"));
            if (polls >= 11)
                m_frame->CurrentColorMode = 2;
        });
        watch.start();
        QList<tintora::core::WriteReason> reasons;
        const auto noted = connect(m_frame->MonitorKeeper, &tintora::core::TMonitorKeeper::stateChanged,
                                   this, [&] {
                                       if (const auto last = m_frame->MonitorKeeper->lastWriteOf(0);
                                           last && (reasons.isEmpty() || reasons.last() != last->reason))
                                           reasons << last->reason;
                                   });
        m_frame->CurrentColorMode = 0;
        m_frame->AutoChangeColorStartTimerTimer(m_frame->AutoChangeColorStartTimer);
        watch.stop();
        disconnect(noted);

        const QList<Transfer> log = readLog(m_log, {"WRITE", "READ"});
        QList<int> pollStarts, pollEnds; // indices of each poll's first request and last reply
        QList<int> matrixAt;             // polls done before each matrix write
        QList<QList<int>> matrices;
        int channel = 0;
        for (int i = 0; i < log.size(); ++i) {
            const Transfer& t = log[i];
            if (t.isSensorRequest()) {
                // Channels in order, each request answered by the next line after the query's
                // plain sleep.
                QCOMPARE(t.bytes[5], channel);
                QVERIFY(i + 1 < log.size() && log[i + 1].isSensorReply());
                QCOMPARE(log[i + 1].bytes[6], channel);
                QVERIFY2(log[i + 1].ms - t.ms >= 39.9, qPrintable(QString::number(i)));
                if (channel == 0)
                    pollStarts << i;
                if (channel == 3)
                    pollEnds << i + 1;
                channel = (channel + 1) % 4;
            } else if (t.isMatrixWrite()) {
                matrixAt << static_cast<int>(pollEnds.size());
                matrices << t.wireValues();
            } else {
                QVERIFY2(t.isSensorReply(), qPrintable(QString::number(i)));
            }
            // Every other transfer is followed by the channel's pause before the next one.
            if (i + 1 < log.size() && !t.isSensorRequest())
                QVERIFY2(log[i + 1].ms - t.ms >= 79.9, qPrintable(QString::number(i)));
        }
        QCOMPARE(pollEnds.size(), 11);
        QCOMPARE(pollStarts.size(), 11);
        // Between polls the loop's own pause comes on top of the last transfer's.
        for (int p = 0; p + 1 < pollStarts.size(); ++p)
            QVERIFY2(log[pollStarts[p + 1]].ms - log[pollEnds[p]].ms >= 579.9,
                     qPrintable(QString::number(p)));
        // A first reading counts as a change and the new light is seen at poll 7: each is acted on
        // at the third poll after it.
        QCOMPARE(matrixAt, (QList<int>{4, 10}));
        QCOMPARE(matrices, (QList<QList<int>>{modelWire(1200, 1100, 900, 2000),
                                              modelWire(900, 1000, 1300, 800)}));
        QCOMPARE(AutoLoopActive, 0);
        // The first matrix follows what started the loop (here the preset chosen last); the
        // second, the light's change from what the first was made of.
        const std::int32_t before[4] = {1200, 1100, 900, 2000};
        const std::int32_t after[4] = {900, 1000, 1300, 800};
        QCOMPARE(reasons.size(), 2);
        QCOMPARE(reasons[0].kind, tintora::core::WriteReason::Kind::Preset);
        QCOMPARE(reasons[1], tintora::core::WriteReason::light(before, after));
        QCOMPARE(reasons[1].detail(), "light changed 60 % (200 → 80 lx, " +
                                          QString::number(reasons[1].fromKelvin) + " → " +
                                          QString::number(reasons[1].toKelvin) + " K)");
    }
};

TINTORA_TEST_MAIN(TestEngineSim, QApplication)
#include "tst_engineSim.moc"
