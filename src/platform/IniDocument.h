// An INI file's bytes parsed for lookups, and edited one value at a time keeping every other byte.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace tintora {

/**
 * An INI file held as its raw bytes with an index of its sections and keys. Parsing is a pure
 * function of the bytes and never fails: whatever cannot be understood is skipped by lookups
 * and kept as it is by edits.
 *
 * Reading rules: section and key names match without regard to case and with surrounding
 * blanks removed; the first section of a name and the first key of a name in it win; lines
 * beginning with ';' or '#', blank lines and lines without '=' are skipped; a value loses
 * surrounding blanks, then one pair of enclosing double quotes, and is cut at 2047 characters;
 * a NUL ends a line's text. Lines end at LF, CRLF or a lone CR.
 *
 * Encodings: a UTF-8 byte-order mark, a UTF-16LE or a UTF-16BE mark are recognised; anything
 * else is read as UTF-8, with invalid bytes replaced. Edits keep the file's encoding, its mark
 * and its line endings.
 */
class IniDocument
{
public:
    enum class Encoding
    {
        Utf8,
        Utf8Bom,
        Utf16LE,
        Utf16BE
    };

    /// The longest value a read returns, in UTF-16 code units.
    static constexpr qsizetype MaxValueLength = 2047;

    static IniDocument parse(const QByteArray& bytes);

    Encoding encoding() const { return m_encoding; }
    const QByteArray& bytes() const { return m_bytes; }

    /// The value as read, or nothing when the section or the key is absent.
    std::optional<QString> value(const QString& section, const QString& key) const;

    /**
     * The file's bytes with one value replaced: an existing key keeps its line up to the value,
     * a missing key goes after the last key line of its section, a missing section at the end.
     * The value must hold no line break; one that would lose blanks or quotes on reading back
     * is written in quotes so that it reads back as given.
     */
    QByteArray withValue(const QString& section, const QString& key, const QString& value) const;

    /// True when a name can be written as a section or key name and found again.
    static bool isWritableSectionName(const QString& name);
    static bool isWritableKeyName(const QString& name);

private:
    struct Line
    {
        qsizetype start = 0;      // first byte of the line
        qsizetype contentEnd = 0; // first byte of the line ending
        qsizetype end = 0;        // first byte after the line ending
    };
    struct Entry
    {
        int line = 0;
        qsizetype valueStart = 0; // byte where the value's text begins
        QString value;
    };
    struct Section
    {
        int headerLine = 0;
        int lastKeyLine = -1;
        QHash<QString, Entry> entries; // by case-folded key name, first occurrence only
    };

    char16_t unitAt(qsizetype pos) const;
    QString decode(qsizetype from, qsizetype to) const;
    QByteArray encode(const QString& text) const;
    void index();
    const Section* findSection(const QString& name) const;

    QByteArray m_bytes;
    Encoding m_encoding = Encoding::Utf8;
    int m_unit = 1;            // bytes per code unit
    qsizetype m_textStart = 0; // after the byte-order mark
    qsizetype m_textEnd = 0;   // end of the last whole code unit
    QByteArray m_eol;          // the first line ending found, in the file's encoding
    std::vector<Line> m_lines;
    std::vector<Section> m_sections;
    QHash<QString, int> m_sectionIndex; // by case-folded name, first occurrence only
};

} // namespace tintora
