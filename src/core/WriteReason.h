// Why a matrix went to a display: a small value kept with the write, in the program's own words.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tintora::core {

/// Where a choice of mode or preset was made.
enum class ChoiceOrigin : std::uint8_t
{
    Window = 0,
    TrayMenu = 1,
    Bus = 2, ///< over D-Bus: a command of `tintora --mode|--preset` or another program
};

/**
 * The reason of one matrix write. Light changes carry the light before and after (in sensor
 * counts of lux, ten a lux, and in kelvin, 0 where unknown); choices carry what was chosen and
 * where. The words (word()) are a fixed set: scripts read them from the Displays property.
 */
struct WriteReason
{
    enum class Kind : std::uint8_t
    {
        Start = 1,      ///< "start": the mode the program started in
        Light = 2,      ///< "light": the room light changed (auto mode)
        Mode = 3,       ///< "mode": a colour mode chosen
        Preset = 4,     ///< "preset": a preset chosen
        PowerCycle = 5, ///< "power-cycle": the monitor answers again after a silence
        FoundAgain = 6, ///< "found-again": the monitor found again, on another bus or at run time
        Resume = 7,     ///< "resume": the computer woke from suspend
        HotPlug = 8,    ///< "hot-plug": displays plugged in or out, switched on or off
        Retry = 9,      ///< "retry": a write that failed, sent again
    };
    static constexpr int KindCount = 9;

    Kind kind = Kind::Start;
    std::uint16_t fromLux = 0; ///< Light: counts (ten a lux)
    std::uint16_t toLux = 0;
    std::uint16_t fromKelvin = 0; ///< Light: 0 where the colour was not known
    std::uint16_t toKelvin = 0;
    std::uint8_t choice = 0; ///< Mode: 0 auto, 1 manual, 2 disable; Preset: its code; Start: mode
    ChoiceOrigin origin = ChoiceOrigin::Window;

    bool operator==(const WriteReason&) const = default;

    static WriteReason start(int mode);
    static WriteReason light(const std::int32_t from[4], const std::int32_t to[4]);
    static WriteReason mode(int mode, ChoiceOrigin origin);
    static WriteReason preset(int code, ChoiceOrigin origin);
    static WriteReason of(Kind kind);

    /// The reason's word: "start", "light", "mode", "preset", "power-cycle", "found-again",
    /// "resume", "hot-plug" or "retry".
    QString word() const;
    static QString wordOf(Kind kind);
    /// The kind a stored byte names; nothing for a byte that names none.
    static std::optional<Kind> kindOf(unsigned byte);
    /// The reason in the program's words, e.g. "light changed 18 % (350 → 412 lx, 4100 →
    /// 3900 K)" or "preset D65-350 chosen in the tray menu".
    QString detail() const;
};

} // namespace tintora::core
