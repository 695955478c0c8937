// Starting another program.
#pragma once

#include <QString>
#include <QStringList>

namespace tintora::platform {

/// Starts program (an absolute path, never searched in PATH) detached; false when it failed.
bool launchDetached(const QString& absoluteProgram, const QStringList& arguments = {},
                    QString* error = nullptr);

} // namespace tintora::platform
