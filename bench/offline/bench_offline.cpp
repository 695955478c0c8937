// Measures how much of the wall time the event loop is blocked while the panel runs in auto mode
// and the simulated monitor does not answer.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "MonitorLink.h"
#include "TMonitorKeeper.h"
#include "TTintoraFrame.h"

namespace {

// A heartbeat timer: whatever it is late by beyond this slack counts as blocked time.
constexpr int HeartbeatMs = 5;
constexpr qint64 SlackMs = 15;

} // namespace

// Usage: bench_offline [SECONDS] [before|after|i2c]. "before" leaves the monitor keeper
// unstarted, which is how the panel polled before it existed: every poll spends the full retry
// budget in the link's plain sleeps, at the normal pace. "i2c" runs the keeper over the i2c back
// end as the caller set it up (bench/offline_i2c.py: a fake /sys and the system-call shim); the
// monitor goes away when the file named by SHIM_OFFLINE is made.
int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const QByteArray variant = argc > 2 ? QByteArray(argv[2]) : QByteArray("after");
    const bool keeper = variant != "before";
    const bool i2c = variant == "i2c";
    QTemporaryDir home;
    const QByteArray root = home.path().toUtf8();
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/.config");
    qputenv("XDG_STATE_HOME", root + "/.local/state");
    QDir(home.path()).mkpath("runtime");
    QFile::setPermissions(home.path() + "/runtime",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QString offline = home.filePath("offline");
    if (i2c) {
        // BENCH_TRIGGER: another file the caller watches (another program takes the bus, the
        // bus stalls) in place of the monitor going away.
        offline = QFile::decodeName(qgetenv("BENCH_TRIGGER"));
        if (offline.isEmpty())
            offline = QFile::decodeName(qgetenv("SHIM_OFFLINE"));
        if (offline.isEmpty() || qgetenv("TINTORA_DDC_BACKEND") != "i2c") {
            std::fprintf(stderr, "bench_offline: i2c needs TINTORA_DDC_BACKEND=i2c and "
                                 "SHIM_OFFLINE or BENCH_TRIGGER\n");
            return 1;
        }
    } else {
        qputenv("TINTORA_DDC_BACKEND", "sim");
        qputenv("TINTORA_SIM_FAULTS", "offline=" + QFile::encodeName(offline));
        qunsetenv("TINTORA_SIM_DISPLAYS");
        qunsetenv("TINTORA_SIM_AMBIENT");
    }

    QApplication app(argc, argv);
    auto frame = std::make_unique<TTintoraFrame>();
    if (tintora::SelectedDisplay < 0) {
        std::fprintf(stderr, "bench_offline: no Varnell display found\n");
        return 1;
    }
    if (keeper)
        frame->MonitorKeeper->start();
    // The monitor is found at start and switched off right after.
    QFile(offline).open(QIODevice::WriteOnly);

    QElapsedTimer clock;
    qint64 blocked = 0;
    qint64 worst = 0;
    qint64 last = -1;
    qint64 window = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(HeartbeatMs);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) {
            const qint64 late = now - last - HeartbeatMs;
            if (late > SlackMs) {
                blocked += late;
                worst = std::max(worst, late);
            }
        }
        last = now;
    });

    // A box the program shows (a monitor that does not answer DDC/CI, a bus another program
    // holds) is closed as a user would close it, after a second.
    int boxes = 0;
    QTimer boxCloser;
    boxCloser.setInterval(1000);
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
            ++boxes;
        }
    });
    boxCloser.start();

    QTimer::singleShot(0, frame.get(), [&] {
        clock.start();
        heartbeat.start();
        QTimer::singleShot(seconds * 1000, frame.get(), [&] {
            heartbeat.stop();
            window = clock.elapsed();
            // Ends the auto loop at its next turn.
            frame->CurrentColorMode = 2;
        });
        frame->CurrentColorMode = 0;
        frame->AutoChangeColorStartTimerTimer(nullptr);
        app.quit();
    });
    app.exec();
    const double wall = static_cast<double>(std::max<qint64>(window, 1));
    // seconds, blocked ms, share in per cent, longest single block in ms
    std::printf("offline_blocked_%s %d %lld %.2f %lld\n", variant.constData(), seconds,
                static_cast<long long>(blocked), 100.0 * static_cast<double>(blocked) / wall,
                static_cast<long long>(worst));
    if (boxes > 0)
        std::fprintf(stderr, "bench_offline: %d message box(es) closed\n", boxes);
    frame.reset();
    return 0;
}
