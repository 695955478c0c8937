// Fuzzes the INI store's parser (settings and language files, UTF-8 and UTF-16) and its edits.
#include "IniDocument.h"
#include "IniFile.h"

#include <QList>
#include <QPair>

#include <cstdint>
#include <cstdlib>

using namespace tintora;

namespace {

using Name = QPair<QString, QString>;

// Names the program reads: the settings section and a language section with a few texts.
const QList<Name>& knownNames()
{
    static const QList<Name> names = {
        {QStringLiteral("CurrentUserSettings"), QStringLiteral("ColorMode")},
        {QStringLiteral("CurrentUserSettings"), QStringLiteral("LanguageIndex")},
        {QStringLiteral("CurrentUserSettings"), QStringLiteral("LastUpdateCheckTime")},
        {QStringLiteral("English"), QStringLiteral("Caption")},
        {QStringLiteral("Chinese"), QStringLiteral("MessageText1")},
        {QStringLiteral("a"), QStringLiteral("b")},
    };
    return names;
}

// A short name drawn from the input, kept to characters whose case folding is plain.
QString nameFrom(const QByteArray& bytes, qsizetype from)
{
    static const char alphabet[] = "abcXYZ019 _.-";
    QString name;
    for (qsizetype i = from; i < bytes.size() && name.size() < 6; ++i)
        name += QLatin1Char(alphabet[static_cast<unsigned char>(bytes[i]) % 13]);
    return name;
}

void checkWrite(const IniDocument& doc, const QString& section, const QString& key,
                const QString& value)
{
    if (!IniDocument::isWritableSectionName(section) || !IniDocument::isWritableKeyName(key))
        return;
    const IniDocument edited = IniDocument::parse(doc.withValue(section, key, value));
    // A value with no line break reads back as written, in the file's own encoding.
    QString expected = value;
    if (expected.size() > IniDocument::MaxValueLength)
        expected.truncate(IniDocument::MaxValueLength);
    if (edited.value(section, key) != std::optional<QString>(expected))
        std::abort();
    if (edited.encoding() != doc.encoding() && !doc.bytes().isEmpty())
        std::abort();
    // Every other value the program reads is left as it was.
    for (const Name& other : knownNames()) {
        if (other.first.compare(section, Qt::CaseInsensitive) == 0 &&
            other.second.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        if (edited.value(other.first, other.second) != doc.value(other.first, other.second))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const IniDocument doc = IniDocument::parse(bytes);

    for (const Name& name : knownNames()) {
        const std::optional<QString> value = doc.value(name.first, name.second);
        if (!value)
            continue;
        if (value->size() > IniDocument::MaxValueLength)
            std::abort();
        // The integer rule gives back what it was given for any number it accepts.
        if (const std::optional<int> n = IniFile::parseInteger(*value))
            if (IniFile::parseInteger(QString::number(*n)) != n)
                std::abort();
    }

    checkWrite(doc, QStringLiteral("CurrentUserSettings"), QStringLiteral("ColorMode"),
               QStringLiteral("97"));
    checkWrite(doc, QStringLiteral("English"), QStringLiteral("Caption"),
               QStringLiteral("  \"quoted\"  "));
    // A name and a value made from the input itself (a value never holds a line break).
    const QString value = QString::fromUtf8(bytes.left(40))
                              .replace(QLatin1Char('\r'), QLatin1Char(' '))
                              .replace(QLatin1Char('\n'), QLatin1Char(' '))
                              .replace(QChar(u'\0'), QLatin1Char(' '));
    checkWrite(doc, nameFrom(bytes, 0).trimmed(), nameFrom(bytes, 6).trimmed(), value);
    return 0;
}
