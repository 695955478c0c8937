// What a display back end offers the C entry points: enumeration, EDID and DDC/CI transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SimEdid.h"

namespace ddchelper {

class Backend
{
public:
    virtual ~Backend() = default;

    /// Looks for displays afresh; the handles in enumeration order.
    virtual std::vector<std::uint32_t> enumerate() = 0;
    /// True for a handle the last enumeration gave.
    virtual bool knows(std::uint32_t handle) const = 0;
    /// Reads the display's EDID; edid is left as it was on failure. Returns a DDC_* result.
    virtual int readEdid(std::uint32_t handle, EdidBlock& edid) = 0;
    /// Sends one DDC/CI message (opcode first, 1 to MaxPayload bytes). Returns a DDC_* result.
    virtual int write(std::uint32_t handle, const std::uint8_t* message, std::size_t count) = 0;
    /// Reads one reply packet into buffer (room bytes); delivered is set to the bytes delivered
    /// (0 on failure). Returns a DDC_* result.
    virtual int read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
                     std::size_t& delivered) = 0;
    /// Makes sure the kernel side is present. Returns a DDC_* result.
    virtual int installDriver() = 0;
};

} // namespace ddchelper
