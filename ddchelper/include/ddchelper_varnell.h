/* The one rule for a Varnell monitor, shared by the library's back ends and the program: its EDID
 * monitor name (descriptor 0xFC, read as edidDescriptorText does) begins with "Varnell". Only such
 * a monitor answers the vendor commands (the ambient sensor, the colour matrix), under the vendor
 * VCP code below, and is corrected. C++ only. */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ddchelper {

inline constexpr std::string_view VarnellNamePrefix = "Varnell";

/// The manufacturer-specific VCP code (DDC/CI Get and Set VCP Feature) that carries the Varnell
/// monitor's vendor commands.
inline constexpr std::uint8_t VendorVcpCode = 0xFE;

/// True for the EDID monitor name of a Varnell monitor.
constexpr bool isVarnellName(std::string_view monitorName)
{
    return monitorName.substr(0, VarnellNamePrefix.size()) == VarnellNamePrefix;
}

/// Display descriptor tags: the monitor name and the serial number.
inline constexpr std::uint8_t MonitorNameTag = 0xFC;
inline constexpr std::uint8_t SerialNumberTag = 0xFF;

/// The text of an EDID's first display descriptor with this tag, as it stands (untrimmed), or an
/// empty view when there is none. The descriptors are the 18-byte blocks from byte 54 on that lie
/// wholly within the first size bytes (128: the base block's four; 256, the most looked at: on
/// through the first extension, eleven). A block matches when its bytes 0 to 2 and 4 are 0 and
/// byte 3 is the tag; its text is the bytes from block byte 5 on, at most 13, up to the first
/// 0x0A after the first byte (a 0x0A in the first place is taken, so a found text is never empty).
inline std::string_view edidDescriptorText(const std::uint8_t* edid, std::size_t size,
                                           std::uint8_t tag)
{
    constexpr std::size_t First = 54;
    constexpr std::size_t BlockSize = 18;
    constexpr std::size_t TextStart = 5;
    constexpr std::size_t TextLength = 13;
    constexpr std::size_t MaxSize = 256;
    size = std::min(size, MaxSize);
    for (std::size_t start = First; start + BlockSize <= size; start += BlockSize) {
        const std::uint8_t* block = edid + start;
        if (block[0] != 0 || block[1] != 0 || block[2] != 0 || block[3] != tag || block[4] != 0)
            continue;
        std::size_t length = 1;
        while (length < TextLength && block[TextStart + length] != 0x0A)
            ++length;
        return {reinterpret_cast<const char*>(block + TextStart), length};
    }
    return {};
}

/// True for the EDID of a Varnell monitor (its first size bytes, as edidDescriptorText reads
/// them): its monitor name begins with the prefix.
inline bool isVarnellEdid(const std::uint8_t* edid, std::size_t size)
{
    return isVarnellName(edidDescriptorText(edid, size, MonitorNameTag));
}

} // namespace ddchelper
