// The X server, its XEmbed tray and its top-level windows, looked up over libxcb.
#pragma once

#include <QString>

namespace tintora::platform {

/// True when an X server is reachable through $DISPLAY.
bool xServerAvailable();
/// True when an XEmbed system tray (the owner of _NET_SYSTEM_TRAY_S<screen>) is up on $DISPLAY.
bool xembedTrayAvailable();
/// True when a top-level window titled exactly title exists (_NET_WM_NAME, else WM_NAME),
/// shown or hidden. False without an X server.
bool topLevelWindowExists(const QString& title);

} // namespace tintora::platform
