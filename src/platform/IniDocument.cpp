// The parsed form of an INI file's bytes: lookups by the profile reading rules and one-value edits.
#include "IniDocument.h"

#include <QStringDecoder>

#include <cstring>

namespace tintora {

namespace {

bool isBlankUnit(char16_t c)
{
    return c == u' ' || c == u'\t';
}

// Section and key names go through this both when indexed and when looked up, so " Color " finds
// "color"; a lookup that skipped it would miss.
QString foldName(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

bool hasLineBreakOrNul(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(u'\0'));
}

} // namespace

// Takes the encoding from the byte-order mark, then indexes the text. The bytes are kept whole,
// because every position stored later is a byte offset into them and withValue splices at those
// offsets.
IniDocument IniDocument::parse(const QByteArray& bytes)
{
    IniDocument doc;
    doc.m_bytes = bytes;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        doc.m_encoding = Encoding::Utf8Bom;
        // Text starts past the mark, so a first line "[A]" really begins with its bracket, while
        // edits still carry the mark along.
        doc.m_textStart = 3;
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        doc.m_encoding = Encoding::Utf16LE;
        doc.m_unit = 2;
        doc.m_textStart = 2;
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        doc.m_encoding = Encoding::Utf16BE;
        doc.m_unit = 2;
        doc.m_textStart = 2;
    }
    // A UTF-16 file cut in the middle of a code unit: the stray byte is no character.
    doc.m_textEnd = doc.m_textStart + (n - doc.m_textStart) / doc.m_unit * doc.m_unit;
    // Needs the encoding, unit size and text bounds, so it comes last.
    doc.index();
    return doc;
}

// In a one-byte encoding this gives a raw byte, not a character. That is enough to find line ends,
// "=", blanks and NUL, since no byte of a multi-byte UTF-8 character is below 0x80. The caller
// keeps pos inside the text.
char16_t IniDocument::unitAt(qsizetype pos) const
{
    const auto* b = reinterpret_cast<const unsigned char*>(m_bytes.constData()) + pos;
    switch (m_encoding) {
    case Encoding::Utf16LE:
        return char16_t(b[0] | (b[1] << 8));
    case Encoding::Utf16BE:
        return char16_t((b[0] << 8) | b[1]);
    default:
        return char16_t(b[0]);
    }
}

QString IniDocument::decode(qsizetype from, qsizetype to) const
{
    if (m_unit == 1) {
        // QString::fromUtf8 drops a leading U+FEFF as a byte-order mark; inside a line it is a
        // character like any other (a value may begin with it), so every character is kept.
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return decoder(QByteArrayView(m_bytes.constData() + from, to - from));
    }
    QString text(static_cast<qsizetype>((to - from) / 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype pos = from; pos < to; pos += 2)
        *out++ = QChar(unitAt(pos));
    return text;
}

// Gives bytes in the file's own encoding and without a byte-order mark, so that they can be
// spliced in anywhere.
QByteArray IniDocument::encode(const QString& text) const
{
    if (m_unit == 1)
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char hi = char(u >> 8);
        const char lo = char(u & 0xFF);
        if (m_encoding == Encoding::Utf16LE) {
            out.append(lo);
            out.append(hi);
        } else {
            out.append(hi);
            out.append(lo);
        }
    }
    return out;
}

// Works in two passes: first the line table, then sections and entries that refer to lines by
// number. For the bytes "[A]\r\nx=1" the lines are {0, 3, 5} and {5, 8, 8}: start, end of content,
// end including the line ending.
void IniDocument::index()
{
    // Split into lines at LF, CRLF or a lone CR, remembering the first ending for new lines.
    qsizetype lineStart = m_textStart;
    qsizetype pos = m_textStart;
    while (pos < m_textEnd) {
        const char16_t c = unitAt(pos);
        if (c != u'\n' && c != u'\r') {
            pos += m_unit;
            continue;
        }
        qsizetype eolLength = m_unit;
        if (c == u'\r' && pos + m_unit < m_textEnd && unitAt(pos + m_unit) == u'\n')
            eolLength = 2 * m_unit;
        if (m_eol.isEmpty())
            m_eol = m_bytes.mid(pos, eolLength);
        m_lines.push_back({lineStart, pos, pos + eolLength});
        pos += eolLength;
        lineStart = pos;
    }
    // A last line without an ending has end equal to contentEnd, which withValue tests before it
    // adds anything after it.
    if (lineStart < m_textEnd)
        m_lines.push_back({lineStart, m_textEnd, m_textEnd});
    if (m_eol.isEmpty())
        m_eol = encode(QStringLiteral("\n"));

    // Stays -1 until the first header, and keys met before that are skipped.
    int current = -1; // index into m_sections of the section the line belongs to
    for (int i = 0; i < int(m_lines.size()); ++i) {
        const Line& line = m_lines[i];
        // Text stops at a NUL, as it does for the C string functions behind profile reads.
        qsizetype textEnd = line.start;
        while (textEnd < line.contentEnd && unitAt(textEnd) != 0)
            textEnd += m_unit;

        const QString text = decode(line.start, textEnd);
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty() || trimmed.front() == u';' || trimmed.front() == u'#')
            continue;
        if (trimmed.front() == u'[') {
            // The last bracket closes the name, so "[a]b]" names the section "a]b" and whatever
            // follows that bracket is ignored.
            const qsizetype close = trimmed.lastIndexOf(u']');
            if (close < 0)
                continue; // a broken header starts no section
            const QString folded = foldName(trimmed.mid(1, close - 1));
            m_sections.push_back({i, -1, {}});
            current = int(m_sections.size()) - 1;
            // When a section name repeats, lookups reach only the first one. Keys under a later
            // header go into that later section and are not merged into the first.
            if (!m_sectionIndex.contains(folded))
                m_sectionIndex.insert(folded, int(m_sections.size()) - 1);
            continue;
        }

        // The first "=" divides key from value: "a=b=c" is key "a" with value "b=c".
        qsizetype equals = line.start;
        while (equals < textEnd && unitAt(equals) != u'=')
            equals += m_unit;
        if (equals >= textEnd || current < 0)
            continue;
        const QString key = foldName(decode(line.start, equals));
        if (key.isEmpty())
            continue;
        Section& section = m_sections[current];
        // Set before the duplicate check, so a repeated key also counts and a new key is inserted
        // below it.
        section.lastKeyLine = i;
        // The first of several equal keys wins, for reading and for editing alike.
        if (section.entries.contains(key))
            continue;

        // Remembers where the value begins in the file, past the blanks, so that an edit keeps the
        // spacing after "=". An opening quote lies at or after this place and is replaced with the
        // value.
        qsizetype valueStart = equals + m_unit;
        while (valueStart < textEnd && isBlankUnit(unitAt(valueStart)))
            valueStart += m_unit;
        QString value = decode(equals + m_unit, textEnd).trimmed();
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"')
            value = value.mid(1, value.size() - 2);
        // Shortens only the value handed out; the bytes of the file keep their full length.
        if (value.size() > MaxValueLength) {
            qsizetype cut = MaxValueLength;
            if (value.at(cut - 1).isHighSurrogate())
                --cut; // never return half a character
            value.truncate(cut);
        }
        section.entries.insert(key, {i, valueStart, value});
    }
}

const IniDocument::Section* IniDocument::findSection(const QString& name) const
{
    const int at = m_sectionIndex.value(foldName(name), -1);
    return at < 0 ? nullptr : &m_sections[at];
}

// An absent section or key gives nullopt, whereas a line "key=" gives an empty string.
std::optional<QString> IniDocument::value(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (s == nullptr)
        return std::nullopt;
    const auto it = s->entries.constFind(foldName(key));
    if (it == s->entries.constEnd())
        return std::nullopt;
    return it->value;
}

// Surrounding blanks would be lost on reading, and a line break or NUL would cut the header short.
// A "]" is allowed because the last one closes the header.
bool IniDocument::isWritableSectionName(const QString& name)
{
    return !name.isEmpty() && name == name.trimmed() && !hasLineBreakOrNul(name);
}

bool IniDocument::isWritableKeyName(const QString& name)
{
    // An "=" inside the name would end the key early when read back.
    if (name.isEmpty() || name != name.trimmed() || hasLineBreakOrNul(name) ||
        name.contains(QLatin1Char('=')))
        return false;
    const QChar first = name.front();
    // A line starting with one of these is read as a comment or a header, never as a key.
    return first != u';' && first != u'#' && first != u'[';
}

// Returns the edited file and leaves this document as it was, so a further edit must start from a
// parse of the result. It replaces an existing value, else adds the key to its section, else
// appends the section. The names are not checked here; isWritableSectionName and isWritableKeyName
// hold the rules.
QByteArray IniDocument::withValue(const QString& section, const QString& key,
                                  const QString& value) const
{
    QString text = value;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QChar(u'\0'), QLatin1Char(' '));
    // Reading trims blanks and strips one pair of quotes; quoting keeps such a value intact.
    const bool needsQuotes =
        !text.isEmpty() && (text.front().isSpace() || text.back().isSpace() ||
                            (text.size() >= 2 && text.front() == u'"' && text.back() == u'"'));
    // For example, the value "a" with its own quotes is written as ""a"", and reading strips just
    // the outer pair.
    if (needsQuotes)
        text = QLatin1Char('"') + text + QLatin1Char('"');

    const QByteArray base = m_bytes.left(m_textEnd);
    const Section* s = findSection(section);
    if (s != nullptr) {
        const auto it = s->entries.constFind(foldName(key));
        if (it != s->entries.constEnd()) {
            const Line& line = m_lines[it->line];
            // Everything outside the value survives: setting 2 in "k = 1\r\n" gives "k = 2\r\n".
            // The cut runs to the end of the content, so text behind a NUL on that line goes too.
            return base.left(it->valueStart) + encode(text) + base.mid(line.contentEnd);
        }
        const QByteArray keyLine = encode(key + QLatin1Char('=') + text);
        // A new key follows the section's last key line, ahead of any trailing blank lines or
        // comments, or follows the header when the section has no keys.
        const Line& after = m_lines[s->lastKeyLine >= 0 ? s->lastKeyLine : s->headerLine];
        // Here the line ending must come first, or the new key would join the old last line; the
        // file still ends without one.
        if (after.end == after.contentEnd) // the file's last line, without an ending
            return base.left(after.end) + m_eol + keyLine + base.mid(after.end);
        return base.left(after.end) + keyLine + m_eol + base.mid(after.end);
    }

    QByteArray out = base;
    // Keeps the new header off an unfinished last line; with no lines at all, the header comes
    // first.
    if (!m_lines.empty() && m_lines.back().end == m_lines.back().contentEnd)
        out += m_eol;
    out += encode(QLatin1Char('[') + section + QLatin1Char(']'));
    out += m_eol;
    out += encode(key + QLatin1Char('=') + text);
    out += m_eol;
    return out;
}

} // namespace tintora
