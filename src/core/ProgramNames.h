// The names the program goes by, for the desktop, for a second start and on the session bus.
// Outside tools rely on every one of them: they never change.
#pragma once

namespace tintora::names {

/// The program's title, as message boxes and the desktop show it.
inline constexpr char ApplicationTitle[] = "Tintora";
inline constexpr char OrganizationName[] = "Varnell";
/// The desktop entry (com.varnell.Tintora.desktop) the desktop ties the windows to.
inline constexpr char DesktopFileName[] = "com.varnell.Tintora";
/// The main window's title, which a second copy of another user looks for.
inline constexpr char WindowCaption[] = "Varnell - Tintora";
/// One copy per user: the monitor is one per machine, so the lock's name never depends on the
/// display or the session a copy was started from.
inline constexpr char InstanceLockName[] = "tintora";

/// The D-Bus interface: bus name, object, interface and its error for a bad argument.
inline constexpr char BusServiceName[] = "com.varnell.Tintora";
inline constexpr char BusObjectPath[] = "/com/varnell/Tintora";
inline constexpr char BusInterfaceName[] = "com.varnell.Tintora1";
inline constexpr char BusInvalidArgumentError[] = "com.varnell.Tintora1.Error.InvalidArgument";

} // namespace tintora::names
