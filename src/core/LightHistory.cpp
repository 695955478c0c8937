// The light history: minute samples, the day files' format, and their reading and writing.
#include "LightHistory.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "LightEstimate.h"
#include "Platform.h"
#include "Presets.h"

namespace tintora::core {

namespace {

// Day file layout, little-endian throughout:
//   0  8  magic "TINTLHST"
//   8  2  format version
//  10  2  number of series (displays)
//  12  4  the day, counted from 1970-01-01 (UTC)
//  16     each series: key length (1 byte, 1..64), the key in UTF-8, sample count (2 bytes),
//         then its samples of 12 bytes: minute of the day, lux minimum, mean and maximum (in
//         sensor counts), colour temperature (kelvin), writes (1 byte), readings (1 byte);
//         from format 2 on, then its write count (2 bytes) and its writes of 16 bytes, in time
//         order: second of the day (4 bytes), reason (1 byte, WriteReason::Kind), origin of a
//         choice (1 byte), what was chosen (1 byte), 0 (1 byte), the light before and after in
//         sensor counts of lux (2 + 2 bytes) and in kelvin (2 + 2 bytes)
//  end 2  CRC-16 (ISO 3309) of every byte before it
constexpr char Magic[8] = {'T', 'I', 'N', 'T', 'L', 'H', 'S', 'T'};
constexpr int HeaderBytes = 16;
constexpr int SampleBytes = 12;
constexpr int WriteBytes = 16;
constexpr int SecondsPerDay = 24 * 60 * 60;
constexpr int ChecksumBytes = 2;

const QString FilePrefix = QStringLiteral("light-");
const QString FileSuffix = QStringLiteral(".bin");
const QString AsideSuffix = QStringLiteral(".bad");
const QDate Epoch(1970, 1, 1);

void putU16(QByteArray& out, unsigned v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

void putU32(QByteArray& out, std::uint32_t v)
{
    putU16(out, v & 0xFFFF);
    putU16(out, v >> 16);
}

// Reads little-endian fields and remembers when it ran past the end.
class Reader
{
public:
    Reader(const QByteArray& bytes, qsizetype end) : m_bytes(bytes), m_end(end) {}
    bool short_() const { return m_short; }
    qsizetype position() const { return m_pos; }
    unsigned u8()
    {
        if (m_pos + 1 > m_end) {
            m_short = true;
            return 0;
        }
        return static_cast<unsigned char>(m_bytes[m_pos++]);
    }
    unsigned u16()
    {
        const unsigned lo = u8();
        return lo | (u8() << 8);
    }
    std::uint32_t u32()
    {
        const std::uint32_t lo = u16();
        return lo | (std::uint32_t(u16()) << 16);
    }
    // A list's length (two bytes). What is wrong with it, or nullptr when it holds no more than
    // most items and its itemBytes each fit in what is left.
    const char* listLength(unsigned& n, unsigned most, qsizetype itemBytes, const char* tooMany)
    {
        n = u16();
        if (m_short)
            return "cut short";
        if (n > most)
            return tooMany;
        if (m_pos + qsizetype(n) * itemBytes > m_end)
            return "cut short";
        return nullptr;
    }
    QByteArray take(qsizetype n)
    {
        if (m_pos + n > m_end) {
            m_short = true;
            return {};
        }
        QByteArray part = m_bytes.mid(m_pos, n);
        m_pos += n;
        return part;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_end;
    qsizetype m_pos = 0;
    bool m_short = false;
};

std::uint16_t checksumOf(const char* data, qsizetype size)
{
    return qChecksum(QByteArrayView(data, size), Qt::ChecksumIso3309);
}

LightDay failed(LightDay::Status status, const QString& reason)
{
    LightDay day;
    day.status = status;
    day.reason = reason;
    return day;
}

std::uint16_t clampCounts(std::int32_t counts)
{
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(counts, 0, 0xFFFF));
}

} // namespace

LightHistory::LightHistory(QString folder, NoteSink sink)
    : m_folder(std::move(folder)), m_sink(std::move(sink))
{
}

QString LightHistory::defaultFolder()
{
    return QDir(platform::stateHomeDirectory()).filePath(QStringLiteral("tintora"));
}

QString LightHistory::keyFor(const QString& name, const QString& serial, const QString& twin)
{
    const QString tag = twin.isEmpty() ? QString() : QLatin1Char('@') + twin;
    QString key = name + QLatin1Char('/') + serial;
    // EDID texts are at most 13 characters each; a longer key is cut to what the file holds,
    // the twin's tag kept whole.
    while (!key.isEmpty() && (key + tag).toUtf8().size() > MaxKeyBytes)
        key.chop(1);
    key += tag;
    while (key.toUtf8().size() > MaxKeyBytes)
        key.chop(1);
    return key;
}

QString LightHistory::fileNameFor(std::int64_t day)
{
    // Counted out by hand: the locale's date formatting is not there any more when the history
    // is written from an exit handler.
    const QDate date = Epoch.addDays(day);
    return FilePrefix +
           QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day()) +
           FileSuffix;
}

void LightHistory::note(const QString& text)
{
    m_notes << text;
    if (m_sink)
        m_sink(text);
    else
        std::fprintf(stderr, "tintora: light history: %s\n", qPrintable(text));
}

bool LightHistory::openFolder(platform::StateFolder::Open how)
{
    if (m_off)
        return false;
    m_dir = std::make_unique<platform::StateFolder>(m_folder, how);
    if (!m_dir->refused())
        return m_dir->isOpen();
    // Another user's folder, or one others can write: they could swap the files the program
    // reads and writes.
    m_off = true;
    note(QStringLiteral("%1; the light history is off for this run").arg(m_dir->error()));
    m_dir.reset();
    return false;
}

void LightHistory::open(std::int64_t nowMinute)
{
    m_opened = true;
    const std::int64_t today = nowMinute / MinutesPerDay;
    if (!openFolder(platform::StateFolder::Open::ExistingOnly))
        return;
    static const QRegularExpression leftover(
        QStringLiteral("^light-\\d{4}-\\d{2}-\\d{2}\\.bin\\.[A-Za-z0-9]{6}$"));
    for (const QString& name : m_dir->names()) {
        if (!name.startsWith(FilePrefix))
            continue;
        // What a write killed between its temporary file and the rename left behind.
        if (leftover.match(name).hasMatch())
            m_dir->remove(name);
        else
            m_dir->makeFilePrivate(name);
    }
    loadDay(today - 1);
    loadDay(today);
    prune();
    m_prunedDay = today;
}

LightHistory::Day& LightHistory::heldDay(std::int64_t day)
{
    // A day not in memory (the clock stepped) is read first, so that its file is written again
    // with what it held.
    loadDay(day);
    return m_days[day];
}

LightSeries* LightHistory::seriesIn(Day& d, const QString& key)
{
    const auto it = std::find_if(d.series.begin(), d.series.end(),
                                 [&](const LightSeries& s) { return s.key == key; });
    if (it != d.series.end())
        return &*it;
    if (int(d.series.size()) >= MaxDisplays)
        return nullptr;
    d.series.push_back(LightSeries{key, {}, {}});
    return &d.series.back();
}

void LightHistory::loadDay(std::int64_t day)
{
    if (day < 0 || m_days.count(day))
        return;
    Day& d = m_days[day];
    if (!m_dir || !m_dir->isOpen())
        return;
    const QString name = fileNameFor(day);
    QByteArray bytes;
    QString error;
    switch (m_dir->read(name, MaxFileBytes + 1, &bytes, &error)) {
    case platform::FileRead::Missing:
        return;
    case platform::FileRead::NotRegular:
        d.writable = setAside(name, QStringLiteral("is not a regular file (%1)").arg(error));
        return;
    case platform::FileRead::Unreadable:
        d.writable = setAside(name, QStringLiteral("cannot be read (%1)").arg(error));
        return;
    case platform::FileRead::Read:
        break;
    }
    if (bytes.size() > MaxFileBytes) {
        d.writable = setAside(name, QStringLiteral("is larger than any history file"));
        return;
    }
    LightDay read = decodeDay(bytes, day);
    if (read.status != LightDay::Status::Good) {
        d.writable = setAside(name, read.reason);
        return;
    }
    d.series = std::move(read.series);
}

bool LightHistory::setAside(const QString& name, const QString& why)
{
    // A rename, never over an earlier set-aside file; it moves a link, a FIFO or a folder
    // without opening it.
    QStringList candidates{name + AsideSuffix};
    for (int n = 2; n <= MaxAsideFiles; ++n)
        candidates << QStringLiteral("%1.%2%3").arg(name).arg(n).arg(AsideSuffix);
    const QString path = QDir(m_folder).filePath(name);
    QString error;
    const QString aside = m_dir ? m_dir->renameToFree(name, candidates, &error) : QString();
    if (!aside.isEmpty()) {
        note(QStringLiteral("%1 %2; set aside as %3, the day starts afresh").arg(path, why, aside));
        return true;
    }
    note(QStringLiteral("%1 %2 and cannot be set aside (%3); this day's history is not written")
             .arg(path, why, error));
    return false;
}

void LightHistory::prune()
{
    // The days kept are the newest held, counted, not those near the clock's date: a clock
    // years ahead or behind removes nothing.
    static const QRegularExpression dayFile(
        QStringLiteral("^light-(\\d{4}-\\d{2}-\\d{2})\\.bin(\\.\\d+)?(\\.bad)?$"));
    if (!m_dir || !m_dir->isOpen())
        return;
    std::map<QString, QStringList> byDay; // date text (sorts as the date) -> its files
    for (const QString& name : m_dir->names()) {
        const QRegularExpressionMatch match = dayFile.match(name);
        if (!match.hasMatch() || (match.hasCaptured(2) && !match.hasCaptured(3)))
            continue;
        if (QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd")).isValid())
            byDay[match.captured(1)] << name;
    }
    while (byDay.size() > std::size_t(KeptDays)) {
        for (const QString& name : byDay.begin()->second)
            m_dir->remove(name);
        byDay.erase(byDay.begin());
    }
}

void LightHistory::addReading(const QString& key, std::int64_t minute, const std::int32_t sensor[4])
{
    if (minute < 0)
        return;
    OpenMinute& open = m_open[key];
    Hold& hold = m_holds[key];
    // A minute other than the open one: later, or earlier when the clock went back (its
    // readings are added to that minute's sample).
    if (open.minute >= 0 && minute != open.minute)
        completeMinute(key, open);
    if (hold.active && minute > hold.lastMinute + 1)
        fillHeld(key, hold, minute);

    const int counts = clampCounts(sensor[3]);
    const LightEstimate light = EstimateLight(sensor);
    if (open.minute < 0)
        open.minute = minute;
    if (open.readings == 0 || counts < open.luxMin)
        open.luxMin = counts;
    if (open.readings == 0 || counts > open.luxMax)
        open.luxMax = counts;
    ++open.readings;
    open.luxSum += counts;
    if (light.cct > 0) {
        open.cctSum += light.cct;
        ++open.cctCount;
    }
    std::copy(sensor, sensor + 4, hold.sensor);
    hold.lastMinute = minute;
    hold.active = true;
}

void LightHistory::addWrite(const QString& key, std::int64_t minute)
{
    if (minute < 0)
        return;
    OpenMinute& open = m_open[key];
    if (open.minute >= 0 && minute > open.minute) {
        completeMinute(key, open);
        Hold& hold = m_holds[key];
        if (hold.active && minute > hold.lastMinute + 1)
            fillHeld(key, hold, minute);
    }
    // A write reported a little late, or dated before a clock that went back, still belongs
    // with the minute that is open.
    if (open.minute < 0)
        open.minute = minute;
    ++open.writes;
}

void LightHistory::addWrite(const QString& key, const LightWrite& write)
{
    if (write.second < 0)
        return;
    addWrite(key, write.second / 60);
    Day& d = heldDay(write.second / SecondsPerDay);
    LightSeries* series = seriesIn(d, key);
    // Beyond the displays a day keeps: its minutes are not kept either (noted there).
    if (series == nullptr)
        return;
    auto& writes = series->writes;
    // In time order; one dated before a clock that went back goes to its place.
    const auto at = std::upper_bound(
        writes.begin(), writes.end(), write.second,
        [](std::int64_t second, const LightWrite& w) { return second < w.second; });
    writes.insert(at, write);
    if (writes.size() > std::size_t(MaxWritesPerDay))
        writes.erase(writes.begin());
    d.dirty = true;
}

template <typename Visit>
void LightHistory::forEachSeriesFrom(const QString& key, std::int64_t from, Visit visit) const
{
    // The older days read for a view first, then the days held; a day held is never taken twice.
    for (const auto& [day, series] : m_older) {
        if ((day + 1) * MinutesPerDay <= from || m_days.count(day))
            continue;
        for (const LightSeries& one : series)
            if (one.key == key)
                visit(one);
    }
    for (const auto& [day, d] : m_days) {
        if ((day + 1) * MinutesPerDay <= from)
            continue;
        for (const LightSeries& one : d.series)
            if (one.key == key)
                visit(one);
    }
}

std::vector<LightWrite> LightHistory::writes(const QString& key, std::int64_t from) const
{
    std::vector<LightWrite> out;
    forEachSeriesFrom(key, from, [&](const LightSeries& series) {
        for (const LightWrite& w : series.writes)
            if (w.second / 60 >= from)
                out.push_back(w);
    });
    return out;
}

void LightHistory::holdUntil(std::int64_t minute)
{
    for (auto& [key, hold] : m_holds) {
        if (!hold.active)
            continue;
        OpenMinute& open = m_open[key];
        if (open.minute >= 0 && open.minute < minute)
            completeMinute(key, open);
        if (minute > hold.lastMinute + 1)
            fillHeld(key, hold, minute);
    }
}

void LightHistory::breakHold(const QString& key)
{
    if (auto it = m_holds.find(key); it != m_holds.end())
        it->second.active = false;
}

void LightHistory::breakHolds()
{
    for (auto& entry : m_holds)
        entry.second.active = false;
}

void LightHistory::fillHeld(const QString& key, Hold& hold, std::int64_t until)
{
    if (until - hold.lastMinute - 1 > MaxHoldGapMinutes) {
        hold.active = false;
        return;
    }
    const LightEstimate light = EstimateLight(hold.sensor);
    LightSample s;
    s.luxMin = s.luxMean = s.luxMax = clampCounts(hold.sensor[3]);
    s.cct = static_cast<std::uint16_t>(std::lround(light.cct));
    s.readings = 1;
    for (std::int64_t m = hold.lastMinute + 1; m < until; ++m) {
        s.minute = m;
        putSample(key, s, false);
    }
    hold.lastMinute = until - 1;
}

void LightHistory::completeBefore(std::int64_t minute)
{
    for (auto& [key, open] : m_open)
        if (open.minute >= 0 && open.minute < minute)
            completeMinute(key, open);
}

void LightHistory::completeAll()
{
    for (auto& [key, open] : m_open)
        if (open.minute >= 0)
            completeMinute(key, open);
}

LightSample LightHistory::sampleOf(const OpenMinute& open)
{
    LightSample s;
    s.minute = open.minute;
    s.writes = static_cast<std::uint8_t>(std::min(open.writes, 255));
    if (open.readings > 0) {
        s.luxMin = static_cast<std::uint16_t>(open.luxMin);
        s.luxMax = static_cast<std::uint16_t>(open.luxMax);
        s.luxMean = static_cast<std::uint16_t>(std::lround(open.luxSum / open.readings));
        if (open.cctCount > 0)
            s.cct = static_cast<std::uint16_t>(std::lround(open.cctSum / open.cctCount));
        s.readings = static_cast<std::uint8_t>(std::min(open.readings, 255));
    }
    return s;
}

void LightHistory::completeMinute(const QString& key, OpenMinute& open)
{
    LightSample s = sampleOf(open);
    if (open.readings == 0) {
        if (Hold& hold = m_holds[key]; hold.active && open.minute > hold.lastMinute &&
                                       open.minute - hold.lastMinute - 1 <= MaxHoldGapMinutes) {
            // A minute with a write and no reading: the light was what was read last.
            fillHeld(key, hold, open.minute);
            if (hold.active) {
                s.luxMin = s.luxMean = s.luxMax = clampCounts(hold.sensor[3]);
                s.cct = static_cast<std::uint16_t>(std::lround(EstimateLight(hold.sensor).cct));
                s.readings = 1;
                hold.lastMinute = open.minute;
            }
        }
    }
    open = OpenMinute{};
    putSample(key, s, true);
}

namespace {

// One minute's sample with more readings of the same minute added in.
LightSample merged(const LightSample& a, const LightSample& b)
{
    if (b.readings == 0 || a.readings == 0) {
        LightSample out = a.readings == 0 ? b : a;
        out.writes = static_cast<std::uint8_t>(std::min(int(a.writes) + b.writes, 255));
        return out;
    }
    LightSample out = a;
    const int ra = a.readings;
    const int rb = b.readings;
    out.luxMin = std::min(a.luxMin, b.luxMin);
    out.luxMax = std::max(a.luxMax, b.luxMax);
    out.luxMean = static_cast<std::uint16_t>(
        std::lround((double(a.luxMean) * ra + double(b.luxMean) * rb) / (ra + rb)));
    out.luxMean = std::clamp(out.luxMean, out.luxMin, out.luxMax);
    if (a.cct == 0 || b.cct == 0)
        out.cct = a.cct == 0 ? b.cct : a.cct;
    else
        out.cct = static_cast<std::uint16_t>(
            std::lround((double(a.cct) * ra + double(b.cct) * rb) / (ra + rb)));
    out.readings = static_cast<std::uint8_t>(std::min(ra + rb, 255));
    out.writes = static_cast<std::uint8_t>(std::min(int(a.writes) + b.writes, 255));
    return out;
}

} // namespace

void LightHistory::putSample(const QString& key, const LightSample& sample, bool merge)
{
    const std::int64_t day = sample.minute / MinutesPerDay;
    if (!m_opened || day < 0)
        return;
    Day& d = heldDay(day);
    LightSeries* series = seriesIn(d, key);
    if (series == nullptr) {
        if (!m_beyondNoted)
            note(QStringLiteral("only %1 displays are kept a day; the light of %2 and of "
                                "any further display is not kept")
                     .arg(MaxDisplays)
                     .arg(key));
        m_beyondNoted = true;
        return;
    }
    auto& samples = series->samples;
    auto at = std::lower_bound(samples.begin(), samples.end(), sample.minute,
                               [](const LightSample& s, std::int64_t m) { return s.minute < m; });
    if (at != samples.end() && at->minute == sample.minute) {
        // The minute is held already (a restart within it, a clock that went back): a light
        // held over a gap never stands in for a reading.
        if (!merge)
            return;
        *at = merged(*at, sample);
    } else {
        samples.insert(at, sample);
    }
    d.dirty = true;
}

bool LightHistory::save(std::int64_t nowMinute)
{
    const std::int64_t today = nowMinute / MinutesPerDay;
    bool ok = true;
    bool looked = false;
    bool folderOpen = false;
    for (auto& [day, d] : m_days) {
        if (!d.dirty || !d.writable || m_off)
            continue;
        // The folder is looked at again once a save (it may have gone, or been changed): made
        // 0700 whatever the umask, as every folder the program makes.
        if (!looked) {
            looked = true;
            folderOpen = openFolder(platform::StateFolder::Open::MakeMissing);
        }
        if (m_off)
            return false;
        const QString name = fileNameFor(day);
        QString reason = m_dir ? m_dir->error() : QString();
        if (folderOpen && m_dir->replace(name, encodeDay(day, d.series), &reason))
            d.dirty = false;
        if (d.dirty) {
            ok = false;
            if (!m_writeFailureNoted)
                note(QStringLiteral("cannot write %1 (%2); the light of this time may be lost")
                         .arg(QDir(m_folder).filePath(name), reason));
            m_writeFailureNoted = true;
        }
    }
    // Memory holds what the page shows: yesterday and today. A day that could not be written
    // by now is given up, but a later day (the clock went back) waits while it is unwritten.
    for (auto it = m_days.begin(); it != m_days.end();) {
        const bool past = it->first < today - 1;
        const bool ahead = it->first > today && !(it->second.dirty && it->second.writable);
        it = past || ahead ? m_days.erase(it) : std::next(it);
    }
    loadDay(today - 1);
    loadDay(today);
    if (m_prunedDay != today) {
        prune();
        m_prunedDay = today;
    }
    return ok;
}

bool LightHistory::hasPending() const
{
    for (const auto& entry : m_days)
        if (entry.second.dirty && entry.second.writable && !m_off)
            return true;
    for (const auto& entry : m_open)
        if (entry.second.minute >= 0)
            return true;
    return false;
}

bool LightHistory::holding() const
{
    return std::any_of(m_holds.begin(), m_holds.end(),
                       [](const auto& entry) { return entry.second.active; });
}

void LightHistory::readOlderDays(std::int64_t from, std::int64_t nowMinute)
{
    const std::int64_t today = nowMinute / MinutesPerDay;
    for (std::int64_t day = std::max<std::int64_t>(from / MinutesPerDay, 0); day < today - 1;
         ++day) {
        if (m_older.count(day) || m_days.count(day))
            continue;
        std::vector<LightSeries>& series = m_older[day];
        if (!m_dir || !m_dir->isOpen())
            continue;
        QByteArray bytes;
        QString error;
        if (m_dir->read(fileNameFor(day), MaxFileBytes + 1, &bytes, &error) !=
            platform::FileRead::Read)
            continue;
        LightDay read = decodeDay(bytes, day);
        if (read.status == LightDay::Status::Good)
            series = std::move(read.series);
    }
    // Only the week a view shows is kept.
    for (auto it = m_older.begin(); it != m_older.end();)
        it = it->first < today - 8 || it->first >= today - 1 ? m_older.erase(it) : std::next(it);
}

std::vector<LightSample> LightHistory::samples(const QString& key, std::int64_t from) const
{
    std::vector<LightSample> out;
    forEachSeriesFrom(key, from, [&](const LightSeries& series) {
        for (const LightSample& s : series.samples)
            if (s.minute >= from)
                out.push_back(s);
    });
    if (auto it = m_open.find(key); it != m_open.end() && it->second.minute >= from) {
        const OpenMinute& open = it->second;
        if (out.empty() || out.back().minute < open.minute)
            out.push_back(sampleOf(open));
    }
    return out;
}

QByteArray LightHistory::encodeDay(std::int64_t day, const std::vector<LightSeries>& series,
                                   int version)
{
    QByteArray out(Magic, sizeof Magic);
    putU16(out, unsigned(version));
    const auto count = std::min<std::size_t>(series.size(), MaxDisplays);
    putU16(out, unsigned(count));
    putU32(out, static_cast<std::uint32_t>(day));
    for (std::size_t i = 0; i < count; ++i) {
        const QByteArray key = series[i].key.toUtf8().left(MaxKeyBytes);
        out.append(char(key.size()));
        out.append(key);
        const auto n = std::min<std::size_t>(series[i].samples.size(), MinutesPerDay);
        putU16(out, unsigned(n));
        for (std::size_t j = 0; j < n; ++j) {
            const LightSample& s = series[i].samples[j];
            putU16(out, unsigned(s.minute - day * MinutesPerDay));
            putU16(out, s.luxMin);
            putU16(out, s.luxMean);
            putU16(out, s.luxMax);
            putU16(out, s.cct);
            out.append(char(s.writes));
            out.append(char(s.readings));
        }
        if (version < 2)
            continue;
        const auto& writes = series[i].writes;
        const auto w = std::min<std::size_t>(writes.size(), MaxWritesPerDay);
        putU16(out, unsigned(w));
        for (std::size_t j = writes.size() - w; j < writes.size(); ++j) {
            const LightWrite& write = writes[j];
            const WriteReason& r = write.reason;
            putU32(out, static_cast<std::uint32_t>(write.second - day * SecondsPerDay));
            out.append(char(r.kind));
            out.append(char(r.origin));
            out.append(char(r.choice));
            out.append('\0');
            putU16(out, r.fromLux);
            putU16(out, r.toLux);
            putU16(out, r.fromKelvin);
            putU16(out, r.toKelvin);
        }
    }
    putU16(out, checksumOf(out.constData(), out.size()));
    return out;
}

namespace {

// A list of the day as the file gives it: its length, checked, then each item, which read
// checks against those before it. The fault, or null.
template <typename Item, typename ReadItem>
const char* readList(Reader& in, unsigned most, qsizetype itemBytes, const char* tooMany,
                     std::vector<Item>& items, ReadItem read)
{
    unsigned n = 0;
    if (const char* fault = in.listLength(n, most, itemBytes, tooMany))
        return fault;
    items.reserve(n);
    for (unsigned j = 0; j < n; ++j) {
        Item item;
        if (const char* fault = read(item))
            return fault;
        items.push_back(item);
    }
    return nullptr;
}

// A display's samples of the day, as the file lists them: the fault, or null.
const char* readSamples(Reader& in, std::int64_t day, LightSeries& series)
{
    constexpr int PerDay = LightHistory::MinutesPerDay;
    const auto read = [&](LightSample& s) -> const char* {
        const unsigned minuteOfDay = in.u16();
        s.minute = day * PerDay + minuteOfDay;
        s.luxMin = static_cast<std::uint16_t>(in.u16());
        s.luxMean = static_cast<std::uint16_t>(in.u16());
        s.luxMax = static_cast<std::uint16_t>(in.u16());
        s.cct = static_cast<std::uint16_t>(in.u16());
        s.writes = static_cast<std::uint8_t>(in.u8());
        s.readings = static_cast<std::uint8_t>(in.u8());
        if (minuteOfDay >= unsigned(PerDay) ||
            (!series.samples.empty() && series.samples.back().minute >= s.minute))
            return "minutes out of order";
        const bool luxOrdered = s.luxMin <= s.luxMean && s.luxMean <= s.luxMax;
        const bool cctInRange =
            s.cct == 0 || (s.cct >= IlluminantKelvin[0] && s.cct <= IlluminantKelvin[2]);
        const bool noLight = s.luxMin == 0 && s.luxMean == 0 && s.luxMax == 0 && s.cct == 0;
        if (!cctInRange || (s.readings > 0 ? !luxOrdered : !noLight))
            return "a sample out of range";
        return nullptr;
    };
    return readList(in, PerDay, SampleBytes, "too many samples", series.samples, read);
}

// A display's matrix writes of the day (format 2 on): the fault, or null.
const char* readWrites(Reader& in, std::int64_t day, LightSeries& series)
{
    const auto read = [&](LightWrite& write) -> const char* {
        const std::uint32_t secondOfDay = in.u32();
        const std::optional<WriteReason::Kind> kind = WriteReason::kindOf(in.u8());
        const unsigned origin = in.u8();
        write.reason.choice = static_cast<std::uint8_t>(in.u8());
        const unsigned zero = in.u8();
        write.reason.fromLux = static_cast<std::uint16_t>(in.u16());
        write.reason.toLux = static_cast<std::uint16_t>(in.u16());
        write.reason.fromKelvin = static_cast<std::uint16_t>(in.u16());
        write.reason.toKelvin = static_cast<std::uint16_t>(in.u16());
        write.second = day * SecondsPerDay + secondOfDay;
        if (secondOfDay >= std::uint32_t(SecondsPerDay) ||
            (!series.writes.empty() && series.writes.back().second > write.second))
            return "writes out of order";
        if (!kind || origin > unsigned(ChoiceOrigin::Bus) || zero != 0)
            return "a write's reason";
        write.reason.kind = *kind;
        write.reason.origin = static_cast<ChoiceOrigin>(origin);
        return nullptr;
    };
    return readList(in, LightHistory::MaxWritesPerDay, WriteBytes, "too many writes",
                    series.writes, read);
}

// A display's series: its name, then its samples and (format 2 on) its writes. The fault, or
// null; keys holds the names read so far.
const char* readSeries(Reader& in, unsigned version, std::int64_t day, std::set<QString>& keys,
                       LightSeries& series)
{
    const unsigned keyBytes = in.u8();
    const QByteArray rawKey = in.take(keyBytes);
    if (in.short_())
        return "cut short";
    const QString key = QString::fromUtf8(rawKey);
    if (keyBytes == 0 || keyBytes > unsigned(LightHistory::MaxKeyBytes) || key.toUtf8() != rawKey)
        return "a display's name";
    if (!keys.insert(key).second)
        return "a display listed twice";
    series.key = key;
    if (const char* fault = readSamples(in, day, series))
        return fault;
    return version >= 2 ? readWrites(in, day, series) : nullptr;
}

} // namespace

LightDay LightHistory::decodeDay(const QByteArray& bytes, std::int64_t day)
{
    using Status = LightDay::Status;
    if (bytes.size() > MaxFileBytes)
        return failed(Status::Damaged, QStringLiteral("is larger than any history file"));
    if (bytes.size() < HeaderBytes + ChecksumBytes ||
        std::memcmp(bytes.constData(), Magic, sizeof Magic) != 0)
        return failed(Status::Damaged, QStringLiteral("is not a light history file"));
    const qsizetype end = bytes.size() - ChecksumBytes;
    Reader in(bytes, end);
    in.take(sizeof Magic);
    const unsigned version = in.u16();
    if (version > FormatVersion)
        return failed(Status::FromFuture,
                      QStringLiteral("was written by a newer version (format %1)").arg(version));
    if (version < 1)
        return failed(Status::Damaged, QStringLiteral("has an unknown format (%1)").arg(version));
    const unsigned stored = static_cast<unsigned char>(bytes[end]) |
                            (unsigned(static_cast<unsigned char>(bytes[end + 1])) << 8);
    if (stored != checksumOf(bytes.constData(), end))
        return failed(Status::Damaged, QStringLiteral("is damaged (its checksum does not match)"));
    const unsigned count = in.u16();
    const std::uint32_t fileDay = in.u32();
    if (std::int64_t(fileDay) != day)
        return failed(Status::Damaged, QStringLiteral("holds another day"));
    if (count > unsigned(MaxDisplays))
        return failed(Status::Damaged, QStringLiteral("is damaged (too many displays)"));

    const auto damaged = [](const char* what) {
        return failed(Status::Damaged, QStringLiteral("is damaged (%1)").arg(QLatin1String(what)));
    };
    LightDay result;
    std::set<QString> keys;
    for (unsigned i = 0; i < count; ++i) {
        LightSeries series{{}, {}, {}};
        if (const char* fault = readSeries(in, version, day, keys, series))
            return damaged(fault);
        result.series.push_back(std::move(series));
    }
    if (in.position() != end)
        return damaged("bytes after the last display");
    return result;
}

std::vector<LightSample> MinuteMeans(const std::vector<const std::vector<LightSample>*>& displays)
{
    std::map<std::int64_t, std::pair<double, int>> minutes;
    for (const std::vector<LightSample>* samples : displays)
        for (const LightSample& sample : *samples)
            if (sample.readings > 0) {
                auto& [sum, count] = minutes[sample.minute];
                sum += sample.luxMean;
                ++count;
            }
    std::vector<LightSample> means;
    means.reserve(minutes.size());
    for (const auto& [minute, total] : minutes) {
        LightSample sample;
        sample.minute = minute;
        sample.luxMin = sample.luxMean = sample.luxMax =
            static_cast<std::uint16_t>(std::lround(total.first / total.second));
        sample.readings = 1;
        means.push_back(sample);
    }
    return means;
}

} // namespace tintora::core
