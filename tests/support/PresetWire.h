// The nine values the monitor receives for each manual preset: the golden data that the colour
// model, the tool and the panel tests all check against.
#pragma once

#include <QList>
#include <QString>

#include <array>

namespace tintora::test {

struct PresetWireRow
{
    int code;
    std::array<int, 9> wire; // output R, G, B rows of input coefficients
};

/// The nine presets in code order.
inline constexpr PresetWireRow PresetWires[] = {
    {0, {1000, 0, 48, 50, 876, 45, 49, 0, 935}},       // 1 lux, A
    {1, {974, 0, 46, 50, 876, 45, 50, 0, 961}},        // 1 lux, D50
    {2, {965, 0, 46, 50, 875, 45, 51, 0, 971}},        // 1 lux, D65
    {5, {1074, 104, 33, 61, 993, 29, 57, 88, 874}},    // 64 lux, A
    {6, {1000, 97, 31, 61, 993, 29, 62, 95, 946}},     // 64 lux, D50
    {7, {977, 94, 30, 61, 989, 29, 64, 98, 972}},      // 64 lux, D65
    {10, {1109, 196, 19, 69, 1067, 16, 63, 158, 843}}, // 350 lux, A
    {11, {1014, 179, 17, 69, 1066, 16, 70, 175, 933}}, // 350 lux, D50
    {12, {985, 174, 17, 69, 1061, 16, 73, 181, 966}},  // 350 lux, D65
};

/// The matrix write's nine values for a preset code; empty for a code that is no preset.
inline QList<int> presetWire(int code)
{
    for (const PresetWireRow& row : PresetWires)
        if (row.code == code)
            return QList<int>(row.wire.begin(), row.wire.end());
    return {};
}

/// The values as the tool prints them: "977, 94, 30; 61, 989, 29; 64, 98, 972".
inline QString presetWireText(int code)
{
    const QList<int> wire = presetWire(code);
    QString text;
    for (int i = 0; i < wire.size(); ++i)
        text += (i == 0 ? "" : i % 3 == 0 ? "; " : ", ") + QString::number(wire[i]);
    return text;
}

} // namespace tintora::test
