// Test helpers for the main panel: a private program folder, a clean home, answered message boxes.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStringConverter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "Platform.h"
#include "TTintoraFrame.h"

namespace tintora::test {

/// Closes every message box that comes up while it lives, keeping each box's text.
class BoxAnswerer
{
public:
    BoxAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    QStringList texts;

private:
    QTimer m_timer;
};

/// A program folder of its own (the DDC/CI log and Language.ini live there) and a home without
/// settings or autostart entry. The panel reads both through the platform layer.
class PanelFixture
{
public:
    PanelFixture()
    {
        qputenv("TINTORA_PROGRAM_DIR", m_program.path().toUtf8());
        QDir(QDir::homePath() + "/Public").removeRecursively();
        QDir(QDir::homePath() + "/.config/autostart").removeRecursively();
        QFile::remove(QDir::homePath() + "/.config/autostart");
        QDir(settingsFolder()).removeRecursively();
        QFile::remove(settingsFolder());
        TintoraTexts::ResetToDefaults();
    }

    QString programDir() const { return m_program.path(); }
    static QString settingsFolder() { return QDir::homePath() + "/.config/tintora"; }
    static QString settingsPath() { return settingsFolder() + "/UserSettings.ini"; }
    /// Where earlier versions kept the file.
    static QString oldSettingsPath()
    {
        return QDir::homePath() + "/Public/Tintora/UserSettings.ini";
    }

    /// Writes Language.ini in UTF-8 (or the bytes as given).
    void writeLanguageFile(const QByteArray& bytes) const
    {
        writeFile(m_program.path() + "/Language.ini", bytes);
    }
    static void writeSettings(const QByteArray& bytes)
    {
        QDir().mkpath(settingsFolder());
        writeFile(settingsPath(), bytes);
    }
    static QByteArray settingsBytes() { return readFile(settingsPath()); }
    /// The file's non-empty lines, trimmed.
    static QStringList settingsLines()
    {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(settingsBytes()).split('\n'))
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
        return lines;
    }

    std::unique_ptr<TTintoraFrame> makePanel()
    {
        auto panel = std::make_unique<TTintoraFrame>();
        panel->resize(695, 417);
        return panel;
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        f.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_program;
};

/// UTF-16LE with a byte-order mark, as Windows editors save "Unicode" files.
inline QByteArray utf16le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

} // namespace tintora::test
