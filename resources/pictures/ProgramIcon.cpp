// The program's icon for windows and the tray: the desktop theme's "tintora", else the bundled one.
#include "ProgramIcon.h"

#include <QString>

namespace resources {

QIcon bundledProgramIcon()
{
    QIcon icon;
    for (int size : ProgramIconSizes)
        icon.addFile(QStringLiteral(":/pictures/icons/tintora-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

QIcon programIcon()
{
    return QIcon::fromTheme(QStringLiteral("tintora"), bundledProgramIcon());
}

} // namespace resources
