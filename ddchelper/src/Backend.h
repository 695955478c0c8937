// What a display back end offers the C entry points: enumeration, EDID and DDC/CI transfers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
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

    /// Why the display's bus cannot be used (handle 0: why the enumeration found fewer
    /// displays than it could have), as a DDC_PROBLEM_* value; detail names the device or the
    /// connector.
    virtual int problem(std::uint32_t /*handle*/, std::string& /*detail*/) const { return 0; }
    /// Several lines, one for every display bus the last enumeration looked at.
    virtual std::string report() const { return {}; }
    /// The connector the display hangs on ("DP-1"), or the bus where no connector is known
    /// ("i2c-5"); empty when the back end has neither.
    virtual std::string connector(std::uint32_t /*handle*/) const { return {}; }

    /// Where the back end's remarks go (the DDC/CI log's NOTE lines).
    using NoteSink = std::function<void(std::uint32_t handle, int result, const std::string&)>;
    void setNoteSink(NoteSink sink) { m_noteSink = std::move(sink); }

protected:
    void note(std::uint32_t handle, int result, const std::string& text) const
    {
        if (m_noteSink)
            m_noteSink(handle, result, text);
    }

private:
    NoteSink m_noteSink;
};

} // namespace ddchelper
