// Renders the main panel, the tray menu and a message box under the Varnell TLX style to PNG
// files, so that changes to the style sheet can be judged without starting the program.
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QTextStream>

#include "RenderSupport.h"
#include "TStyleManager.h"
#include "TTintoraFrame.h"

using render::fileTag;
using render::save;

// Shows the panel off screen, applies the style and saves pictures of it: for each entry of the
// language list the four colour mode pages and the system page. A menu and a message box, put
// together here from fixed English texts, follow once each. A missing style ends the run before
// the first picture, while a failed picture only turns the exit status to 1.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Tintora"));
    QTextStream log(stdout);
    const QStringList args = app.arguments();
    const QString outDir = args.size() > 1 ? args[1] : QStringLiteral("style-preview");
    QDir().mkpath(outDir);

    TTintoraFrame panel;
    QPalette framePalette = panel.palette();
    framePalette.setColor(QPalette::Window, QColor(74, 74, 74));
    panel.setPalette(framePalette);
    panel.setAutoFillBackground(true);
    panel.resize(695, 417);
    // Must precede show(): the panel is then laid out as a shown widget without appearing on the
    // screen.
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    if (!TStyleManager::TrySetStyle(QStringLiteral("Varnell TLX"), false)) {
        log << "the style Varnell TLX is missing\n";
        return 1;
    }

    // Lets pending layout and style events run before the first picture.
    QCoreApplication::processEvents();
    bool ok = true;
    for (int i = 0; i < panel.LanguageComboBox->count(); ++i) {
        const QString name = panel.LanguageComboBox->itemText(i);
        panel.UpdateInterfaceByLanguage(nullptr, name);
        const QString base =
            QDir(outDir).filePath(QStringLiteral("styled-%1-").arg(fileTag(i, name)));
        // The previous language left the control on page 1.
        panel.TintoraPageControl->setCurrentIndex(0);
        // Listed in the order of the control's pages; the names serve only as file names, so a
        // reordered page would be saved under the wrong one.
        static const char* const pages[] = {"auto", "manual", "disable", "diagnostics"};
        for (int page = 0; page < 4; ++page) {
            panel.ColorModeMemoPageControl->setCurrentIndex(page);
            ok &= save(panel, base + QString::fromLatin1(pages[page]) + ".png", log);
        }
        panel.TintoraPageControl->setCurrentIndex(1);
        ok &= save(panel, base + "system.png", log);
    }

    QMenu menu;
    menu.addAction(QStringLiteral("Auto-change Color"))->setCheckable(true);
    QMenu* manual = menu.addMenu(QStringLiteral("Manual-change Color"));
    QMenu* lux = manual->addMenu(QStringLiteral("64Lux"));
    QAction* d50 = lux->addAction(QStringLiteral("D50"));
    d50->setCheckable(true);
    d50->setChecked(true);
    // The submenu's own entry is ticked through its menuAction().
    manual->menuAction()->setCheckable(true);
    manual->menuAction()->setChecked(true);
    menu.addAction(QStringLiteral("Disable"))->setCheckable(true);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Help"));
    menu.addAction(QStringLiteral("Exit"));
    menu.setAttribute(Qt::WA_DontShowOnScreen);
    // The menu is never popped up, so it is sized to its entries here.
    menu.adjustSize();
    ok &= save(menu, QDir(outDir).filePath(QStringLiteral("styled-menu.png")), log);

    QMessageBox box(QMessageBox::Information, QStringLiteral("Tintora"),
                    QStringLiteral("Failed to find any of the supported Varnell displays."),
                    QMessageBox::Ok);
    box.setAttribute(Qt::WA_DontShowOnScreen);
    // show() returns at once, whereas exec() would wait for an answer to a box nobody can see.
    box.show();
    ok &= save(box, QDir(outDir).filePath(QStringLiteral("styled-messagebox.png")), log);
    return ok ? 0 : 1;
}
