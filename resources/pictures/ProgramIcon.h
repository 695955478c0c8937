// The program's icon for windows and the tray: the desktop theme's "tintora", else the bundled one.
#pragma once

#include <QIcon>

namespace resources {

/// Pixel sizes of the bundled PNG icons (:/pictures/icons/tintora-<n>.png).
inline constexpr int ProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

/// The bundled icon with every drawn size, so that small tray sizes use the simplified drawing
/// instead of a scaled-down large one.
QIcon bundledProgramIcon();

/// The icon named "tintora" in the desktop's icon theme when one is installed, else the bundled
/// icon.
QIcon programIcon();

} // namespace resources
