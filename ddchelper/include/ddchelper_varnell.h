/* The one rule for a Varnell monitor, shared by the library's back ends and the program: its EDID
 * monitor name (descriptor 0xFC) begins with "Varnell". Only such a monitor answers the vendor
 * commands (the ambient sensor, the colour matrix), under the vendor VCP code below, and is
 * corrected. C++ only. */
#pragma once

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

} // namespace ddchelper
