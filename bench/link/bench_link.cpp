// Times full sensor reads and matrix writes over the monitor link against their fixed pauses.
#include "MonitorLink.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tintora;

namespace {

// The pauses a read and a write cannot be shorter than: four queries of 40 ms sleep and
// 80 ms wait each, and one 80 ms wait after a write.
constexpr double SensorReadFloorMs = 4 * (40 + 80);
constexpr double MatrixWriteFloorMs = 80;

template <typename Step> std::vector<double> timeRuns(int runs, Step step)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return ms;
}

void report(const char* name, std::vector<double> ms, double floor)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    const double mean = sum / static_cast<double>(ms.size());
    // name, runs, mean, median, worst, floor, mean/floor
    std::printf("%s %zu %.1f %.1f %.1f %.0f %.4f\n", name, ms.size(), mean, ms[ms.size() / 2],
                ms.back(), floor, mean / floor);
}

} // namespace

int main(int argc, char** argv)
{
    // The simulated monitor unless the caller chose otherwise.
    setenv("TINTORA_DDC_BACKEND", "sim", 0);
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir dir;
    OpenMonitorLink();
    // Logged as the program logs, so that the log's cost is in the figures.
    EnableMonitorLog(dir.filePath(QStringLiteral("IIC_Log.txt")).toLocal8Bit().constData());
    DisplayCount = EnumerateDisplays();
    SelectedDisplay = FindSupportedDisplay(DisplayCount);
    if (SelectedDisplay < 0) {
        std::fprintf(stderr, "bench_link: no Varnell display found\n");
        return 1;
    }

    std::int32_t c[4] = {};
    int failures = 0;
    const auto reads = timeRuns(runs, [&] {
        if (ReadAmbientSensor(c[0], c[1], c[2], c[3]) != 0)
            ++failures;
    });
    const double m[3][3] = {{1024, 0, 0}, {0, 1024, 0}, {0, 0, 1024}};
    const auto writes = timeRuns(runs, [&] { WriteMatrixToMonitor(m, 1024.0); });
    CloseMonitorLink();

    report("sensor_read", reads, SensorReadFloorMs);
    report("matrix_write", writes, MatrixWriteFloorMs);
    if (failures != 0) {
        std::fprintf(stderr, "bench_link: %d sensor reads failed\n", failures);
        return 1;
    }
    return 0;
}
