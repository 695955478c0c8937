// Shared by the tools that render the panel to pictures for review.
#pragma once

#include <QString>
#include <QTextStream>
#include <QWidget>

namespace render {

/// Keeps file names readable whatever the language's display name.
inline QString fileTag(int index, const QString& name)
{
    static const char* const known[][2] = {
        {"English", "en"}, {"繁體中文", "zh-Hant"}, {"简体中文", "zh-Hans"}, {"日本語", "ja"}};
    for (const auto& k : known)
        if (name == QString::fromUtf8(k[0]))
            return QString::fromLatin1(k[1]);
    return QStringLiteral("lang%1").arg(index);
}

/// Grabs widget into path and says so in log.
inline bool save(QWidget& widget, const QString& path, QTextStream& log)
{
    const bool ok = widget.grab().save(path);
    log << (ok ? "wrote " : "FAILED ") << path << '\n';
    return ok;
}

} // namespace render
