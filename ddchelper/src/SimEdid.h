// EDIDs for simulated displays: a well-formed base block and a CTA extension for a given name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ddchelper {

using EdidBlock = std::array<std::uint8_t, 256>;

/// What the simulated EDID of one display says about it.
struct SimIdentity
{
    std::string name;         ///< monitor name, at most 13 characters
    std::string manufacturer; ///< three letters A-Z
    std::uint16_t productCode = 0;
    std::uint32_t serialNumber = 0;
    std::string serialText; ///< text of the serial descriptor
};

/// The identity a display with this name (cut to 13 characters) gets at position index.
SimIdentity simIdentity(const std::string& name, unsigned index);

/// A 256-byte EDID (version 1.4, one CTA-861 extension) carrying the identity.
EdidBlock buildSimEdid(const SimIdentity& identity);

} // namespace ddchelper
