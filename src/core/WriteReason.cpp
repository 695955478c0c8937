// Why a matrix went to a display: the reasons' words and the program's sentence for each.
#include "WriteReason.h"

#include "LightEstimate.h"
#include "Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tintora::core {

namespace {

// Builds the reasons attached to matrix writes and turns them into text. The factory functions
// squeeze their input into the small fields of a plain value: a choice into one byte, lux counts
// and colour temperatures into 16 bits each. Later word() gives the fixed word and detail() a full
// sentence, both worked out from those fields alone. Values outside the known modes, presets or
// kinds give "unknown" or empty text instead of reading past a table.
constexpr const char* Words[WriteReason::KindCount] = {
    "start", "light", "mode", "preset", "power-cycle", "found-again", "resume", "hot-plug", "retry"};
constexpr const char* ModeWords[3] = {"auto", "manual", "disable"};

// Rounds to the nearest whole number, then limits it to what 16 bits hold: -3.2 becomes 0 and
// 70000 becomes 65535 instead of wrapping round.
std::uint16_t clamp16(double value)
{
    return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 0xFFFFL));
}

// The input is in tenths of a lux: 99 gives "9.9", while from 100 up adding 5 before the division
// rounds to whole lux, so 104 gives "10" and 105 gives "11".
QString luxText(unsigned counts)
{
    // Ten counts a lux: a tenth shown where it matters, in the dark.
    return counts < 100 ? QString::number(counts / 10.0, 'f', 1) : QString::number((counts + 5) / 10);
}

QString modeText(unsigned mode)
{
    return mode < 3 ? QString::fromLatin1(ModeWords[mode]) : QStringLiteral("unknown");
}

QString presetText(unsigned code)
{
    // The check comes first because the preset's fields index the name and lux tables below.
    if (!isPresetCode(static_cast<int>(code)))
        return QStringLiteral("unknown");
    const PresetValues preset = presetValues(static_cast<int>(code));
    return QStringLiteral("%1-%2")
        .arg(QString::fromLatin1(IlluminantNames[preset.illuminant]))
        .arg(PresetLux[preset.level]);
}

QString originText(ChoiceOrigin origin)
{
    switch (origin) {
    case ChoiceOrigin::Window:
        return QStringLiteral("in the window");
    case ChoiceOrigin::TrayMenu:
        return QStringLiteral("in the tray menu");
    case ChoiceOrigin::Bus:
        return QStringLiteral("over D-Bus");
    }
    // Reached when the byte holds none of the named origins, which the enum's type allows.
    return {};
}

// A reason that names what was chosen (a mode or preset, kept to a byte) and where.
WriteReason chosen(WriteReason::Kind kind, int choice, ChoiceOrigin origin)
{
    WriteReason reason = WriteReason::of(kind);
    reason.choice = static_cast<std::uint8_t>(std::clamp(choice, 0, 0xFF));
    reason.origin = origin;
    return reason;
}

} // namespace

WriteReason WriteReason::of(Kind kind)
{
    WriteReason reason;
    reason.kind = kind;
    return reason;
}

WriteReason WriteReason::start(int mode)
{
    return chosen(Kind::Start, mode, ChoiceOrigin::Window);
}

WriteReason WriteReason::light(const std::int32_t from[4], const std::int32_t to[4])
{
    WriteReason reason = of(Kind::Light);
    // The fourth element is the luminance; the colour temperature is estimated from the whole
    // reading.
    reason.fromLux = clamp16(from[3]);
    reason.toLux = clamp16(to[3]);
    reason.fromKelvin = clamp16(EstimateLight(from).cct);
    reason.toKelvin = clamp16(EstimateLight(to).cct);
    return reason;
}

WriteReason WriteReason::mode(int mode, ChoiceOrigin origin)
{
    return chosen(Kind::Mode, mode, origin);
}

WriteReason WriteReason::preset(int code, ChoiceOrigin origin)
{
    return chosen(Kind::Preset, code, origin);
}

QString WriteReason::wordOf(Kind kind)
{
    // Kinds count from 1 and the table from 0, so Retry (9) reads Words[8] and a kind of 0 gives
    // an empty string.
    const int index = static_cast<int>(kind) - 1;
    return index >= 0 && index < KindCount ? QString::fromLatin1(Words[index]) : QString();
}

QString WriteReason::word() const
{
    return wordOf(kind);
}

std::optional<WriteReason::Kind> WriteReason::kindOf(unsigned byte)
{
    if (byte < 1 || byte > static_cast<unsigned>(KindCount))
        return std::nullopt;
    return static_cast<Kind>(byte);
}

QString WriteReason::detail() const
{
    switch (kind) {
    case Kind::Start:
        return QStringLiteral("program started in %1 mode").arg(modeText(choice));
    case Kind::Light: {
        QString text = QStringLiteral("light changed");
        // The percentage divides by the old light, so it is left out when that was 0. From 3500 to
        // 4120 counts the change is 620 * 100 / 3500 = 17.7, shown as 18 %.
        if (fromLux > 0) {
            const long percent = std::lround(std::abs(double(toLux) - fromLux) * 100.0 / fromLux);
            text += QStringLiteral(" %1 %").arg(percent);
        }
        text += QStringLiteral(" (%1 → %2 lx").arg(luxText(fromLux), luxText(toLux));
        // A 0 on either side means the colour was not known, so the kelvin part is dropped as a
        // whole.
        if (fromKelvin > 0 && toKelvin > 0)
            text += QStringLiteral(", %1 → %2 K").arg(fromKelvin).arg(toKelvin);
        return text + QLatin1Char(')');
    }
    case Kind::Mode:
        return QStringLiteral("%1 mode chosen %2").arg(modeText(choice), originText(origin));
    case Kind::Preset:
        return QStringLiteral("preset %1 chosen %2").arg(presetText(choice), originText(origin));
    case Kind::PowerCycle:
        return QStringLiteral("monitor answers again (switched off and on)");
    case Kind::FoundAgain:
        return QStringLiteral("monitor found again");
    case Kind::Resume:
        return QStringLiteral("computer resumed from suspend");
    case Kind::HotPlug:
        return QStringLiteral("displays plugged in or out");
    case Kind::Retry:
        return QStringLiteral("a write that failed, sent again");
    }
    return {};
}

} // namespace tintora::core
