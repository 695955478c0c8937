// An INI store with the private-profile reading rules, written safely one value at a time.
#include "IniFile.h"

#include "AtomicFile.h"
#include "IniDocument.h"
#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#include <sys/stat.h>

namespace tintora {

namespace {

// Real settings and language files are a few kilobytes; a larger file is not ours to parse in
// full, and rewriting only its first part would lose the rest, so writes refuse it.
constexpr qint64 MaxFileBytes = 1024 * 1024;

struct FileStamp
{
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    quint64 device = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const QString& path)
{
    FileStamp stamp;
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.size = st.st_size;
    stamp.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    stamp.device = st.st_dev;
    return stamp;
}

// The file's first MaxFileBytes + 1 bytes, so that a caller can tell an oversized file. Only a
// regular file is read, and the open never waits (a FIFO at the place would hold it for ever).
platform::FileRead readCapped(const QString& path, QByteArray* bytes, QString* error)
{
    return platform::readRegularFile(path, MaxFileBytes + 1, bytes, error);
}

} // namespace

struct IniFile::Cache
{
    bool loaded = false;
    platform::FileRead read = platform::FileRead::Missing;
    QString readError;
    FileStamp stamp;
    IniDocument document;
};

IniFile::IniFile(const QString& path) : m_path(path), m_cache(std::make_shared<Cache>()) {}

// Parses the file again only when its size, time or identity changed since the last look.
const IniDocument& IniFile::document() const
{
    const QString& path = m_path;
    Cache& cache = *m_cache;
    const FileStamp stamp = stampOf(path);
    if (cache.loaded && stamp == cache.stamp)
        return cache.document;
    QByteArray bytes;
    // Unreadable, or no regular file, reads as empty, so every key yields its default; it is
    // tried again next time, as a change of permissions leaves the stamp as it was.
    cache.readError.clear();
    cache.read = readCapped(path, &bytes, &cache.readError);
    const bool readable =
        cache.read == platform::FileRead::Read || cache.read == platform::FileRead::Missing;
    cache.document = IniDocument::parse(bytes.left(MaxFileBytes));
    cache.stamp = stamp;
    cache.loaded = readable;
    return cache.document;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    return document().value(section, key).value_or(def);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    const std::optional<QString> text = document().value(section, key);
    if (!text)
        return def;
    return parseInteger(*text).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

platform::FileRead IniFile::readState(QString* error) const
{
    document();
    if (error != nullptr)
        *error = m_cache->readError;
    return m_cache->read;
}

bool IniFile::keyExists(const QString& section, const QString& key) const
{
    return document().value(section, key).has_value();
}

std::optional<int> IniFile::parseInteger(const QString& text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // Hexadecimal may spell a full 32-bit pattern ("0xFFFFFFFF" is -1), so that every value of
    // an int can be written in hex; more than 32 bits is an overflow.
    auto hex = [&](QStringView digits) -> std::optional<int> {
        if (digits.isEmpty() || digits.front() == u'+' || digits.front() == u'-')
            return std::nullopt;
        const qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || v > 0xFFFFFFFFull)
            return std::nullopt;
        return int(quint32(v));
    };
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return hex(QStringView(t).mid(2));
    if (t.startsWith(u'$'))
        return hex(QStringView(t).mid(1));
    if (t.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t.at(i);
        const bool sign = i == 0 && (c == u'+' || c == u'-');
        if (!sign && (c < u'0' || c > u'9'))
            return std::nullopt; // toLongLong alone would accept blanks and other digit sets
    }
    const qlonglong v = t.toLongLong(&ok, 10);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(v);
}

bool IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    auto fail = [&](const QString& reason) {
        m_lastError = QStringLiteral("Unable to write to %1: %2").arg(m_path, reason);
        return false;
    };
    if (!IniDocument::isWritableSectionName(section))
        return fail(QStringLiteral("invalid section name \"%1\"").arg(section));
    if (!IniDocument::isWritableKeyName(key))
        return fail(QStringLiteral("invalid key name \"%1\"").arg(key));

    // Start from the file as it is now, not from the cache: another process may share it.
    if (m_readOnly)
        return fail(QStringLiteral("the file is left as it is in this run"));
    QByteArray bytes;
    QString error;
    const platform::FileRead read = readCapped(m_path, &bytes, &error);
    if (read != platform::FileRead::Read && read != platform::FileRead::Missing)
        return fail(error);
    if (bytes.size() > MaxFileBytes)
        return fail(QStringLiteral("the file is larger than %1 bytes").arg(MaxFileBytes));
    const QByteArray updated = IniDocument::parse(bytes).withValue(section, key, value);

    QString reason;
    if (!platform::replaceFileAtomically(m_path, updated, &reason))
        return fail(reason);

    m_cache->document = IniDocument::parse(updated);
    m_cache->stamp = stampOf(m_path);
    m_cache->loaded = true;
    m_lastError.clear();
    return true;
}

bool IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::writeDateTime(const QString& section, const QString& key, const QDateTime& value)
{
    return writeString(section, key,
                       value.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
}

} // namespace tintora
