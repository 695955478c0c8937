// Named application styles: a style sheet and palette embedded as resources, chosen by name.
#include "TStyleManager.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

namespace {

struct StyleEntry
{
    const char* name;
    const char* styleSheet; // resource path of the style sheet
    const char* palette;    // resource path of the palette, may be absent
};

// The embedded styles. A style counts as present only when its style sheet is in the resources.
constexpr StyleEntry kStyles[] = {
    {TStyleManager::ProgramStyle, ":/styles/varnell-tlx.qss", ":/styles/varnell-tlx.palette"},
};

QString& activeName()
{
    static QString name;
    return name;
}

const StyleEntry* findStyle(const QString& name)
{
    for (const StyleEntry& entry : kStyles) {
        if (QString::fromLatin1(entry.name).compare(name, Qt::CaseInsensitive) == 0 &&
            QFile::exists(QString::fromLatin1(entry.styleSheet)))
            return &entry;
    }
    return nullptr;
}

// Lines "Role=#rrggbb" (optionally "Disabled.Role=" or "Inactive.Role=") under [Palette];
// anything else is skipped, so a damaged file leaves the roles it does not name at the default.
QPalette readPalette(const QString& path, const QPalette& base)
{
    QPalette palette = base;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return palette;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
    bool inPalette = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
            line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inPalette = line.compare(QLatin1String("[Palette]"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inPalette || eq <= 0)
            continue;
        QString key = line.left(eq).trimmed();
        const QColor colour(line.mid(eq + 1).trimmed());
        if (!colour.isValid())
            continue;
        int group = -1; // every group
        const qsizetype dot = key.indexOf(QLatin1Char('.'));
        if (dot > 0) {
            bool ok = false;
            group = groups.keyToValue(key.left(dot).toLatin1().constData(), &ok);
            if (!ok)
                continue;
            key = key.mid(dot + 1);
        }
        bool ok = false;
        const int role = roles.keyToValue(key.toLatin1().constData(), &ok);
        if (!ok || role == QPalette::NoRole || role >= QPalette::NColorRoles)
            continue;
        if (group < 0)
            palette.setColor(static_cast<QPalette::ColorRole>(role), colour);
        else
            palette.setColor(static_cast<QPalette::ColorGroup>(group),
                             static_cast<QPalette::ColorRole>(role), colour);
    }
    return palette;
}

void reportMissing(const QString& name)
{
    QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                    QStringLiteral("Style '%1' not found").arg(name), QMessageBox::Close);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return false;
    const StyleEntry* entry = findStyle(name);
    if (entry == nullptr) {
        if (showErrorDialog)
            reportMissing(name);
        return false;
    }
    const QString canonical = QString::fromLatin1(entry->name);
    // The auto loop asks for the style at every turn: a second request must not re-polish
    // every widget of the program.
    if (activeName() == canonical)
        return true;

    QFile sheet(QString::fromLatin1(entry->styleSheet));
    if (!sheet.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (showErrorDialog)
            reportMissing(name);
        return false;
    }
    const QString styleSheet = QString::fromUtf8(sheet.readAll());

    // Fusion takes the palette as it is given, so the dark colours reach the parts the style
    // sheet does not name.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(
        readPalette(QString::fromLatin1(entry->palette), QApplication::style()->standardPalette()));
    app->setStyleSheet(styleSheet);
    activeName() = canonical;
    return true;
}

QString TStyleManager::ActiveStyleName()
{
    return activeName();
}

QStringList TStyleManager::StyleNames()
{
    QStringList names;
    for (const StyleEntry& entry : kStyles) {
        if (QFile::exists(QString::fromLatin1(entry.styleSheet)))
            names << QString::fromLatin1(entry.name);
    }
    return names;
}
