// The reasons a matrix is written for: their fixed words, and the program's sentence for each.
#include <QtTest>

#include "WriteReason.h"

using tintora::core::ChoiceOrigin;
using tintora::core::WriteReason;

class TestWriteReason : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test does not run a slot ending in _data as a test: it calls it first to fill the table,
    // then runs words() once for each row.
    void words_data();
    void words();
    void storedKinds();
};

void TestWriteReason::words_data()
{
    // words() looks these columns up by name, so a misspelt name shows only at run time. Each row
    // must stream its values in this order and with these types.
    QTest::addColumn<WriteReason>("reason");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("detail");
    using Kind = WriteReason::Kind;
    // The last number is the light in tenths of a lux: 3500 is written as 350 lx and 8 as 0.8 lx.
    // The first three decide the colour temperature; equal ones come out as 6504 K.
    const std::int32_t a350[4] = {1000, 1000, 1000, 3500};
    const std::int32_t a412[4] = {1429, 1001, 569, 4120};
    const std::int32_t dark[4] = {1429, 1001, 569, 8};
    const std::int32_t black[4] = {0, 0, 0, 0};
    QTest::addRow("start") << WriteReason::start(0) << "start" << "program started in auto mode";
    // The share is measured against the old light: (412 - 350) / 350 is 17.7 %, written as 18 %.
    // In the next row the fall of 411.2 from 412 is 99.8 %, written as 100 %.
    QTest::addRow("light") << WriteReason::light(a350, a412) << "light"
                           << "light changed 18 % (350 → 412 lx, 6504 → 2856 K)";
    // Below 10 lx a tenth counts; a light of no colour has no kelvin, and from nothing no share.
    QTest::addRow("light, dark") << WriteReason::light(a412, dark) << "light"
                                 << "light changed 100 % (412 → 0.8 lx, 2856 → 2856 K)";
    QTest::addRow("light, from black") << WriteReason::light(black, a350) << "light"
                                       << "light changed (0.0 → 350 lx)";
    QTest::addRow("mode, window") << WriteReason::mode(2, ChoiceOrigin::Window) << "mode"
                                  << "disable mode chosen in the window";
    QTest::addRow("mode, tray") << WriteReason::mode(1, ChoiceOrigin::TrayMenu) << "mode"
                                << "manual mode chosen in the tray menu";
    QTest::addRow("preset, bus") << WriteReason::preset(12, ChoiceOrigin::Bus) << "preset"
                                 << "preset D65-350 chosen over D-Bus";
    // A code that has no preset still gives a whole sentence, with "unknown" in place of the name.
    QTest::addRow("preset, no such code") << WriteReason::preset(3, ChoiceOrigin::Window)
                                          << "preset" << "preset unknown chosen in the window";
    QTest::addRow("power cycle") << WriteReason::of(Kind::PowerCycle) << "power-cycle"
                                 << "monitor answers again (switched off and on)";
    QTest::addRow("found again") << WriteReason::of(Kind::FoundAgain) << "found-again"
                                 << "monitor found again";
    QTest::addRow("resume") << WriteReason::of(Kind::Resume) << "resume"
                            << "computer resumed from suspend";
    QTest::addRow("hot-plug") << WriteReason::of(Kind::HotPlug) << "hot-plug"
                              << "displays plugged in or out";
    QTest::addRow("retry") << WriteReason::of(Kind::Retry) << "retry"
                           << "a write that failed, sent again";
}

void TestWriteReason::words()
{
    QFETCH(WriteReason, reason);
    // QTEST compares with the named column of the current row, so the expected texts need no
    // QFETCH.
    QTEST(reason.word(), "word");
    QTEST(reason.detail(), "detail");
}

// The byte kept in the history names a kind, or nothing: never a kind beyond the set.
void TestWriteReason::storedKinds()
{
    QStringList words;
    // Going through the byte values in rising order makes the list follow the stored numbers: a
    // kind added, dropped or swapped with another changes it.
    for (unsigned byte = 0; byte < 256; ++byte)
        if (const auto kind = WriteReason::kindOf(byte))
            words << WriteReason::wordOf(*kind);
    QCOMPARE(words, (QStringList{"start", "light", "mode", "preset", "power-cycle", "found-again",
                                 "resume", "hot-plug", "retry"}));
}

QTEST_GUILESS_MAIN(TestWriteReason)
#include "tst_writeReason.moc"
