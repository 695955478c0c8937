// A day of room light for pictures of the Light page: fed through the light history as the
// engine would feed it, so the page draws what a real day leaves behind.
#pragma once

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "LightHistory.h"
#include "Presets.h"

namespace render {

/// The sensor's blue counts per 1000 red for a colour temperature: the inverse of the light
/// estimate's interpolation in mired between the presets' illuminants.
inline int blueFor(double kelvin)
{
    const double k = std::clamp(kelvin, tintora::IlluminantKelvin[0], tintora::IlluminantKelvin[2]);
    const auto ratio = [](int i) {
        return double(tintora::IlluminantSensorValues[i][2]) /
               tintora::IlluminantSensorValues[i][0];
    };
    const int i = k <= tintora::IlluminantKelvin[1] ? 0 : 1;
    const double m0 = 1e6 / tintora::IlluminantKelvin[i];
    const double m1 = 1e6 / tintora::IlluminantKelvin[i + 1];
    const double t = (1e6 / k - m0) / (m1 - m0);
    return int(std::lround(1000 * (ratio(i) + t * (ratio(i + 1) - ratio(i)))));
}

/// Lux and kelvin (0: too dark for a colour) at a local time of day, in hours; `room` 0 is a
/// bright room facing south, 1 a dimmer and cooler one.
inline void roomLight(double hour, int minute, int room, double& lux, double& kelvin)
{
    const auto ramp = [](double h, double from, double to, double a, double b) {
        const double t = std::clamp((h - from) / (to - from), 0.0, 1.0);
        return a + t * (b - a);
    };
    const double clouds = 1.0 + 0.28 * std::sin(minute / 23.0) * std::sin(minute / 71.0);
    if (hour < 0.75) {
        lux = 45;
        kelvin = 2700; // a dimmed lamp, warmer than illuminant A
    } else if (hour < 6.5) {
        lux = 0.3;
        kelvin = 0;
    } else if (hour < 8) {
        lux = std::pow(10.0, ramp(hour, 6.5, 8, 0.4, 2.5));
        kelvin = ramp(hour, 6.5, 8, 3900, 5700);
    } else if (hour < 17) {
        lux =
            ramp(hour, 8, 17, 420, 380) * (1 + 0.35 * std::sin((hour - 8) / 9 * 3.14159)) * clouds;
        kelvin = 5900 + 420 * std::sin(minute / 53.0) + 300 * (clouds - 1);
    } else if (hour < 18.5) {
        lux = std::pow(10.0, ramp(hour, 17, 18.5, 2.55, 1.9));
        kelvin = ramp(hour, 17, 18.5, 5600, 3300);
    } else if (hour < 23.4) {
        lux = 175 + 8 * std::sin(minute / 7.0);
        kelvin = 2960 + 25 * std::sin(minute / 11.0);
    } else {
        lux = 45;
        kelvin = 2700; // a dimmed lamp, warmer than illuminant A
    }
    if (room == 1) {
        lux *= 0.45;
        if (kelvin > 0 && hour > 7 && hour < 18)
            kelvin = std::min(kelvin + 350, 7000.0);
    }
}

/// Feeds the last 24 hours before nowMinute into the history of display `key`: four readings
/// a minute in auto mode, a matrix written when the light changed markedly and stayed,
/// and a lunch break with the monitor asleep (no readings at all).
inline void feedSimulatedDay(tintora::core::LightHistory& history, const QString& key,
                             std::int64_t nowMinute, int room)
{
    double writtenLux = -1;
    double writtenKelvin = -1;
    int stable = 0;
    for (std::int64_t m = nowMinute - 24 * 60; m < nowMinute; ++m) {
        const QTime time = QDateTime::fromMSecsSinceEpoch(m * 60000).toLocalTime().time();
        const double hour = time.hour() + time.minute() / 60.0;
        if (hour >= 12.5 && hour < 13.25) {
            history.breakHold(key);
            continue;
        }
        double lux = 0;
        double kelvin = 0;
        roomLight(hour, int(m % 100000), room, lux, kelvin);
        for (int k = 0; k < 4; ++k) {
            const double wobble = 1 + 0.05 * std::sin(double(m) * 1.3 + k * 2.1);
            const std::int32_t l = std::int32_t(std::lround(lux * wobble * 10));
            std::int32_t blue = 0;
            if (kelvin >= tintora::IlluminantKelvin[0])
                blue = blueFor(kelvin + 40 * std::sin(k + double(m)));
            else if (kelvin > 0) // redder than illuminant A
                blue = tintora::IlluminantSensorValues[0][2] * 930 /
                       tintora::IlluminantSensorValues[0][0];
            const std::int32_t colour = kelvin > 0 ? 1000 : 0;
            const std::int32_t sensor[4] = {colour, colour, blue, l};
            history.addReading(key, m, sensor);
        }
        const bool changed = writtenLux < 0 || std::abs(lux - writtenLux) > 0.12 * writtenLux ||
                             std::abs(kelvin - writtenKelvin) > 0.06 * writtenKelvin;
        stable = changed ? stable + 1 : 0;
        if (stable >= 3) {
            history.addWrite(key, m);
            writtenLux = lux;
            writtenKelvin = kelvin;
            stable = 0;
        }
    }
    history.completeBefore(nowMinute);
}

} // namespace render
