// Messages for the user on standard error (bad settings, a missing kernel module).
#pragma once

#include <string_view>

namespace ddchelper {

/// Writes "ddchelper: <text>" as one line to standard error.
void diagnostic(std::string_view text);

} // namespace ddchelper
