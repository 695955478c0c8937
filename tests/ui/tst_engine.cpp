// The colour engine against a recording stand-in for the monitor: debounce, low-light averaging,
// the auto loop and its guards against re-entry, the mode words and the diagnostics page.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "ColourModel.h"
#include "DelayMs.h"
#include "FakeDdc.h"
#include "IniFile.h"
#include "ModelWire.h"
#include "MonitorLink.h"
#include "PresetWire.h"
#include "TTintoraFrame.h"
#include "TestClock.h"
#include "TestEnv.h"

using tintora::test::FakeDdc;
using Call = FakeDdc::Call;
using Kind = FakeDdc::Kind;
using Sensor = QList<int>;

namespace {

// Matches the six-byte request that starts a sensor reading by length and first three bytes. The
// remaining bytes are left open, so the match holds whatever they carry.
bool isSensorRequest(const Call& c)
{
    return c.kind == Kind::Write && c.bytes.size() == 6 && c.bytes[0] == 0x01 &&
           c.bytes[1] == 0xFE && c.bytes[2] == 0x0C;
}

// Length and prefix are both tested before the payload is looked at. wireValues() indexes up to
// byte 22 without a check of its own, so calls should pass this test first.
bool isMatrixWrite(const Call& c)
{
    return c.kind == Kind::Write && c.bytes.size() == 23 && c.bytes[0] == 0x03 &&
           c.bytes[1] == 0xFE && c.bytes[2] == 0x08;
}

// The reply that answers channel `channel`: byte 6 of the delivered packet names it.
bool isSensorReply(const Call& c, int channel)
{
    return c.kind == Kind::Read && c.result == 0 && c.bytes.size() == 10 && c.bytes[6] == channel;
}

// Decodes the nine matrix entries, which follow five leading bytes as 16-bit values with the high
// byte first: bytes 0x04 0x00 give 4 * 256 + 0 = 1024. The last entry sits in bytes 21 and 22,
// which is why the write is 23 bytes long.
QList<int> wireValues(const Call& c)
{
    QList<int> values;
    for (int i = 0; i < 9; ++i)
        values << ((c.bytes[5 + 2 * i] << 8) | c.bytes[6 + 2 * i]);
    return values;
}

// The nine values in the order in which wireValues() returns them, with 1024 on the diagonal. The
// tests expect this matrix when the correction is disabled.
const QList<int> Identity{1024, 0, 0, 0, 1024, 0, 0, 0, 1024};
const QList<int> Preset7 = tintora::test::presetWire(7); // 64 lux, D65

} // namespace

// Each test drives a real TTintoraFrame while the fake records its library calls. init() hangs a
// recorder on the fake that counts finished sensor readings, stores an Event and then runs the
// test's own m_hook. A test steers the engine from that hook, in the middle of a call, and
// afterwards judges the recorded events, the panel's controls and the settings file.
class TestEngine : public QObject
{
    Q_OBJECT

    // One library call, with the engine's state at that moment.
    struct Event
    {
        Call call;
        // Above 0 while the engine is inside one of its pauses, so a call made by a handler
        // running there can be told from one made by the loop itself.
        int delayDepth;
        // Copy of the global AutoLoopActive, which must be 1 during a loop and 0 after it.
        int loopActive;
        // Sensor readings finished so far. The reply that finishes a reading already counts
        // itself, so a matrix write with 4 here came after the fourth complete reading.
        int pollsDone;
    };

    // The engine's pauses pass without waiting: these tests count turns, not milliseconds
    // (tst_engineSim follows the loop with its real pauses).
    tintora::test::TestClock m_clock;
    // Declared before m_frame, so the frame would also be destroyed first by member order, while
    // the fake it talks to still exists.
    std::unique_ptr<FakeDdc> m_fake;
    std::unique_ptr<TTintoraFrame> m_frame;
    std::vector<Event> m_events;
    // Grows at the reply for channel 3, the last one of a reading. It equals the loop's polls only
    // in bright light, since a dark poll may take several readings.
    int m_polls = 0;
    // Set by a test to act at a chosen call. It runs inside the engine's call, so what it changes
    // is seen by the engine as soon as the call returns.
    std::function<void(const Call&)> m_hook;

    std::vector<Event> matrixWrites() const
    {
        std::vector<Event> out;
        for (const Event& e : m_events)
            if (isMatrixWrite(e.call))
                out.push_back(e);
        return out;
    }

    // Reads the mode word back from the file through a fresh IniFile, so a test sees what was
    // really stored. The default of -999 is no mode word, so a missing entry fails the comparison.
    int savedMode() const
    {
        return tintora::IniFile(m_frame->SettingsFile->fileName())
            .readInteger("CurrentUserSettings", "ColorMode", -999);
    }

    Sensor currentSensor() const
    {
        return Sensor(std::begin(m_frame->CurrentSensor), std::end(m_frame->CurrentSensor));
    }

    // The four values as the panel shows them, in the same order as CurrentSensor: R, G, B,
    // luminance. Comparing both shows that display and engine agree.
    Sensor shownSensor() const
    {
        Sensor shown;
        for (TLabeledEdit* edit : {m_frame->GivenRLabeledEdit, m_frame->GivenGLabeledEdit,
                                   m_frame->GivenBLabeledEdit, m_frame->GivenLuminanceLabeledEdit})
            shown << edit->text().toInt();
        return shown;
    }

    // Runs f inside the next pause, the way a timer or a click reaches the program there.
    void inNextPause(std::function<void()> f) { QTimer::singleShot(0, m_frame.get(), f); }

    // Starts the saved auto mode as the main window does, and returns when the loop has ended.
    void runAutoLoop()
    {
        // The low four bits of the mode word choose the mode and the rest hold the preset number,
        // so 0 is auto with preset 0. Setting the field directly neither saves the word nor arms
        // the start timer.
        m_frame->CurrentColorMode = 0;
        // The slot is called directly, and the loop runs inside this call. A test therefore has to
        // end it from m_hook or from a handler in a pause, or the call does not come back.
        m_frame->AutoChangeColorStartTimerTimer(m_frame->AutoChangeColorStartTimer);
    }

private slots:
    // The fake must be installed before the frame is built, as the frame finds its display through
    // it. Recording starts after that, so calls made during construction do not count in the
    // tests.
    void init()
    {
        m_fake = std::make_unique<FakeDdc>();
        m_fake->setDisplays({"Varnell TLX27"});
        m_fake->install();
        m_frame = std::make_unique<TTintoraFrame>();
        QCOMPARE(tintora::SelectedDisplay, 0);
        QCOMPARE(AutoLoopActive, 0);
        // Each panel counts its own stable polls, from a recompute due.
        QCOMPARE(m_frame->DebounceCounter, 259);
        m_events.clear();
        m_polls = 0;
        m_hook = nullptr;
        m_fake->onCall = [this](const Call& c) {
            if (isSensorReply(c, 3))
                ++m_polls;
            // The event is stored before the hook runs, so it shows the engine's state from before
            // the hook changed anything, while m_polls already includes this reply.
            m_events.push_back({c, tintora::DelayDepth, AutoLoopActive, m_polls});
            if (m_hook)
                m_hook(c);
        };
    }

    // Takes the recorder away first, so that calls made during teardown no longer reach the test's
    // state. The settings file is removed while the frame can still name it. Without that, the
    // next test would start with this one's mode instead of the default.
    void cleanup()
    {
        m_fake->onCall = nullptr;
        m_hook = nullptr;
        m_frame->AutoChangeColorStartTimer->stop();
        QFile::remove(m_frame->SettingsFile->fileName());
        m_frame.reset();
        m_fake.reset();
    }

    // Each row gives the starting state, the readings and the result of each check. By these rows
    // a change stores the reading as the new reference, leaves the counter at 256 and returns 0.
    // The third steady reading after it returns 1 and sets the counter to 0, where it stays while
    // the light is steady.
    void debounce_data()
    {
        QTest::addColumn<Sensor>("reference");
        QTest::addColumn<int>("counter");
        QTest::addColumn<QList<Sensor>>("polls");
        QTest::addColumn<QList<int>>("results");
        QTest::addColumn<int>("finalCounter");
        QTest::addColumn<Sensor>("finalReference");

        const Sensor k1000{1000, 1000, 1000, 1000};
        const Sensor a{1200, 1100, 900, 2000};
        const Sensor b{1100, 1100, 1100, 1100};
        const Sensor c{1200, 1200, 1200, 1200};

        // The starting values match a fresh panel. Although the counter of 259 means that a
        // recompute is due, the jump from {1, 1, 1, 0} to a counts as a change first, so the 1
        // comes at the fourth reading and not at the first. addRow() takes a printf format, hence
        // the doubled percent signs in the rows below.
        QTest::addRow("fresh start: first poll is a change, fourth poll computes")
            << Sensor{1, 1, 1, 0} << 259 << QList<Sensor>{a, a, a, a, a, a}
            << QList<int>{0, 0, 0, 1, 0, 0} << 0 << a;
        // The percentage is cut to a whole number: 1059 and 941 are 5.9 % away from 1000, count as
        // 5 and pass as steady. At 1060 or 940 the difference is 6 and a change is seen, as the
        // next two rows show.
        QTest::addRow("5 %% either way is no change")
            << k1000 << 0 << QList<Sensor>{{1059, 941, 1059, 941}, {1000, 1000, 1059, 941}}
            << QList<int>{0, 0} << 0 << k1000;
        QTest::addRow("6 %% up in red is a change")
            << k1000 << 0 << QList<Sensor>{{1060, 1000, 1000, 1000}} << QList<int>{0} << 256
            << Sensor{1060, 1000, 1000, 1000};
        QTest::addRow("6 %% down in luminance is a change")
            << k1000 << 0 << QList<Sensor>{{1000, 1000, 1000, 940}} << QList<int>{0} << 256
            << Sensor{1000, 1000, 1000, 940};
        // From 1060 to 1000 the difference is 60. That is 5.66 % of the reference, so no change,
        // but it would be 6 % if taken of the reading.
        QTest::addRow("percent of the reference, not of the reading")
            << Sensor{1060, 1060, 1060, 1060} << 0 << QList<Sensor>{k1000} << QList<int>{0} << 0
            << Sensor{1060, 1060, 1060, 1060};
        // From 1000 to 1100 is a change of 10 %, and from 1100 to 1200 one of 9 %, measured
        // against the reference just stored. The second change comes at the third reading, so the
        // 1 arrives three readings later, at the sixth.
        QTest::addRow("a second change restarts the count")
            << k1000 << 0 << QList<Sensor>{b, b, c, c, c, c, c} << QList<int>{0, 0, 0, 0, 0, 1, 0}
            << 0 << c;
        // The other channels have doubled, which would be a change, yet a colour channel at 1
        // makes the whole reading void: neither the reference nor the counter moves.
        QTest::addRow("a channel at 1 freezes counter and reference")
            << k1000 << 257 << QList<Sensor>{{1, 2000, 2000, 2000}} << QList<int>{0} << 257
            << k1000;
        QTest::addRow("luminance at 0 freezes a due recompute")
            << k1000 << 258 << QList<Sensor>{{1000, 1000, 1000, 0}} << QList<int>{0} << 258
            << k1000;
    }

    void debounce()
    {
        QFETCH(Sensor, reference);
        QFETCH(int, counter);
        QFETCH(QList<Sensor>, polls);
        QFETCH(QList<int>, results);
        QFETCH(int, finalCounter);
        QFETCH(Sensor, finalReference);

        // Reference, counter and readings are written straight into the frame, so the check is
        // tested without a sensor and from states that a loop would reach only after several
        // polls.
        std::copy(reference.begin(), reference.end(), m_frame->ReferenceSensor);
        m_frame->DebounceCounter = counter;
        QList<int> got;
        for (const Sensor& poll : polls) {
            std::copy(poll.begin(), poll.end(), m_frame->CurrentSensor);
            got << m_frame->CheckIfAmbientLightIsOverThreshold();
        }
        QCOMPARE(got, results);
        QCOMPARE(m_frame->DebounceCounter, finalCounter);
        QCOMPARE(Sensor(std::begin(m_frame->ReferenceSensor), std::end(m_frame->ReferenceSensor)),
                 finalReference);
    }

    void lowLightAveraging_data()
    {
        QTest::addColumn<QList<Sensor>>("readings"); // what the sensor answers, reading by reading
        QTest::addColumn<int>("failFrom");           // first reading that fails, 0 for none
        QTest::addColumn<int>("leaveAutoDuring");    // reading during which auto ends, 0 for none
        QTest::addColumn<Sensor>("expected");
        QTest::addColumn<int>("readingsTaken");

        // Stands after the readings that should be used. One reading too many would pull the mean
        // far away from the expected values.
        const Sensor junk{5000, 5000, 5000, 5000};
        QTest::addRow("10 counts: one reading")
            << QList<Sensor>{{500, 400, 300, 10}, junk} << 0 << 0 << Sensor{500, 400, 300, 10} << 1;
        // The luminance of 9 is below the limit of 10, so five readings are averaged and the
        // fraction is dropped: R is 504 / 5 = 100.8 and becomes 100, G 253 / 5 = 50.6 becomes 50,
        // B 38 / 5 = 7.6 becomes 7, luminance 44 / 5 = 8.8 becomes 8.
        QTest::addRow("9 counts: five readings, truncated")
            << QList<Sensor>{{100, 50, 7, 9}, {101, 50, 7, 9}, {101, 51, 8, 8},
                             {101, 51, 8, 9}, {101, 51, 8, 9}, junk}
            << 0 << 0 << Sensor{100, 50, 7, 8} << 5;
        // The mean is divided by the readings that succeeded, here two: R is 203 / 2 = 101.5, cut
        // to 101. Dividing by five would give 40.
        QTest::addRow("a failed extra reading is left out")
            << QList<Sensor>{{100, 50, 7, 9}, {103, 52, 9, 7}, junk} << 3 << 0
            << Sensor{101, 51, 8, 8} << 2;
        // With nothing to average, the result is {1, 1, 1, 0}, the kind of reading that the
        // debounce check leaves out of account.
        QTest::addRow("a failed first reading takes no more")
            << QList<Sensor>{junk} << 1 << 0 << Sensor{1, 1, 1, 0} << 0;
        // Auto ends in the middle of the second reading. That reading is still finished and
        // counted, and no third one is taken.
        QTest::addRow("leaving auto ends the averaging")
            << QList<Sensor>{{100, 50, 7, 9}, {103, 52, 9, 7}, junk} << 0 << 2
            << Sensor{101, 51, 8, 8} << 2;
    }

    void lowLightAveraging()
    {
        QFETCH(QList<Sensor>, readings);
        QFETCH(int, failFrom);
        QFETCH(int, leaveAutoDuring);
        QFETCH(Sensor, expected);
        QFETCH(int, readingsTaken);

        int done = 0;
        // Answers with the row of the current reading. The index is held at the last row, so extra
        // readings get the junk values instead of running past the list.
        m_fake->setSensorFunction([&](DDCHandle, int channel) {
            return static_cast<std::uint16_t>(
                readings[std::min<qsizetype>(done, readings.size() - 1)][channel]);
        });
        // Both conditions compare against the wanted reading minus one, because done counts
        // finished readings. With 0 in the table they compare against -1, which done never equals,
        // so nothing is triggered. The increment stands after the channel test and so happens once
        // per reading.
        m_hook = [&](const Call& c) {
            if (isSensorReply(c, 3) && ++done == failFrom - 1)
                m_fake->failNextReads(1000);
            if (isSensorReply(c, 1) && done == leaveAutoDuring - 1)
                m_frame->CurrentColorMode = 2;
        };
        // A failure from the first reading on has to be set up beforehand, as the hook acts only
        // after a reading has been completed.
        if (failFrom == 1)
            m_fake->failNextReads(1000);

        m_frame->CurrentColorMode = 0;
        m_frame->GetAndUpdateAmbientSensorValue();
        m_fake->failNextReads(0);

        QCOMPARE(done, readingsTaken);
        QCOMPARE(currentSensor(), expected);
        QCOMPARE(shownSensor(), expected);
    }

    // Two runs in the same light, ended after six and five polls. Each must send one matrix, after
    // its fourth poll, and none for the steady polls that follow. The second run can only do so if
    // the loop forgets its reference at the end, which is why ReferenceSensor is expected to be
    // all 0.
    void autoLoopComputesAtFourthPollOfEveryRun()
    {
        m_fake->setSensor(1200, 1100, 900, 2000);
        int endAfter = 6;
        // The mode word set to 2, as Exit does, while the loop is at work.
        m_hook = [&](const Call& c) {
            if (isSensorReply(c, 3) && m_polls == endAfter)
                m_frame->CurrentColorMode = 2;
        };

        for (int run = 1; run <= 2; ++run) {
            m_events.clear();
            m_polls = 0;
            runAutoLoop();

            QCOMPARE(m_polls, endAfter);
            const std::vector<Event> writes = matrixWrites();
            QCOMPARE(writes.size(), std::size_t{1});
            QCOMPARE(writes[0].pollsDone, 4);
            QCOMPARE(wireValues(writes[0].call), modelWire(1200, 1100, 900, 2000));
            QCOMPARE(shownSensor(), (Sensor{1200, 1100, 900, 2000}));
            QCOMPARE(AutoLoopActive, 0);
            QCOMPARE(
                Sensor(std::begin(m_frame->ReferenceSensor), std::end(m_frame->ReferenceSensor)),
                (Sensor{0, 0, 0, 0}));
            // The hook holds endAfter by reference, so the second run ends at the new count
            // without a new hook.
            endAfter = 5;
        }
    }

    void autoLoopStartsOnlyOnce_data()
    {
        QTest::addColumn<bool>("manualFirst");
        QTest::addRow("auto chosen again") << false;
        QTest::addRow("manual, then auto in one pause") << true;
    }

    void autoLoopStartsOnlyOnce()
    {
        QFETCH(bool, manualFirst);
        m_fake->setSensor(1200, 1100, 900, 2000);
        TRadioGroup* group = m_frame->ColorChangeRadioGroup;
        {
            // Selects auto without the signal that would arm the start timer. The loop is started
            // by runAutoLoop() alone, and a timer firing later would blur the count of starts.
            const QSignalBlocker quiet(group);
            group->setItemIndex(0);
        }
        m_hook = [&](const Call& c) {
            if (!isSensorReply(c, 3))
                return;
            // Queued during the second reading, so the handler runs in a pause while the loop is
            // active. A restarted debounce would then show as a matrix later than the fourth poll,
            // and a second loop as AutoLoopActive at 2.
            if (m_polls == 2)
                inNextPause([&] {
                    if (manualFirst) {
                        group->setItemIndex(1);
                        group->setItemIndex(0);
                    } else {
                        // The tray's auto item, and every other way back into the loop.
                        group->setItemIndex(0);
                        m_frame->ColorChangeRadioGroupClick(group);
                        m_frame->AutoChangeColorStartTimerTimer(m_frame->AutoChangeColorStartTimer);
                        m_frame->AutoColorMode(nullptr);
                    }
                });
            if (m_polls == 5)
                inNextPause([&] { group->setItemIndex(2); });
        };

        runAutoLoop();
        // Marks where the loop's events end. Waiting for the start timer below adds further
        // events, made after the loop, for which the checks on depth and loop count do not hold.
        const std::size_t loopEvents = m_events.size();

        QCOMPARE(m_polls, 5);
        // A second loop or a mode started inside a pause would talk to the monitor from there.
        for (std::size_t i = 0; i < loopEvents; ++i) {
            if (isSensorRequest(m_events[i].call) || isMatrixWrite(m_events[i].call))
                QCOMPARE(m_events[i].delayDepth, 0);
            QCOMPARE(m_events[i].loopActive, 1);
        }
        std::vector<Event> writes = matrixWrites();
        QCOMPARE(writes.size(), std::size_t{1});
        QCOMPARE(writes[0].pollsDone, 4);
        QCOMPARE(wireValues(writes[0].call), modelWire(1200, 1100, 900, 2000));

        // Disable, chosen at the last turn, starts once the loop has returned.
        QTRY_COMPARE(matrixWrites().size(), std::size_t{2});
        QCOMPARE(wireValues(matrixWrites()[1].call), Identity);
        QCOMPARE(m_frame->CurrentColorMode, 2);
        QCOMPARE(savedMode(), 2);
        QCOMPARE(m_polls, 5);
    }

    void presetChosenDuringLoopEndsIt()
    {
        // In steady light the fourth poll is the one that computes a matrix, so the preset is
        // chosen after three finished readings and halfway through the next.
        m_fake->setSensor(1200, 1100, 900, 2000);
        {
            const QSignalBlocker quiet(m_frame->ColorChangeRadioGroup);
            m_frame->ColorChangeRadioGroup->setItemIndex(0);
        }
        // The tray's "64Lux / D65" in the middle of the poll whose turn would compute a matrix.
        m_hook = [&](const Call& c) {
            if (isSensorReply(c, 1) && m_polls == 3)
                inNextPause([&] {
                    m_frame->ColorChangeRadioGroup->setItemIndex(1);
                    // setCurrentIndex() does not emit activated(), the signal of a user's choice,
                    // so the handler is called directly afterwards.
                    m_frame->Lux64ComboBox->setCurrentIndex(2);
                    m_frame->Lux64ComboBoxChange(m_frame->Lux64ComboBox);
                });
        };

        runAutoLoop();

        // The fourth reading is completed, but its matrix must not be sent, or it would overwrite
        // the preset just chosen. The one write recorded so far is the preset's, made inside the
        // pause.
        QCOMPARE(m_polls, 4);
        QCOMPARE(AutoLoopActive, 0);
        std::vector<Event> writes = matrixWrites();
        QCOMPARE(writes.size(), std::size_t{1});
        QVERIFY(writes[0].delayDepth > 0);
        QCOMPARE(wireValues(writes[0].call), Preset7);
        // The start timer that the radio group armed applies the preset again after the loop.
        QTRY_COMPARE(matrixWrites().size(), std::size_t{2});
        QCOMPARE(matrixWrites()[1].delayDepth, 0);
        QCOMPARE(wireValues(matrixWrites()[1].call), Preset7);
        // 113 is 7 * 16 + 1: preset 7 in the upper bits and the preset mode, item 1 of the radio
        // group, in the lower four.
        QCOMPARE(m_frame->CurrentColorMode, 113);
        QCOMPARE(savedMode(), 113);
        // The panel shows the preset's values and not the loop's last reading of {1200, 1100, 900,
        // 2000}.
        QCOMPARE(shownSensor(), (Sensor{1000, 1000, 1000, 640}));
    }

    // Walks through the modes on one panel and checks the word, the settings file, the timer and
    // the matrix at each step. The preset number has to survive the other modes: 114 is preset 7
    // with disable, 112 preset 7 with auto.
    void modeWords()
    {
        QSignalSpy modeSpy(m_frame.get(), &TTintoraFrame::colorModeChanged);
        TRadioGroup* group = m_frame->ColorChangeRadioGroup;
        QCOMPARE(group->itemIndex(), 2); // no settings file: disable
        // The tray's "64Lux / D65": applied at once, and again by the start timer.
        group->setItemIndex(1);
        m_frame->Lux64ComboBox->setCurrentIndex(2);
        emit m_frame->Lux64ComboBox->activated(2);
        QCOMPARE(savedMode(), 113);
        QTRY_COMPARE(matrixWrites().size(), std::size_t{2});
        QCOMPARE(wireValues(matrixWrites()[0].call), Preset7);
        QCOMPARE(wireValues(matrixWrites()[1].call), Preset7);

        struct Step
        {
            int item;
            int word;
            QList<int> matrix;
        };
        // Disable comes first and the preset second, so the second step shows that preset 7
        // returns without being chosen again.
        for (const Step& step : {Step{2, 114, Identity}, Step{1, 113, Preset7}}) {
            m_events.clear();
            group->setItemIndex(step.item);
            QCOMPARE(savedMode(), step.word);
            QCOMPARE(m_frame->CurrentColorMode, step.word);
            QCOMPARE(m_frame->ColorModeMemoPageControl->currentIndex(), step.item);
            // Nothing is sent at once: the 200 ms start timer applies the choice.
            QVERIFY(matrixWrites().empty());
            QVERIFY(m_frame->AutoChangeColorStartTimer->isActive());
            QVERIFY(m_frame->AutoChangeColorStartTimer->isSingleShot());
            QCOMPARE(m_frame->AutoChangeColorStartTimer->interval(), 200);
            QTRY_COMPARE(matrixWrites().size(), std::size_t{1});
            QVERIFY(!m_frame->AutoChangeColorStartTimer->isActive());
            QCOMPARE(wireValues(matrixWrites()[0].call), step.matrix);
        }

        // Auto starts the loop; it ends as Exit ends it, after its first poll.
        m_hook = [&](const Call& c) {
            if (isSensorReply(c, 3))
                m_frame->CurrentColorMode = 2;
        };
        m_polls = 0;
        group->setItemIndex(0);
        QCOMPARE(savedMode(), 112);
        QTRY_COMPARE(m_polls, 1);
        QTRY_COMPARE(AutoLoopActive, 0);
        // The hook set the field to 2 directly, which is not a choice by the user, so the file
        // still holds the auto mode for the next start.
        QCOMPARE(savedMode(), 112);

        QList<int> modes;
        for (const QList<QVariant>& args : modeSpy)
            modes << args.at(0).toInt();
        // Item 1 first gives word 1, with preset 0, before the combo box makes it 113. The timer
        // applying a preset again adds no further signal, nor does the hook's direct assignment of
        // 2.
        QCOMPARE(modes, (QList<int>{1, 113, 114, 113, 112}));
    }

    void modeChosenDuringDisableStands_data()
    {
        QTest::addColumn<int>("item"); // what the tray chooses inside the identity write's pause
        QTest::addColumn<int>("word");
        QTest::addColumn<QList<int>>("lastMatrix");
        QTest::addRow("preset 64 lux D65") << 1 << 113 << Preset7;
        QTest::addRow("auto") << 0 << 112 << Identity;
    }

    // Disable's identity write pauses and runs handlers: a mode chosen there stands, in the word,
    // the panel's controls and the settings file, and its matrix is the last one sent.
    void modeChosenDuringDisableStands()
    {
        QFETCH(int, item);
        QFETCH(int, word);
        QFETCH(QList<int>, lastMatrix);
        m_frame->CurrentColorMode = 0x72; // preset 7 kept, disable
        m_hook = [&](const Call& c) {
            if (!isMatrixWrite(c) || wireValues(c) != Identity)
                return;
            m_hook = nullptr;
            inNextPause([&] {
                m_frame->ColorChangeRadioGroup->setItemIndex(item);
                if (item == 1) {
                    m_frame->Lux64ComboBox->setCurrentIndex(2);
                    m_frame->Lux64ComboBoxChange(m_frame->Lux64ComboBox);
                }
            });
        };

        m_frame->DisableColorMode();

        QCOMPARE(m_frame->CurrentColorMode, word);
        QCOMPARE(savedMode(), word);
        QCOMPARE(m_frame->ColorChangeRadioGroup->itemIndex(), item);
        QCOMPARE(m_frame->Lux64CheckBox->isChecked(), item == 1);
        const std::vector<Event> writes = matrixWrites();
        // The preset is sent from within the pause and makes a second write. Auto sends nothing
        // yet, as its loop only begins when the start timer fires, and cleanup() stops that timer.
        QCOMPARE(writes.size(), std::size_t(item == 1 ? 2 : 1));
        QCOMPARE(wireValues(writes.front().call), Identity);
        QCOMPARE(wireValues(writes.back().call), lastMatrix);
        // The choice armed the start timer, which starts the chosen mode, not Disable.
        QVERIFY(m_frame->AutoChangeColorStartTimer->isActive());
    }

    void comboBoxWithoutRow_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("ticked"); // the word once the level's box is ticked afterwards
        // In these rows the preset number is 5 * level + row, and the word is that number * 16 +
        // 1. Level 0 with row 0 gives 1, level 1 with row 1 gives 6 * 16 + 1 = 97, and level 2
        // with row 0 gives 10 * 16 + 1 = 161.
        QTest::addRow("1 lux") << 0 << 1;
        QTest::addRow("64 lux") << 1 << 97;
        QTest::addRow("350 lux") << 2 << 161;
    }

    // Text typed into a combo box that names no row changes nothing; ticking the level's box
    // afterwards applies the row the combo box showed before the typing.
    void comboBoxWithoutRow()
    {
        QFETCH(int, level);
        QFETCH(int, ticked);
        QComboBox* boxes[3] = {m_frame->Lux1ComboBox, m_frame->Lux64ComboBox,
                               m_frame->Lux350ComboBox};
        QCheckBox* checks[3] = {m_frame->Lux1CheckBox, m_frame->Lux64CheckBox,
                                m_frame->Lux350CheckBox};
        m_frame->Lux64ComboBox->setCurrentIndex(1);
        emit m_frame->Lux64ComboBox->activated(1); // 64 lux, D50
        QCOMPARE(savedMode(), 97);
        const Sensor before = currentSensor();
        const std::size_t writes = matrixWrites().size();

        boxes[level]->lineEdit()->clear();
        QTest::keyClicks(boxes[level]->lineEdit(), "zz");

        QCOMPARE(m_frame->CurrentColorMode, 97);
        QCOMPARE(savedMode(), 97);
        QCOMPARE(currentSensor(), before);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(checks[i]->isChecked(), i == 1);
        QCOMPARE(matrixWrites().size(), writes);

        // For 64 lux the box is already ticked, so this click would untick it. The program keeps
        // it ticked and applies preset 6 again, and the word stays 97.
        checks[level]->click();
        QCOMPARE(m_frame->CurrentColorMode, ticked);
        QCOMPARE(savedMode(), ticked);
        QCOMPARE(wireValues(matrixWrites().back().call), tintora::test::presetWire(ticked >> 4));
    }

    // A click ticks a box alone; Qt unticks a ticked box that is clicked, the program keeps it
    // ticked and applies its preset again.
    void presetBoxClickedTwice()
    {
        QVERIFY(!m_frame->Lux64CheckBox->isChecked());
        m_frame->Lux64CheckBox->click();
        m_frame->Lux64CheckBox->click();
        QVERIFY(m_frame->Lux64CheckBox->isChecked());
        QVERIFY(!m_frame->Lux1CheckBox->isChecked() && !m_frame->Lux350CheckBox->isChecked());
        const std::vector<Event> writes = matrixWrites();
        QCOMPARE(writes.size(), std::size_t{2});
        QCOMPARE(wireValues(writes[0].call),
                 tintora::test::presetWire(5)); // 64 lux, A
        QCOMPARE(wireValues(writes[1].call), wireValues(writes[0].call));
        QCOMPARE(savedMode(), 81);
    }

    // Computes from the texts the form starts with. The Get button only fills the memo and
    // ColourMatrix, and nothing may be written to the monitor.
    void getButtonWithDesignTexts()
    {
        QCOMPARE(shownSensor(), (Sensor{1436, 1249, 677, 254}));
        QCOMPARE(m_frame->GivenWLabeledEdit->text(), QStringLiteral("200"));
        m_frame->GetRGBGainButton->click();
        QCOMPARE(m_frame->ResultSettingMemo->lines(),
                 (QStringList{"RGain = 1029.241467, GGain = 58.938891, BGain = 54.767136",
                              "RGain = 59.283603, GGain = 977.482739, BGain = 53.704224",
                              "RGain = 37.311467, GGain = 34.950388, BGain = 896.549826"}));
        // The memo rounds to six decimals, so the stored number is compared within that precision.
        QVERIFY(qAbs(m_frame->ColourMatrix[2][2] - 896.549826) < 1e-6);
        QVERIFY(m_fake->callsOf(Kind::Write).empty());
    }

    // Luminance and white must be whole numbers in plain digits. By these rows another text is not
    // refused but replaced: "254.0" computes like a luminance of 500 and "2e2" like a white of
    // 300, not like 254 and 200.
    void textsThatAreNoIntegers_data()
    {
        QTest::addColumn<QString>("luminance");
        QTest::addColumn<QString>("white");
        QTest::addColumn<QString>("sameLuminance");
        QTest::addColumn<QString>("sameWhite");
        QTest::addRow("luminance with a fraction") << "254.0"
                                                   << "200"
                                                   << "500"
                                                   << "200";
        QTest::addRow("white in exponent form") << "254"
                                                << "2e2"
                                                << "254"
                                                << "300";
    }

    void textsThatAreNoIntegers()
    {
        QFETCH(QString, luminance);
        QFETCH(QString, white);
        QFETCH(QString, sameLuminance);
        QFETCH(QString, sameWhite);
        bool computed = true;
        auto compute = [&](const QString& l, const QString& w) {
            m_frame->GivenLuminanceLabeledEdit->setText(l);
            m_frame->GivenWLabeledEdit->setText(w);
            // The click stands on the left of &&, so it is carried out even after an earlier one
            // has failed.
            computed = m_frame->GetRGBGainButtonClick(nullptr) && computed;
            return m_frame->ResultSettingMemo->lines();
        };
        const QStringList expected = compute(sameLuminance, sameWhite);
        QCOMPARE(compute(luminance, white), expected);
        QVERIFY(computed);
        QCOMPARE(expected.size(), 3);
    }

    void badNumberChangesNothing_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("text");
        QTest::addRow("letters in R") << "R"
                                      << "abc";
        QTest::addRow("empty G") << "G"
                                 << "";
        QTest::addRow("trailing junk in B") << "B"
                                            << "677x";
        // Common number parsers accept "inf", so a check for a readable number alone would let it
        // through into the matrix.
        QTest::addRow("infinite R") << "R"
                                    << "inf";
    }

    void badNumberChangesNothing()
    {
        QFETCH(QString, channel);
        QFETCH(QString, text);
        // A successful computation comes first, so that there are memo lines and a matrix which
        // the refused one could spoil.
        QVERIFY(m_frame->GetRGBGainButtonClick(nullptr));
        const QStringList lines = m_frame->ResultSettingMemo->lines();
        double matrix[3][3];
        std::copy(&m_frame->ColourMatrix[0][0], &m_frame->ColourMatrix[0][0] + 9, &matrix[0][0]);

        TLabeledEdit* edit = channel == "R"   ? m_frame->GivenRLabeledEdit
                             : channel == "G" ? m_frame->GivenGLabeledEdit
                                              : m_frame->GivenBLabeledEdit;
        edit->setText(text);
        QString told;
        // The message box blocks the call that opens it, so it has to be answered from a timer.
        // The timer repeats because the box may not be open yet at the first tick, and it must be
        // running before the click.
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told = box->text();
                box->done(QMessageBox::Ok);
            }
        });
        answer.start();
        QVERIFY(!m_frame->GetRGBGainButtonClick(nullptr));
        answer.stop();

        QCOMPARE(told,
                 QStringLiteral("The value \"%1\" of %2 is not a number.").arg(text, channel));
        QCOMPARE(m_frame->ResultSettingMemo->lines(), lines);
        QVERIFY(std::equal(&matrix[0][0], &matrix[0][0] + 9, &m_frame->ColourMatrix[0][0]));
        QVERIFY(m_fake->callsOf(Kind::Write).empty());
    }

    // Moving the slider sends one write, with the value split into high and low byte: 200 is 0x00
    // 0xC8. The fake's display must then hold the same brightness.
    void brightness()
    {
        m_frame->BrightnessTrackBar->setValue(200);
        const std::vector<Call> writes = m_fake->callsOf(Kind::Write);
        QCOMPARE(writes.size(), std::size_t{1});
        QCOMPARE(writes[0].bytes, (std::vector<unsigned char>{0x03, 0x10, 0x00, 0xC8}));
        QCOMPARE(m_fake->displays()[0].brightness, 200);
    }
};

// The frame consists of widgets, which need a QApplication. As the Q_OBJECT class is defined in
// this source file, its moc output is included below.
TINTORA_TEST_MAIN(TestEngine, QApplication)
#include "tst_engine.moc"
