// The update server, which the panel's update check asks and the updater's download page lives on.
#pragma once

#include <QString>

namespace tintora {

/// $TINTORA_UPDATE_BASE_URL when set, else the address the build was made with; no trailing
/// slash.
QString updateBaseUrl();

} // namespace tintora
