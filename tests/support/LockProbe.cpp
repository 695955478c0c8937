// Helper process for the lock test: takes the single-instance lock of a name and reports.
// "probe NAME" exits 0 when it got the lock, 3 when another process holds it and 4 when no lock
// could be made;
// "hold NAME" takes it, prints "held" and keeps it until its standard input closes.
// Two more arguments put /run/user and the password database's home folder elsewhere.
#include "Platform.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 5)
        return 2;
    if (argc == 5)
        tintora::platform::testing::setAccountPlaces(QString::fromLocal8Bit(argv[3]),
                                                     QString::fromLocal8Bit(argv[4]));
    const bool hold = std::strcmp(argv[1], "hold") == 0;
    switch (tintora::platform::acquireSingleInstanceLock(QString::fromLocal8Bit(argv[2]))) {
    case tintora::platform::InstanceLock::Acquired:
        break;
    case tintora::platform::InstanceLock::HeldByAnother:
        return 3;
    case tintora::platform::InstanceLock::Failed:
        return 4;
    }
    if (hold) {
        std::puts("held");
        std::fflush(stdout);
        while (std::getchar() != EOF) {
        }
    }
    return 0;
}
