// Renders the main panel's pages in every language of the language file to PNG files for review.
// With --light-day the light history is first fed a simulated day for each display, so that the
// Light page shows what a day leaves behind.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QTextStream>

#include "LightHistory.h"
#include "LightRecorder.h"
#include "ProgramNames.h"
#include "RenderSupport.h"
#include "SimulatedDay.h"
#include "TStyleManager.h"
#include "TTintoraFrame.h"

namespace {

using render::fileTag;
using render::save;

bool renderAll(TTintoraFrame& panel, const QString& outDir, const QString& suffix, QTextStream& log)
{
    bool ok = true;
    const int languages = panel.LanguageComboBox->count();
    if (languages == 0) {
        log << "the language file lists no language\n";
        return false;
    }
    for (int i = 0; i < languages; ++i) {
        const QString name = panel.LanguageComboBox->itemText(i);
        {
            const QSignalBlocker quiet(panel.LanguageComboBox);
            panel.LanguageComboBox->setCurrentIndex(i);
        }
        panel.UpdateInterfaceByLanguage(nullptr, name);
        const QString tag = fileTag(i, name);
        const QString base = QDir(outDir).filePath(QStringLiteral("panel-%1-").arg(tag));

        panel.TintoraPageControl->setCurrentIndex(0);
        for (int mode = 0; mode < 3; ++mode) {
            panel.ColorModeMemoPageControl->setCurrentIndex(mode);
            {
                // Show the mode's page with its radio item, without starting the mode.
                const QSignalBlocker quiet(panel.ColorChangeRadioGroup);
                panel.ColorChangeRadioGroup->setItemIndex(mode);
            }
            static const char* const pages[] = {"colormode-auto", "colormode-manual",
                                                "colormode-disable"};
            ok &= save(panel, base + QString::fromLatin1(pages[mode]) + suffix + ".png", log);
        }
        // The diagnostics page is never shown by the program; it is rendered for review only.
        panel.ColorModeMemoPageControl->setCurrentIndex(3);
        ok &= save(panel, base + "diagnostics" + suffix + ".png", log);
        panel.TintoraPageControl->setCurrentIndex(1);
        ok &= save(panel, base + "system" + suffix + ".png", log);
        panel.TintoraPageControl->setCurrentIndex(2);
        ok &= save(panel, base + "light" + suffix + ".png", log);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromLatin1(tintora::names::ApplicationTitle));
    QTextStream log(stdout);
    QStringList args = app.arguments().mid(1);
    const bool lightDay = args.removeAll(QStringLiteral("--light-day")) > 0;
    const QString outDir = args.isEmpty() ? QStringLiteral("render") : args.first();
    QDir().mkpath(outDir);

    if (lightDay) {
        std::vector<tintora::core::DisplayStatus> displays;
        {
            TTintoraFrame probe;
            displays = probe.displayStatuses();
        }
        using tintora::core::LightHistory;
        LightHistory history(LightHistory::defaultFolder());
        const std::int64_t now = QDateTime::currentMSecsSinceEpoch() / 60000;
        history.open(now);
        int room = 0;
        for (const tintora::core::DisplayStatus& display : displays)
            render::feedSimulatedDay(history, LightHistory::keyFor(display.name, display.serial),
                                     now, room++ % 2);
        if (!history.save(now))
            log << "the simulated day could not be written\n";
    }

    TTintoraFrame panel;
    panel.resize(695, 417);
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    if (lightDay) {
        // The light now, as auto mode reads it.
        panel.LightHistoryRecorder->setReading(true);
        panel.GetAndUpdateAmbientSensorValue();
        emit panel.displayStatusChanged();
    }

    bool ok = renderAll(panel, outDir, QString(), log);
    // Again as the main window shows it: the window style in force, the panel on its own colour.
    if (TStyleManager::TrySetStyle(TStyleManager::ProgramStyle, false)) {
        QPalette palette = panel.palette();
        palette.setColor(QPalette::Window, QColor(74, 74, 74));
        panel.setPalette(palette);
        panel.setAutoFillBackground(true);
        ok &= renderAll(panel, outDir, QStringLiteral("-styled"), log);
    } else {
        log << "the window style is not available: no styled pictures\n";
    }
    return ok ? 0 : 1;
}
