// Messages for the user on standard error.
#include "Diagnostics.h"

#include <string>

#include <unistd.h>

namespace ddchelper {

void diagnostic(std::string_view text)
{
    std::string line = "ddchelper: ";
    line.append(text);
    line.push_back('\n');
    // One write so that lines from several processes do not interleave; a failure is ignored.
    const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

} // namespace ddchelper
