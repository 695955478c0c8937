// What the desktop services say when a system call fails: shared by their files, not exported.
#pragma once

#include <QString>

#include <cstring>

namespace tintora::platform::detail {

inline void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

inline QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace tintora::platform::detail
