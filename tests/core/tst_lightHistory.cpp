// The light history: minute samples and held light, the day file format and its bad forms, files
// kept across restarts, set aside, pruned and not written, and the recorder's feed and timer.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "DisplayStatus.h"
#include "LightHistory.h"
#include "LightRecorder.h"
#include "TestEnv.h"

#include <sys/stat.h>
#include <unistd.h>

using tintora::core::DisplayStatus;
using tintora::core::LightDay;
using tintora::core::LightHistory;
using tintora::core::LightRecorder;
using tintora::core::LightSample;
using tintora::core::LightSeries;
using tintora::core::LightWrite;

namespace {

constexpr std::int64_t Day = 20438; // 2025-12-16
constexpr std::int64_t Midnight = Day * LightHistory::MinutesPerDay;
const QString Key = QStringLiteral("Varnell TLX27/0001");

struct Reading
{
    std::int32_t v[4];
};
constexpr Reading D65At350{{1000, 1000, 1000, 3500}};
constexpr Reading AAt64{{1429, 1001, 569, 640}};
constexpr Reading D50At1{{1103, 1013, 884, 10}};

LightSample sample(std::int64_t minute, int lo, int mean, int hi, int cct, int writes = 0,
                   int readings = 1)
{
    LightSample s;
    s.minute = minute;
    s.luxMin = std::uint16_t(lo);
    s.luxMean = std::uint16_t(mean);
    s.luxMax = std::uint16_t(hi);
    s.cct = std::uint16_t(cct);
    s.writes = std::uint8_t(writes);
    s.readings = std::uint8_t(readings);
    return s;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Sets the checksum of a day file's bytes after a test changed them.
QByteArray resealed(QByteArray bytes)
{
    bytes.chop(2);
    const quint16 sum = qChecksum(QByteArrayView(bytes), Qt::ChecksumIso3309);
    bytes.append(char(sum & 0xFF));
    bytes.append(char(sum >> 8));
    return bytes;
}

std::vector<LightSeries> twoDisplays()
{
    using tintora::core::ChoiceOrigin;
    using tintora::core::WriteReason;
    const std::int32_t before[4] = {1000, 1000, 1000, 3500};
    const std::int32_t after[4] = {1429, 1001, 569, 4120};
    return {LightSeries{Key,
                        {sample(Midnight + 0, 3400, 3500, 3600, 6504, 1, 120),
                         sample(Midnight + 1, 3500, 3500, 3500, 6504),
                         sample(Midnight + 1439, 0, 0, 0, 0, 2, 0)},
                        {LightWrite{Midnight * 60 + 12, WriteReason::start(0)},
                         LightWrite{Midnight * 60 + 1439 * 60 + 3, WriteReason::light(before, after)},
                         LightWrite{Midnight * 60 + 1439 * 60 + 59,
                                    WriteReason::preset(12, ChoiceOrigin::TrayMenu)}}},
            LightSeries{QStringLiteral("Varnell TLX32/二号"),
                        {sample(Midnight + 700, 10, 12, 15, 2856, 255, 255)},
                        {}}};
}

} // namespace

class LightHistoryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString folder() const { return m_dir->path() + "/state/tintora"; }
    QString dayPath(std::int64_t day) const
    {
        return folder() + "/" + LightHistory::fileNameFor(day);
    }
    std::unique_ptr<LightHistory> history()
    {
        return std::make_unique<LightHistory>(folder(), [](const QString&) {});
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(folder()));
    }

    void fileNames()
    {
        QCOMPARE(LightHistory::fileNameFor(Day), QStringLiteral("light-2025-12-16.bin"));
        QCOMPARE(LightHistory::fileNameFor(0), QStringLiteral("light-1970-01-01.bin"));
        QVERIFY(LightHistory::defaultFolder().endsWith("/.local/state/tintora"));
        // A key fits the file's 64 bytes even from long names of wide characters.
        const QString longKey = LightHistory::keyFor(QString(40, QChar(0x4e8c)), "x");
        QVERIFY(longKey.toUtf8().size() <= LightHistory::MaxKeyBytes);
        QVERIFY(longKey.startsWith(QChar(0x4e8c)));
    }

    // Readings of one minute become one sample when the next minute begins.
    void minuteSample()
    {
        auto h = history();
        h->open(Midnight + 600);
        const std::int32_t dim[4] = {1000, 1000, 1000, 640};
        const std::int32_t bright[4] = {1429, 1001, 569, 3600};
        const std::int32_t dark[4] = {0, 0, 0, 0};
        h->addReading(Key, Midnight + 600, D65At350.v);
        h->addReading(Key, Midnight + 600, dim);
        h->addReading(Key, Midnight + 600, bright);
        h->addReading(Key, Midnight + 600, dark); // lux 0, colour unknown
        h->addWrite(Key, Midnight + 600);
        // Only an open minute so far, shown but not yet kept.
        QCOMPARE(h->samples(Key, 0).size(), std::size_t(1));
        h->addReading(Key, Midnight + 601, D65At350.v);
        const std::vector<LightSample> s = h->samples(Key, 0);
        QCOMPARE(s.size(), std::size_t(2));
        // Mean of 3500, 640, 3600, 0 is 1935; colour is the mean of the three known (6504,
        // 6504, 2856).
        QCOMPARE(s[0], sample(Midnight + 600, 0, 1935, 3600, 5288, 1, 4));
        QCOMPARE(s[1].minute, Midnight + 601);
        // Samples from a minute on.
        QCOMPARE(h->samples(Key, Midnight + 601).size(), std::size_t(1));
        QVERIFY(h->samples("Other/1", 0).empty());
    }

    // No report means no change: an unchanged light is carried over the minutes between
    // reports, unless the gap is too long or the hold was broken.
    void heldLight_data()
    {
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("broken");
        QTest::addColumn<int>("samples");
        QTest::addRow("next minute") << 1 << false << 2;
        QTest::addRow("5 minutes") << 5 << false << 6;
        QTest::addRow("16 minutes (the longest gap filled)")
            << LightHistory::MaxHoldGapMinutes + 1 << false << LightHistory::MaxHoldGapMinutes + 2;
        QTest::addRow("17 minutes (slept)") << LightHistory::MaxHoldGapMinutes + 2 << false << 2;
        QTest::addRow("5 minutes, hold broken") << 5 << true << 2;
    }
    void heldLight()
    {
        QFETCH(int, gap);
        QFETCH(bool, broken);
        QFETCH(int, samples);
        auto h = history();
        h->open(Midnight + 100);
        h->addReading(Key, Midnight + 100, AAt64.v);
        if (broken)
            h->breakHold(Key);
        QCOMPARE(h->holding(), !broken);
        h->addReading(Key, Midnight + 100 + gap, D65At350.v);
        const std::vector<LightSample> s = h->samples(Key, 0);
        QCOMPARE(int(s.size()), samples);
        for (std::size_t i = 0; i + 1 < s.size(); ++i) {
            QCOMPARE(s[i].luxMean, std::uint16_t(640));
            QCOMPARE(s[i].cct, std::uint16_t(2856));
            QCOMPARE(s[i].minute, Midnight + 100 + std::int64_t(i));
        }
        QCOMPARE(s.back().minute, Midnight + 100 + gap);
        QCOMPARE(s.back().luxMean, std::uint16_t(3500));
    }

    // The write timer carries a held light up to now; a write alone in its minute takes the
    // light read last.
    void holdUntilAndWrites()
    {
        auto h = history();
        h->open(Midnight + 10);
        h->addReading(Key, Midnight + 10, D50At1.v);
        h->addWrite(Key, Midnight + 13);
        h->holdUntil(Midnight + 20);
        std::vector<LightSample> s = h->samples(Key, 0);
        QCOMPARE(s.size(), std::size_t(10)); // minutes 10 to 19
        QCOMPARE(s[3], sample(Midnight + 13, 10, 10, 10, 5003, 1, 1));
        QCOMPARE(s[9], sample(Midnight + 19, 10, 10, 10, 5003, 0, 1));
        h->breakHolds();
        QVERIFY(!h->holding());
        h->addWrite(Key, Midnight + 40);
        h->completeBefore(Midnight + 41);
        s = h->samples(Key, Midnight + 20);
        QCOMPARE(s.size(), std::size_t(1));
        QCOMPARE(s[0], sample(Midnight + 40, 0, 0, 0, 0, 1, 0));
        // A reading from a minute that is over already (the clock went back) is kept in its
        // place.
        h->addReading(Key, Midnight + 50, D65At350.v);
        h->addReading(Key, Midnight + 45, AAt64.v);
        h->completeBefore(Midnight + 60);
        s = h->samples(Key, Midnight + 41);
        QCOMPARE(s.size(), std::size_t(2));
        QCOMPARE(s[0], sample(Midnight + 45, 640, 640, 640, 2856));
    }

    void roundTrip()
    {
        const std::vector<LightSeries> series = twoDisplays();
        const QByteArray bytes = LightHistory::encodeDay(Day, series);
        const LightDay read = LightHistory::decodeDay(bytes, Day);
        QCOMPARE(int(read.status), int(LightDay::Status::Good));
        QVERIFY(read.series == series);
        // A full day of the most displays fits the bound exactly.
        std::vector<LightSeries> full;
        for (int d = 0; d < LightHistory::MaxDisplays; ++d) {
            LightSeries one{QString(LightHistory::MaxKeyBytes, QChar('a' + d)), {}, {}};
            for (int m = 0; m < LightHistory::MinutesPerDay; ++m)
                one.samples.push_back(sample(Midnight + m, 1, 2, 3, 4000));
            for (int w = 0; w < LightHistory::MaxWritesPerDay; ++w)
                one.writes.push_back(LightWrite{Midnight * 60 + w * 30,
                                                tintora::core::WriteReason::of(
                                                    tintora::core::WriteReason::Kind::Retry)});
            full.push_back(one);
        }
        const QByteArray fullBytes = LightHistory::encodeDay(Day, full);
        QCOMPARE(fullBytes.size(), LightHistory::MaxFileBytes);
        QVERIFY(LightHistory::decodeDay(fullBytes, Day).series == full);
    }

    // A file written by an earlier build (the fuzz corpus's seed) still reads the same: the
    // format is fixed, the checksum included.
    void storedFileReads()
    {
        const QString path = qEnvironmentVariable("TINTORA_SOURCE_DIR") +
                             "/tests/fuzz/corpus/light_history/two-displays.bin";
        const QByteArray bytes = readAll(path);
        QVERIFY2(!bytes.isEmpty(), qPrintable(path));
        const LightDay read = LightHistory::decodeDay(bytes, Day);
        QCOMPARE(int(read.status), int(LightDay::Status::Good));
        QCOMPARE(read.series.size(), std::size_t(2));
        QCOMPARE(read.series[0].key, Key);
        QCOMPARE(read.series[0].samples.size(), std::size_t(5));
        QCOMPARE(read.series[0].samples[1], sample(Midnight + 3, 3003, 3403, 3803, 2877, 0, 120));
        QCOMPARE(read.series[1].key, QStringLiteral("Varnell TLX32/二号"));
        QCOMPARE(read.series[1].samples[0], sample(Midnight + 700, 10, 12, 15, 2856, 255, 255));
        // Format 1 keeps no reasons; written back in its own format, byte for byte.
        QVERIFY(read.series[0].writes.empty());
        QCOMPARE(LightHistory::encodeDay(Day, read.series, 1), bytes);
        // Format 2's seed: the same samples, and the writes with their reasons.
        const LightDay two = LightHistory::decodeDay(
            readAll(qEnvironmentVariable("TINTORA_SOURCE_DIR") +
                    "/tests/fuzz/corpus/light_history/two-displays-v2.bin"),
            Day);
        QCOMPARE(int(two.status), int(LightDay::Status::Good));
        QCOMPARE(two.series.size(), std::size_t(2));
        QCOMPARE(two.series[0].samples, read.series[0].samples);
        QCOMPARE(two.series[0].writes.size(), std::size_t(2));
        QCOMPARE(two.series[0].writes[1].reason.detail(),
                 "light changed 18 % (350 → 412 lx, 6504 → 2856 K)");
        QCOMPARE(two.series[0].writes[1].second, Midnight * 60 + 3 * 60 + 7);
    }

    void badForms_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const QByteArray good = LightHistory::encodeDay(Day, twoDisplays());
        const int damaged = int(LightDay::Status::Damaged);
        const int future = int(LightDay::Status::FromFuture);
        const auto with = [&](int at, QByteArray part) {
            QByteArray b = good;
            b.replace(at, part.size(), part);
            return resealed(b);
        };
        // Offsets: header 16, first key length at 16, key of 18 bytes, count at 35, first
        // sample at 37 (minute, min, mean, max, cct, writes, readings).
        QTest::addRow("empty") << QByteArray() << damaged << "not a light history file";
        QTest::addRow("text") << QByteArray("[CurrentUserSettings]\nColorMode=0\n") << damaged
                              << "not a light history file";
        QTest::addRow("cut short") << good.left(good.size() - 7) << damaged << "checksum";
        QTest::addRow("cut, resealed") << resealed(good.left(60)) << damaged << "cut short";
        QTest::addRow("cut after a name") << resealed(good.left(35) + "cc") << damaged
                                          << "cut short";
        QTest::addRow("a flipped bit")
            << QByteArray(good).replace(40, 1, "\x7f") << damaged << "checksum";
        QTest::addRow("version 0") << with(8, QByteArray("\0\0", 2)) << damaged << "format (0)";
        QTest::addRow("newer version")
            << with(8, QByteArray("\3\0", 2)) << future << "newer version (format 3)";
        // The first display's writes: their count at 73, the first write at 75 (second of the
        // day, reason, origin, choice, 0, lux before and after, kelvin before and after).
        QTest::addRow("too many writes")
            << with(73, QByteArray("\x41\x0b")) << damaged << "too many writes";
        QTest::addRow("writes cut short")
            << with(73, QByteArray("\x09\0", 2)) << damaged << "cut short";
        QTest::addRow("write at second 86400")
            << with(75, QByteArray("\x80\x51\x01\0", 4)) << damaged << "writes out of order";
        QTest::addRow("writes out of order")
            << with(91, QByteArray("\x0b\0\0\0", 4)) << damaged << "writes out of order";
        QTest::addRow("reason 0") << with(79, QByteArray("\0", 1)) << damaged << "a write's reason";
        QTest::addRow("reason 10") << with(79, QByteArray("\x0a")) << damaged
                                   << "a write's reason";
        QTest::addRow("origin 3") << with(80, QByteArray("\x03")) << damaged << "a write's reason";
        QTest::addRow("spare byte set")
            << with(82, QByteArray("\x01")) << damaged << "a write's reason";
        QTest::addRow("another day")
            << with(12, QByteArray("\1\0\0\0", 4)) << damaged << "another day";
        QTest::addRow("too many displays")
            << with(10, QByteArray("\x09\0", 2)) << damaged << "too many displays";
        QTest::addRow("key of 0 bytes")
            << with(16, QByteArray("\0", 1)) << damaged << "a display's name";
        QTest::addRow("key not UTF-8")
            << with(17, QByteArray("\xff")) << damaged << "a display's name";
        QTest::addRow("too many samples")
            << with(35, QByteArray("\xa1\x05")) << damaged << "too many samples";
        QTest::addRow("minute 1440")
            << with(37, QByteArray("\xa0\x05")) << damaged << "minutes out of order";
        QTest::addRow("minutes out of order")
            << with(49, QByteArray("\0\0", 2)) << damaged << "minutes out of order";
        QTest::addRow("min above mean")
            << with(39, QByteArray("\xff\x0f")) << damaged << "out of range";
        QTest::addRow("colour 9000 K")
            << with(45, QByteArray("\x28\x23")) << damaged << "out of range";
        QTest::addRow("light without readings")
            << with(48, QByteArray("\0", 1)) << damaged << "out of range";
        QTest::addRow("bytes after the last display")
            << resealed(good.left(good.size() - 2) + "xx" + "cc") << damaged << "bytes after";
        QByteArray twice =
            LightHistory::encodeDay(Day, {LightSeries{Key, {}, {}}, LightSeries{Key, {}, {}}});
        QTest::addRow("a display twice") << twice << damaged << "listed twice";
        QTest::addRow("larger than the bound")
            << QByteArray(int(LightHistory::MaxFileBytes) + 1, 'x') << damaged << "larger";
    }
    void badForms()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const LightDay read = LightHistory::decodeDay(bytes, Day);
        QCOMPARE(int(read.status), status);
        QVERIFY2(read.reason.contains(reason), qPrintable(read.reason));
        QVERIFY(read.series.empty());
    }

    // The wall clock is wrong or steps (no network time, a clock in local time, a manual
    // change): nothing is set aside for it and no reading is dropped.
    void clockSteps()
    {
        // Written by a clock that was right; read by one 15 minutes behind (minute 700 of the
        // file is still to come): the day is kept as it is.
        writeAll(dayPath(Day), LightHistory::encodeDay(Day, twoDisplays()));
        QStringList notes;
        LightHistory h(folder(), [&](const QString& n) { notes << n; });
        h.open(Midnight + 700 - 15);
        QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n')));
        QCOMPARE(h.samples("Varnell TLX32/二号", 0).size(), std::size_t(1));
        QVERIFY(!QFileInfo::exists(dayPath(Day) + ".bad"));

        // A run at minute 1000, then the clock goes back 2 hours: recording goes on, a minute
        // not held yet is put in its place and one held already takes the new readings in.
        h.addReading(Key, Midnight + 1000, D65At350.v);
        h.addReading(Key, Midnight + 1000 - 120, AAt64.v);
        h.addReading(Key, Midnight + 1000 - 119, AAt64.v);
        h.addReading(Key, Midnight + 1, AAt64.v); // minute 1 holds one reading at 350 lx
        h.addReading(Key, Midnight + 2, AAt64.v);
        h.completeBefore(Midnight + 3);
        QVERIFY(h.save(Midnight + 3));
        const LightDay read = LightHistory::decodeDay(readAll(dayPath(Day)), Day);
        QCOMPARE(int(read.status), int(LightDay::Status::Good));
        std::vector<std::int64_t> minutes;
        for (const LightSample& one : read.series.at(0).samples)
            minutes.push_back(one.minute - Midnight);
        QCOMPARE(minutes, (std::vector<std::int64_t>{0, 1, 2, 880, 881, 1000, 1439}));
        const LightSample& minuteOne = read.series.at(0).samples.at(1);
        QCOMPARE(minuteOne, sample(Midnight + 1, 640, 2070, 3500, 4680, 0, 2));
        QCOMPARE(read.series.at(0).samples.at(5), sample(Midnight + 1000, 3500, 3500, 3500, 6504));
        QCOMPARE(notes, QStringList());
    }

    // The days kept are the newest held, by count; a clock years off removes none of them.
    void pruning_data()
    {
        QTest::addColumn<int>("clockDay"); // the clock's day, from the newest file
        QTest::addColumn<int>("held");     // days held, one a day up to the newest
        QTest::addColumn<int>("kept");
        QTest::addRow("clock right") << 0 << 30 << 30;
        QTest::addRow("clock 3 years ahead") << 3 * 365 << 30 << 30;
        QTest::addRow("clock 3 years behind") << -3 * 365 << 30 << 30;
        QTest::addRow("more days than kept") << 0 << 33 << 30;
        QTest::addRow("more days, clock ahead") << 3 * 365 << 33 << 30;
    }
    void pruning()
    {
        QFETCH(int, clockDay);
        QFETCH(int, held);
        QFETCH(int, kept);
        const std::int64_t newest = Day + 40;
        for (int d = 0; d < held; ++d) {
            const std::int64_t day = newest - d * 2; // with gaps: days held, not the calendar
            writeAll(dayPath(day), LightHistory::encodeDay(day, {}));
        }
        // A set-aside file goes with its day; files not of the history stay.
        const QString oldest = LightHistory::fileNameFor(newest - (held - 1) * 2);
        writeAll(folder() + "/" + oldest + ".bad", "x");
        writeAll(folder() + "/light-notes.txt", "x");
        writeAll(folder() + "/IIC_Log.txt", "x");
        auto h = history();
        h->open((newest + clockDay) * 1440 + 3);
        const QStringList left = QDir(folder()).entryList({"light-*.bin"}, QDir::Files);
        QCOMPARE(left.size(), kept);
        QVERIFY(left.contains(LightHistory::fileNameFor(newest)));
        QCOMPARE(QFileInfo::exists(folder() + "/" + oldest + ".bad"), held <= kept);
        QVERIFY(QFileInfo::exists(folder() + "/light-notes.txt"));
        QVERIFY(QFileInfo::exists(folder() + "/IIC_Log.txt"));
        if (held > kept)
            QVERIFY(!left.contains(LightHistory::fileNameFor(newest - kept * 2)));
    }

    // Written by one run, read by the next; yesterday is read too, older days are not held.
    void keptAcrossRestarts()
    {
        {
            auto h = history();
            h->open(Midnight - 2);
            h->addReading(Key, Midnight - 2, AAt64.v);
            h->addReading(Key, Midnight + 5, D65At350.v); // fills across midnight
            h->completeBefore(Midnight + 6);
            QVERIFY(h->save(Midnight + 6));
            QVERIFY(!h->hasPending());
        }
        QVERIFY(QFileInfo(dayPath(Day - 1)).isFile());
        QVERIFY(QFileInfo(dayPath(Day)).isFile());
        auto h = history();
        h->open(Midnight + 30);
        QVERIFY(h->notes().isEmpty());
        const std::vector<LightSample> s = h->samples(Key, 0);
        QCOMPARE(s.size(), std::size_t(8));
        QCOMPARE(s.front().minute, Midnight - 2);
        QCOMPARE(s.back(), sample(Midnight + 5, 3500, 3500, 3500, 6504, 0, 1));
        // A restart inside a kept minute does not make a second sample of it.
        h->addReading(Key, Midnight + 5, AAt64.v);
        h->addReading(Key, Midnight + 6, AAt64.v);
        h->completeBefore(Midnight + 7);
        QCOMPARE(h->samples(Key, Midnight + 5).size(), std::size_t(2));

        // Two days on, yesterday and today are what memory holds; older files stay on disk.
        auto later = history();
        later->open(Midnight + 2 * 1440 + 1);
        QVERIFY(later->samples(Key, 0).empty());
        later->addReading(Key, Midnight + 2 * 1440 + 1, AAt64.v);
        later->completeBefore(Midnight + 2 * 1440 + 2);
        QVERIFY(later->save(Midnight + 2 * 1440 + 2));
        QVERIFY(QFileInfo(dayPath(Day - 1)).isFile());
        QCOMPARE(later->samples(Key, 0).size(), std::size_t(1));
    }

    // Whatever lies at a day file's place, the program goes on: it sets it aside with a note
    // and starts the day afresh.
    void setAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addRow("damaged") << "damaged"
                                 << "checksum";
        QTest::addRow("random bytes") << "random"
                                      << "not a light history file";
        QTest::addRow("newer version") << "newer"
                                       << "newer version";
        QTest::addRow("a dangling link") << "link"
                                         << "not a regular file (a symbolic link)";
        QTest::addRow("a FIFO") << "fifo"
                                << "not a regular file";
        QTest::addRow("a folder") << "folder"
                                  << "not a regular file";
        QTest::addRow("too large") << "large"
                                   << "larger than any history file";
        QTest::addRow("unreadable") << "unreadable"
                                    << "cannot be read";
    }
    void setAside()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        if (kind == "unreadable" && ::geteuid() == 0)
            QSKIP("root reads any file; run again as another user (ctest runs that too)");
        const QString path = dayPath(Day);
        const QByteArray good = LightHistory::encodeDay(Day, twoDisplays());
        QByteArray bytes;
        if (kind == "damaged")
            bytes = QByteArray(good).replace(50, 1, "\x33");
        else if (kind == "random")
            bytes = QByteArray::fromHex("7f454c460201010000000000000000000300");
        else if (kind == "newer")
            bytes = resealed(QByteArray(good).replace(8, 1, "\x07"));
        else if (kind == "large")
            bytes = QByteArray(int(LightHistory::MaxFileBytes) + 100, '\0');
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(path + "/inside"));
        else if (kind == "link")
            QVERIFY(QFile::link(m_dir->path() + "/elsewhere", path));
        else
            writeAll(path, kind == "unreadable" ? good : bytes);
        if (kind == "unreadable")
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));

        QStringList notes;
        LightHistory h(folder(), [&](const QString& n) { notes << n; });
        h.open(Midnight + 600); // before the samples of minute 700
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains(reason), qPrintable(notes[0]));
        QVERIFY2(notes[0].contains("set aside as light-2025-12-16.bin.bad"), qPrintable(notes[0]));
        QCOMPARE(h.notes(), notes);
        QVERIFY(!QFileInfo::exists(path));
        const QFileInfo aside(path + ".bad");
        QVERIFY(aside.exists() || aside.isSymLink());
        if (!bytes.isEmpty())
            QCOMPARE(readAll(aside.filePath()), bytes); // kept byte for byte
        QVERIFY(h.samples(Key, 0).empty());

        // The day goes on in a new file; the set-aside one stays as it was.
        h.addReading(Key, Midnight + 600, D65At350.v);
        h.completeBefore(Midnight + 601);
        QVERIFY(h.save(Midnight + 601));
        const LightDay read = LightHistory::decodeDay(readAll(path), Day);
        QCOMPARE(int(read.status), int(LightDay::Status::Good));
        QCOMPARE(read.series.size(), std::size_t(1));
        QCOMPARE(notes.size(), 1);
        QVERIFY(!QFileInfo::exists(m_dir->path() + "/elsewhere"));
        QCOMPARE(QFileInfo(path).permissions() & ~QFile::Permissions(0x0f00),
                 QFile::ReadOwner | QFile::WriteOwner);

        // Bad again at the next start: set aside beside the first, which is kept as it was.
        writeAll(path, "bad again");
        LightHistory next(folder(), [&](const QString& n) { notes << n; });
        next.open(Midnight + 700);
        QVERIFY2(notes.last().contains("set aside as light-2025-12-16.bin.2.bad"),
                 qPrintable(notes.last()));
        QCOMPARE(readAll(path + ".2.bad"), QByteArray("bad again"));
        if (!bytes.isEmpty())
            QCOMPARE(readAll(aside.filePath()), bytes);
        else
            QVERIFY(QFileInfo(aside.filePath()).exists() || aside.isSymLink());
    }

    // A link planted at a day file's place while the program runs is replaced, never written
    // through; an existing 0755 folder and 0644 files are made private, and what a write killed
    // before its rename left is removed at start.
    void ownFilesOnly()
    {
        const QString victim = m_dir->path() + "/victim.txt";
        writeAll(victim, "the victim's own");
        writeAll(dayPath(Day - 1), LightHistory::encodeDay(Day - 1, {}));
        QVERIFY(QFile::setPermissions(dayPath(Day - 1), QFile::Permissions(0x6644)));
        QVERIFY(QFile::setPermissions(folder(), QFile::Permissions(0x7755)));
        const QString leftover = dayPath(Day) + ".Xy12Zq";
        writeAll(leftover, "half a file");
        writeAll(dayPath(Day) + ".notes", "not ours to remove");

        auto h = history();
        h->open(Midnight + 5);
        QCOMPARE(QFileInfo(folder()).permissions() & ~QFile::Permissions(0x0f00),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(QFileInfo(dayPath(Day - 1)).permissions() & ~QFile::Permissions(0x0f00),
                 QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(!QFileInfo::exists(leftover));
        QVERIFY(QFileInfo::exists(dayPath(Day) + ".notes"));

        QVERIFY(QFile::link(victim, dayPath(Day)));
        h->addReading(Key, Midnight + 5, AAt64.v);
        h->completeBefore(Midnight + 6);
        QVERIFY(h->save(Midnight + 6));
        QCOMPARE(readAll(victim), QByteArray("the victim's own"));
        QVERIFY(!QFileInfo(dayPath(Day)).isSymLink());
        QCOMPARE(LightHistory::decodeDay(readAll(dayPath(Day)), Day).series.size(),
                 std::size_t(1));
        QCOMPARE(QDir(folder()).entryList({"*.bin.??????"}, QDir::Files), QStringList());
    }

    // A folder another user could change the files in is refused: the history is off for the
    // run, said once, and nothing is written into it or through it.
    void refusedFolder_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addRow("writable by others") << "others";
        QTest::addRow("a link to a private folder") << "link";
        QTest::addRow("another user's") << "owner";
    }
    void refusedFolder()
    {
        QFETCH(QString, kind);
        const QString shared = m_dir->path() + "/shared";
        QVERIFY(QDir().mkpath(shared));
        const QString state = shared + "/tintora";
        if (kind == "others") {
            QVERIFY(QDir().mkpath(state));
            QVERIFY(QFile::setPermissions(state, QFile::Permissions(0x7777)));
        } else if (kind == "link") {
            QVERIFY(QFile::link(folder(), state));
        } else {
            if (::geteuid() != 0)
                QSKIP("only root can give a folder to another user");
            QVERIFY(QDir().mkpath(state));
            QCOMPARE(::chown(QFile::encodeName(state).constData(), 65534, 65534), 0);
        }
        QStringList notes;
        LightHistory h(state, [&](const QString& n) { notes << n; });
        h.open(Midnight + 5);
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains("the light history is off for this run"), qPrintable(notes[0]));
        QVERIFY(!h.enabled());
        h.addReading(Key, Midnight + 5, AAt64.v);
        h.completeBefore(Midnight + 6);
        QVERIFY(!h.hasPending());
        h.save(Midnight + 6);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(h.samples(Key, 0).size(), std::size_t(1)); // the page still shows it
        QCOMPARE(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList());
        QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // A bad file that cannot be moved away (every set-aside name of its day taken) is left
    // alone and the day is not written over it.
    void cannotSetAside()
    {
        const QString path = dayPath(Day);
        writeAll(path + ".bad", "first");
        for (int n = 2; n <= LightHistory::MaxAsideFiles; ++n)
            writeAll(path + QStringLiteral(".%1.bad").arg(n), "later");
        writeAll(path, "not a history");
        QStringList notes;
        LightHistory h(folder(), [&](const QString& n) { notes << n; });
        h.open(Midnight + 5);
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains("cannot be set aside"), qPrintable(notes[0]));
        h.addReading(Key, Midnight + 5, D65At350.v);
        h.completeBefore(Midnight + 6);
        QVERIFY(h.save(Midnight + 6));
        QCOMPARE(readAll(path), QByteArray("not a history"));
        QCOMPARE(readAll(path + ".bad"), QByteArray("first"));
        QVERIFY(!h.hasPending());
        QCOMPARE(h.samples(Key, 0).size(), std::size_t(1)); // still shown
    }

    // A write that fails (here: a file where the folder belongs) loses no sample and says so
    // once; the next write after the cause is gone keeps everything.
    void failedWrite()
    {
        const QString blocked = m_dir->path() + "/blocked";
        writeAll(blocked, "a file, not a folder");
        QStringList notes;
        LightHistory h(blocked, [&](const QString& n) { notes << n; });
        h.open(Midnight + 1);
        h.addReading(Key, Midnight + 1, AAt64.v);
        h.completeBefore(Midnight + 2);
        QVERIFY(!h.save(Midnight + 2));
        QVERIFY(h.hasPending());
        h.addReading(Key, Midnight + 2, AAt64.v);
        h.completeBefore(Midnight + 3);
        QVERIFY(!h.save(Midnight + 3));
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].contains("cannot write"), qPrintable(notes[0]));
        QCOMPARE(readAll(blocked), QByteArray("a file, not a folder"));

        QVERIFY(QFile::remove(blocked));
        QVERIFY(h.save(Midnight + 3));
        QVERIFY(!h.hasPending());
        const LightDay read = LightHistory::decodeDay(
            readAll(blocked + "/" + LightHistory::fileNameFor(Day)), Day);
        QCOMPARE(read.series.at(0).samples.size(), std::size_t(2));
    }

    // The folder is made 0700 under umask 002 too, as every folder the program makes.
    void folderIsPrivate()
    {
        const QString fresh = m_dir->path() + "/fresh/state/tintora";
        LightHistory h(fresh, [](const QString&) {});
        h.open(Midnight + 1);
        h.addReading(Key, Midnight + 1, AAt64.v);
        h.completeBefore(Midnight + 2);
        const mode_t saved = ::umask(002);
        const bool written = h.save(Midnight + 2);
        ::umask(saved);
        QVERIFY(written);
        for (const QString& folder : {fresh, m_dir->path() + "/fresh/state"})
            QCOMPARE(QFileInfo(folder).permissions() & ~QFile::Permissions(0x0f00),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Each display its own series; past the most displays a day holds, the rest are not kept.
    void severalDisplays()
    {
        auto h = history();
        h->open(Midnight);
        for (int d = 0; d < LightHistory::MaxDisplays + 2; ++d)
            h->addReading(LightHistory::keyFor("Varnell", QString::number(d)), Midnight,
                          d % 2 ? AAt64.v : D65At350.v);
        h->completeBefore(Midnight + 1);
        QVERIFY(h->save(Midnight + 1));
        const LightDay read = LightHistory::decodeDay(readAll(dayPath(Day)), Day);
        QCOMPARE(int(read.series.size()), LightHistory::MaxDisplays);
        QCOMPARE(read.series[1].samples.at(0).cct, std::uint16_t(2856));
        QCOMPARE(read.series[2].samples.at(0).cct, std::uint16_t(6504));
        QVERIFY(h->samples(LightHistory::keyFor("Varnell", "9"), 0).empty());
        QCOMPARE(h->notes().size(), 1); // said once, for the two displays left out
        QVERIFY2(h->notes()[0].contains("only 8 displays"), qPrintable(h->notes()[0]));
    }

    // Twins with the same name and serial keep a series each, told apart by connector where
    // theirs differ, else by order; each one's writes are counted as they were made.
    void twins_data()
    {
        QTest::addColumn<QStringList>("connectors");
        QTest::addColumn<QStringList>("tags");
        QTest::addRow("no connectors (simulator)") << QStringList{"", ""} << QStringList{"1", "2"};
        QTest::addRow("their own connectors") << QStringList{"DP-1", "HDMI-1"}
                                              << QStringList{"DP-1", "HDMI-1"};
        QTest::addRow("one connector named twice") << QStringList{"DP-1", "DP-1"}
                                                   << QStringList{"1", "2"};
    }
    void twins()
    {
        QFETCH(QStringList, connectors);
        QFETCH(QStringList, tags);
        std::int64_t nowMs = (Midnight + 300) * 60000;
        std::vector<DisplayStatus> statuses(3);
        for (int i = 0; i < 3; ++i) {
            statuses[i].index = unsigned(i);
            statuses[i].name = "Varnell TLX27";
            statuses[i].serial = i < 2 ? "0001" : "0002";
            statuses[i].connector = i < 2 ? connectors[i] : "DP-3";
            statuses[i].sensor = std::array<std::int32_t, 4>{1000, 1000, 1000, 1000 + 4000 * i};
        }
        const std::vector<QString> keys = LightRecorder::keysOf(statuses);
        QCOMPARE(keys, (std::vector<QString>{"Varnell TLX27/0001@" + tags[0],
                                             "Varnell TLX27/0001@" + tags[1],
                                             "Varnell TLX27/0002"}));
        LightRecorder recorder(
            history(), [&] { return statuses; }, nullptr, [&] { return nowMs; });
        recorder.setReading(true);
        const QDateTime first = QDateTime::fromMSecsSinceEpoch(nowMs);
        statuses[0].matrixWritten = first;
        statuses[1].matrixWritten = first.addMSecs(10);
        for (int report = 0; report < 5; ++report) {
            if (report == 3)
                statuses[1].matrixWritten = first.addMSecs(20);
            recorder.statusChanged();
        }
        nowMs += 60000;
        recorder.flush();
        const std::vector<LightSample> a = recorder.history().samples(keys[0], 0);
        const std::vector<LightSample> b = recorder.history().samples(keys[1], 0);
        QCOMPARE(a.at(0), sample(Midnight + 300, 1000, 1000, 1000, 6504, 1, 5));
        QCOMPARE(b.at(0), sample(Midnight + 300, 5000, 5000, 5000, 6504, 2, 5));
        QVERIFY(recorder.history().samples("Varnell TLX27/0001", 0).empty());
    }

    // Days older than yesterday are read only when a longer view asks for them, and only the
    // week it shows; a file there that cannot be used is skipped, never set aside.
    void olderDaysWhenAsked()
    {
        for (int back = 2; back <= 9; ++back)
            writeAll(dayPath(Day - back),
                     LightHistory::encodeDay(
                         Day - back, {LightSeries{Key, {sample(Midnight - back * 1440 + 60, 10,
                                                               20, 30, 2856)},
                                                  {}}}));
        writeAll(dayPath(Day - 3), "damaged");
        LightHistory h(folder(), [](const QString&) {});
        h.open(Midnight + 600);
        QVERIFY(h.samples(Key, 0).empty());
        h.readOlderDays(Midnight + 600 - 7 * 1440, Midnight + 600);
        std::vector<std::int64_t> minutes;
        for (const LightSample& s : h.samples(Key, 0))
            minutes.push_back(s.minute);
        QCOMPARE(minutes, (std::vector<std::int64_t>{Midnight - 7 * 1440 + 60,
                                                     Midnight - 6 * 1440 + 60,
                                                     Midnight - 5 * 1440 + 60,
                                                     Midnight - 4 * 1440 + 60,
                                                     Midnight - 2 * 1440 + 60}));
        QVERIFY(QFileInfo(dayPath(Day - 3)).isFile());
        QVERIFY(!QFileInfo(dayPath(Day - 3) + ".bad").exists());
    }

    // The recorder takes what the displays report, keeps readings only while the engine reads,
    // and runs its write timer only while there is something to write.
    void recorder()
    {
        std::int64_t nowMs = (Midnight + 300) * 60000 + 1000;
        std::vector<DisplayStatus> statuses(2);
        statuses[0].index = 0;
        statuses[0].name = "Varnell TLX27";
        statuses[0].serial = "0001";
        statuses[1].index = 1;
        statuses[1].name = "Varnell TLX32";
        statuses[1].serial = "0002";
        statuses[1].answering = false;
        LightRecorder recorder(
            history(), [&] { return statuses; }, nullptr, [&] { return nowMs; });
        QSignalSpy changed(&recorder, &LightRecorder::historyChanged);
        QCOMPARE(recorder.currentMinute(), Midnight + 300);
        QVERIFY(!recorder.flushTimer()->isActive());

        // Manual mode: the last reading is still reported, but it is not the light now.
        statuses[0].sensor = std::array<std::int32_t, 4>{1000, 1000, 1000, 3500};
        recorder.statusChanged();
        QCOMPARE(changed.size(), 1);
        QVERIFY(recorder.history().samples(Key, 0).empty());
        QVERIFY(!recorder.flushTimer()->isActive());

        // A preset written in manual mode is a mark of its own, kept with its reason.
        const auto preset = tintora::core::WriteReason::preset(7, tintora::core::ChoiceOrigin::TrayMenu);
        statuses[0].matrix = std::array<std::uint16_t, 9>{};
        statuses[0].matrixWritten = QDateTime::fromMSecsSinceEpoch(nowMs);
        statuses[0].lastReason = preset;
        recorder.statusChanged();
        recorder.statusChanged(); // the same write reported again
        QVERIFY(recorder.flushTimer()->isActive());
        nowMs += 60000;
        recorder.flush();
        std::vector<LightSample> s = recorder.history().samples(Key, 0);
        QCOMPARE(s.size(), std::size_t(1));
        QCOMPARE(s[0], sample(Midnight + 300, 0, 0, 0, 0, 1, 0));
        QVERIFY(QFileInfo(dayPath(Day)).isFile());
        QCOMPARE(recorder.history().writes(Key, 0),
                 (std::vector<LightWrite>{LightWrite{(Midnight + 300) * 60 + 1, preset}}));
        // And in the day's file, read afresh.
        const LightDay stored = LightHistory::decodeDay(readAll(dayPath(Day)), Day);
        QCOMPARE(stored.series.at(0).writes, recorder.history().writes(Key, 0));
        QVERIFY(!recorder.flushTimer()->isActive()); // nothing new: no more wake-ups

        // Auto mode: readings count, and the timer keeps the held light going.
        recorder.setReading(true);
        recorder.statusChanged();
        QVERIFY(recorder.flushTimer()->isActive());
        QCOMPARE(recorder.flushTimer()->timerType(), Qt::VeryCoarseTimer);
        nowMs += 10 * 60000;
        recorder.flush();
        s = recorder.history().samples(Key, 0);
        QCOMPARE(s.size(), std::size_t(11)); // minutes 300 to 310
        QCOMPARE(s[1], sample(Midnight + 301, 3500, 3500, 3500, 6504, 0, 1));
        QVERIFY(recorder.flushTimer()->isActive());
        QVERIFY(recorder.history().samples("Varnell TLX32/0002", 0).empty());

        // A display that stops answering is not held; leaving auto mode ends every hold.
        statuses[0].answering = false;
        recorder.statusChanged();
        QVERIFY(!recorder.history().holding());
        recorder.setReading(false);
        nowMs += 60000;
        recorder.flush();
        QVERIFY(!recorder.flushTimer()->isActive());

        // At exit the open minute is kept too.
        statuses[0].answering = true;
        recorder.setReading(true);
        statuses[0].sensor = std::array<std::int32_t, 4>{1429, 1001, 569, 640};
        recorder.statusChanged();
        recorder.finish();
        QVERIFY(!recorder.flushTimer()->isActive());
        auto reread = history();
        reread->open(Midnight + 400);
        s = reread->samples(Key, 0);
        QCOMPARE(s.back(), sample(Midnight + 312, 640, 640, 640, 2856, 0, 1));
        recorder.statusChanged(); // after finish: ignored, nothing breaks
    }

    // Linked displays' light: per minute, the mean over the displays read in it (a minute a
    // display was not read in does not count, whatever its mean says), halves rounded up.
    void minuteMeans()
    {
        const std::vector<LightSample> a = {sample(Midnight + 5, 90, 100, 110, 6504, 1, 3),
                                            sample(Midnight + 7, 0, 0, 0, 0, 0, 0),
                                            sample(Midnight + 9, 200, 200, 200, 0)};
        const std::vector<LightSample> b = {sample(Midnight + 3, 50, 50, 50, 0),
                                            sample(Midnight + 5, 101, 101, 101, 0, 0, 2),
                                            sample(Midnight + 7, 400, 400, 400, 0)};
        const std::vector<LightSample> unread = {sample(Midnight + 5, 0, 900, 0, 0, 0, 0)};
        const std::vector<LightSample> means = tintora::core::MinuteMeans({&a, &b, &unread});
        const std::vector<LightSample> expected = {sample(Midnight + 3, 50, 50, 50, 0),
                                                   sample(Midnight + 5, 101, 101, 101, 0),
                                                   sample(Midnight + 7, 400, 400, 400, 0),
                                                   sample(Midnight + 9, 200, 200, 200, 0)};
        QCOMPARE(means, expected);
        QVERIFY(tintora::core::MinuteMeans({&unread}).empty());
    }
};

TINTORA_TEST_MAIN(LightHistoryTest, QCoreApplication)
#include "tst_lightHistory.moc"
