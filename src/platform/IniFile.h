// An INI store with the private-profile reading rules, written safely one value at a time.
#pragma once

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace tintora::platform {
enum class FileRead;
}

namespace tintora {

class IniDocument;

/**
 * Reads and writes one INI file. Section and key names match without regard to case; an
 * absent key yields the default, an empty value the empty text; values are cut at 2047
 * characters. Files in UTF-8 or UTF-16LE with a byte-order mark are read (UTF-16BE too);
 * a new file is UTF-8 and an existing one keeps its encoding. Every write replaces one value,
 * keeps every other byte of the file, and goes through a temporary file renamed over the old
 * one. Reads parse the file again only when its size, time or identity changed. Only the first
 * MiB of a file is read, and a larger file is never written, as rewriting it would lose the
 * rest. Detailed reading rules: IniDocument.
 */
class IniFile
{
public:
    explicit IniFile(const QString& path);

    QString fileName() const { return m_path; }

    QString readString(const QString& section, const QString& key, const QString& def) const;
    /// Decimal, or hexadecimal with "0x" or "$"; anything else yields def.
    int readInteger(const QString& section, const QString& key, int def) const;
    /// An integer; any non-zero value is true.
    bool readBool(const QString& section, const QString& key, bool def) const;
    bool keyExists(const QString& section, const QString& key) const;
    /// How the file looked at the last read: a FIFO, folder or unreadable file reads as empty.
    platform::FileRead readState(QString* error = nullptr) const;
    /// Refuses every write from now on (a file that could not be read must not be replaced).
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    /// Each returns false when the file could not be written; lastError() then says why.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);
    /// ISO 8601 local date and time.
    bool writeDateTime(const QString& section, const QString& key, const QDateTime& value);

    QString lastError() const { return m_lastError; }

    /// The integer reading rule: decimal with an optional sign, or "0x"/"$" hexadecimal of at
    /// most 32 bits; nothing for anything else (blanks inside, trailing text, overflow).
    static std::optional<int> parseInteger(const QString& text);

private:
    QString m_path;
    QString m_lastError;
    bool m_readOnly = false;
    // Parsed content cached against the file's size and modification time.
    struct Cache;
    mutable std::shared_ptr<Cache> m_cache;
    const IniDocument& document() const;
};

} // namespace tintora
