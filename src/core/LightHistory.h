// The room light over time, kept across restarts: one sample a minute per display, one file a day.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "StateFolder.h"
#include "WriteReason.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tintora::core {

/// One minute of one display's light. Lux is kept in sensor counts (ten a lux), so that a
/// reading is stored as it was read.
struct LightSample
{
    std::int64_t minute = 0;   ///< minutes since 1970-01-01 00:00 UTC
    std::uint16_t luxMin = 0;  ///< counts; meaningful only when readings > 0
    std::uint16_t luxMean = 0; ///< counts, rounded
    std::uint16_t luxMax = 0;  ///< counts
    std::uint16_t cct = 0;     ///< mean kelvin of the readings whose colour was known; 0 unknown
    std::uint8_t writes = 0;   ///< matrices written to the display in that minute
    std::uint8_t readings = 0; ///< sensor readings taken in that minute (at most 255 counted)

    bool operator==(const LightSample&) const = default;
};

/// One matrix written to a display, and why.
struct LightWrite
{
    std::int64_t second = 0; ///< seconds since 1970-01-01 00:00 UTC
    WriteReason reason;

    bool operator==(const LightWrite&) const = default;
};

/// One display's samples of one day, oldest first, and its writes in the order they were made.
struct LightSeries
{
    QString key; ///< the display's identity (see LightHistory::keyFor)
    std::vector<LightSample> samples;
    std::vector<LightWrite> writes; ///< empty in files of format 1

    bool operator==(const LightSeries&) const = default;
};

/// What a day file held.
struct LightDay
{
    enum class Status
    {
        Good,
        Damaged,   ///< not this format, cut short, checksum or values wrong
        FromFuture ///< written by a newer version
    };
    Status status = Status::Good;
    QString reason; ///< why it is not Good, in words for the note
    std::vector<LightSeries> series;
};

/**
 * The history of the room light. Readings and matrix writes come in as the engine makes them;
 * each display gets at most one sample a minute (minimum, mean and maximum lux, mean colour
 * temperature, the writes). Samples live in one file a day (UTC) in the state folder,
 * `light-YYYY-MM-DD.bin`, each replaced whole and atomically; 30 days are kept. Only the last
 * two days are held in memory, which is what the Light page shows.
 *
 * A day file that cannot be used (damaged, not a regular file, unreadable, written by a newer
 * version) is renamed to `<name>.bad` (or `<name>.2.bad` and on, never replacing an earlier
 * one) with a note and the day starts afresh; nothing here ever blocks on a file or gives up
 * the program. A write that fails (a full disk) keeps the samples in memory for the next try:
 * history may be lost, nothing else. The folder must be this user's and writable by nobody else
 * (it is made 0700, its files 0600), else the history is off for the run; no file in it is ever
 * reached through a symbolic link.
 *
 * The wall clock may be wrong or step (no network time, a clock in local time, a manual
 * change): a minute read again is added to its sample, samples dated later than now are kept,
 * and pruning keeps the KeptDays newest days held, whatever the date says.
 */
class LightHistory
{
public:
    static constexpr int KeptDays = 30;
    static constexpr int MinutesPerDay = 24 * 60;
    static constexpr int MaxDisplays = 8;  ///< series in one day; further displays are not kept
    static constexpr int MaxKeyBytes = 64; ///< UTF-8 bytes of a display's key
    /// 2: each series ends with its writes and their reasons; files of format 1 are read too.
    static constexpr int FormatVersion = 2;
    /// Writes kept a day per display, the latest (a monitor that is written far more often is
    /// out of order, and its first writes of the day tell least).
    static constexpr int MaxWritesPerDay = 2 * MinutesPerDay;
    /// Set-aside files of one day at most (`<name>.bad`, `<name>.2.bad` ...).
    static constexpr int MaxAsideFiles = 16;
    /// The largest day file this format can make; anything larger is damaged.
    static constexpr qint64 MaxFileBytes =
        16 + MaxDisplays * (1 + MaxKeyBytes + 2 + MinutesPerDay * 12 + 2 + MaxWritesPerDay * 16) +
        2;
    /// A gap longer than this between readings of an unchanged light is not filled (the machine
    /// slept, or the engine stopped reading).
    static constexpr int MaxHoldGapMinutes = 15;

    /// Notes are also written to standard error unless a sink is given.
    using NoteSink = std::function<void(const QString&)>;

    explicit LightHistory(QString folder, NoteSink sink = {});

    /// The folder the program keeps its history in: $XDG_STATE_HOME/tintora.
    static QString defaultFolder();
    /// The identity of a display across restarts: its EDID name and serial text, and for twins
    /// of the same name and serial a tag that tells them apart (their connector, else their
    /// order among the twins).
    static QString keyFor(const QString& name, const QString& serial, const QString& twin = {});
    static QString fileNameFor(std::int64_t day);

    /// Checks the folder, reads yesterday's and today's files (setting aside those that cannot
    /// be used), removes temporary files a killed write left and days beyond the kept ones.
    /// Call once, before the first reading.
    void open(std::int64_t nowMinute);

    /// A sensor reading (R, G, B, L counts) of the display with that key, taken in minute.
    void addReading(const QString& key, std::int64_t minute, const std::int32_t sensor[4]);
    /// A matrix written to the display in minute.
    void addWrite(const QString& key, std::int64_t minute);
    /// The same with its time to the second and its reason, which the day's file keeps.
    void addWrite(const QString& key, const LightWrite& write);
    /// The light of every display read last is taken to have stayed the same (nothing was
    /// reported since) up to minute: the minutes in between get samples of it, unless the gap
    /// is longer than MaxHoldGapMinutes.
    void holdUntil(std::int64_t minute);
    /// The last reading is no longer to be held (the engine stopped reading the display).
    void breakHold(const QString& key);
    void breakHolds();

    /// Turns every minute before `minute` into a sample.
    void completeBefore(std::int64_t minute);
    /// Turns every open minute into a sample, one dated after now too (at exit).
    void completeAll();
    /// False when the folder was refused: nothing is read or written this run.
    bool enabled() const { return !m_off; }
    /// Writes every day that has new samples; false when a write failed (kept for the next
    /// try). Keeps yesterday and today in memory, and prunes the files when the day has changed.
    bool save(std::int64_t nowMinute);
    /// True while samples or an open minute wait to be written.
    bool hasPending() const;
    /// True while some display's last reading is held.
    bool holding() const;

    /// The samples of one display from minute `from` on (completed minutes, then the open one).
    std::vector<LightSample> samples(const QString& key, std::int64_t from) const;
    /// The writes of one display from minute `from` on, oldest first.
    std::vector<LightWrite> writes(const QString& key, std::int64_t from) const;
    /// Makes the days from minute `from` on that are older than what is held readable through
    /// samples() and writes(): their files are read now, once each, when a longer view asks
    /// for them (never at start). A file that cannot be used is skipped here, not set aside.
    void readOlderDays(std::int64_t from, std::int64_t nowMinute);
    /// The notes made so far (files set aside, failed writes).
    const QStringList& notes() const { return m_notes; }

    /// The day file format: header, series, checksum (see the .cpp for the layout).
    static QByteArray encodeDay(std::int64_t day, const std::vector<LightSeries>& series,
                                int version = FormatVersion);
    /// Reads a day file's bytes, strictly, for the day it must be. Its date says nothing of
    /// its being good: the clock that wrote it, or the one that reads it, may be wrong.
    static LightDay decodeDay(const QByteArray& bytes, std::int64_t day);

private:
    struct OpenMinute
    {
        std::int64_t minute = -1;
        int readings = 0;
        double luxSum = 0;
        int luxMin = 0;
        int luxMax = 0;
        double cctSum = 0;
        int cctCount = 0;
        int writes = 0;
    };
    struct Hold
    {
        std::int64_t lastMinute = -1; ///< the minute of the last sample of this light
        std::int32_t sensor[4] = {};
        bool active = false;
    };
    struct Day
    {
        std::vector<LightSeries> series;
        bool dirty = false;
        bool writable = true; ///< false when a bad file could not be set aside
    };

    void note(const QString& text);
    bool openFolder(platform::StateFolder::Open how);
    void loadDay(std::int64_t day);
    /// The day in memory (read first when it is not).
    Day& heldDay(std::int64_t day);
    /// The series of display key in the day, added when the day has none yet; nullptr when the
    /// day keeps no more displays.
    static LightSeries* seriesIn(Day& d, const QString& key);
    bool setAside(const QString& name, const QString& why);
    void prune();
    /// Calls visit with every series of key that reaches from or later, oldest day first.
    template <typename Visit>
    void forEachSeriesFrom(const QString& key, std::int64_t from, Visit visit) const;
    /// The sample of a minute as read so far (no held light filled in).
    static LightSample sampleOf(const OpenMinute& open);
    void completeMinute(const QString& key, OpenMinute& open);
    /// Puts a sample in its day; a minute held already takes a measured sample's readings in
    /// (merge) and keeps its own against a held one.
    void putSample(const QString& key, const LightSample& sample, bool merge);
    void fillHeld(const QString& key, Hold& hold, std::int64_t until);

    QString m_folder;
    std::unique_ptr<platform::StateFolder> m_dir;
    // Days older than those held, read for a longer view; never written, never pruned by save.
    std::map<std::int64_t, std::vector<LightSeries>> m_older;
    bool m_off = false; ///< the folder was refused
    bool m_opened = false;
    bool m_beyondNoted = false;
    NoteSink m_sink;
    QStringList m_notes;
    std::map<std::int64_t, Day> m_days;
    std::map<QString, OpenMinute> m_open;
    std::map<QString, Hold> m_holds;
    std::int64_t m_prunedDay = -1;
    bool m_writeFailureNoted = false;
};

/// The light of displays read as one (linked): for each minute in which any of them was read,
/// the mean of their mean lux, each display read in that minute counted once, rounded to the
/// nearest count; as a sample of one reading whose minimum, mean and maximum are that mean. In
/// the order of the minutes.
std::vector<LightSample> MinuteMeans(const std::vector<const std::vector<LightSample>*>& displays);

} // namespace tintora::core
