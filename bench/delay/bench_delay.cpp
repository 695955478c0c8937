// Measures what a long DelayMs wait costs (CPU time, voluntary wake-ups) against the wall time,
// beside a processEvents() + 2 ms sleep loop that waits the same time.
#include "DelayMs.h"

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

struct Usage
{
    double cpuMs;
    long wakeUps; // voluntary context switches: the thread gave up the CPU to wait
    long forced;  // involuntary ones, for reference
};

Usage threadUsage()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return {ms(u.ru_utime) + ms(u.ru_stime), u.ru_nvcsw, u.ru_nivcsw};
}

void measure(const char* name, const std::function<void()>& wait)
{
    const Usage before = threadUsage();
    const auto start = std::chrono::steady_clock::now();
    wait();
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = threadUsage();
    const double cpu = after.cpuMs - before.cpuMs;
    const long wakeUps = after.wakeUps - before.wakeUps;
    std::printf("%-34s %9.0f %9.1f %8.3f %8ld %9.1f %7ld\n", name, wallMs, cpu,
                100.0 * cpu / wallMs, wakeUps, static_cast<double>(wakeUps) * 1000.0 / wallMs,
                after.forced - before.forced);
    std::fflush(stdout);
}

// The way the wait used to be done: poll the queue, sleep 2 ms, repeat.
void pollingWait(std::uint32_t ms)
{
    const auto start = std::chrono::steady_clock::now();
    int pass = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(ms)) {
        if (++pass % 2 == 0)
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::uint32_t ms = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 10000;
    // A timer of the kind a tray program has running, so the loop has something to serve.
    QTimer watch;
    watch.start(20000);

    std::printf("Wait of %u ms (usage: bench_delay [ms])\n\n", ms);
    std::printf("%-34s %9s %9s %8s %8s %9s %7s\n", "method", "wall ms", "cpu ms", "cpu %",
                "wake-ups", "wake-ups/s", "forced");
    tintora::DelayMs(10); // first use sets up the event dispatcher; keep that out of the figures
    measure("DelayMs (nested event loop)", [&] { tintora::DelayMs(ms); });
    measure("processEvents + 2 ms sleep loop", [&] { pollingWait(ms); });
    QCoreApplication::exit(0); // nested loops now refuse to run: DelayMs sleeps instead
    measure("DelayMs while quitting", [&] { tintora::DelayMs(ms); });
    std::printf("\nTarget for DelayMs: under 0.1 %% of one core and a handful of wake-ups a "
                "second.\n");
    return 0;
}
