/*
 * Works out the update address afresh on each call; a variable set but empty counts as unset.
 */
#include "UpdateServer.h"

#include <QtGlobal>

namespace tintora {

QString updateBaseUrl()
{
    QString base = qEnvironmentVariable("TINTORA_UPDATE_BASE_URL");
    if (base.isEmpty())
        base = QStringLiteral(TINTORA_UPDATE_BASE_URL);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace tintora
