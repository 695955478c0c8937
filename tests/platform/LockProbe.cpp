// Helper process for the lock test: takes the single-instance lock of a name and reports.
// "probe NAME" exits 0 when it got the lock and 3 when another process holds it;
// "hold NAME" takes it, prints "held" and keeps it until its standard input closes.
#include "Platform.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const bool hold = std::strcmp(argv[1], "hold") == 0;
    if (!tintora::platform::acquireSingleInstanceLock(QString::fromLocal8Bit(argv[2])))
        return 3;
    if (hold) {
        std::puts("held");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
