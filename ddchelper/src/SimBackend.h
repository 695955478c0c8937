// Simulated displays that answer as a Varnell monitor (or another monitor) would over DDC/CI.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "SimEdid.h"
#include "SimFaults.h"

namespace ddchelper {

/// One simulated display and what it was last sent.
struct SimDisplay
{
    std::uint32_t handle = 0; ///< in its first port; see SimBackend::handleOf
    unsigned position = 0;    ///< in TINTORA_SIM_DISPLAYS, from 1
    SimIdentity identity;
    EdidBlock edid{};
    bool answersVendorCommands = false;
    int brightness = -1; ///< last VCP 0x10 value, -1 before the first
    bool matrixWritten = false;
    std::array<std::uint16_t, 9> matrix{};  ///< as sent: column by column
    std::vector<std::uint8_t> pendingReply; ///< whole packet for the next read
};

class SimBackend : public Backend
{
public:
    struct Settings
    {
        std::vector<std::string> names{"Varnell TLX27"};
        /// One path per display in the order of names; one path alone serves every display;
        /// none, or an empty one, gives the fixed default reading.
        std::vector<std::string> ambientPaths;
        /// EDID serial texts, one per display (twins may share one); none: each its own.
        std::vector<std::string> serials;
        SimFaults faults;
    };

    /// TINTORA_SIM_DISPLAYS, TINTORA_SIM_AMBIENT, TINTORA_SIM_SERIALS and TINTORA_SIM_FAULTS;
    /// bad items are skipped and described in problems.
    static Settings settingsFromEnvironment(std::vector<std::string>* problems);
    /// ';'-separated names, empty entries skipped.
    static std::vector<std::string> parseNames(const std::string& text);
    /// ';'-separated items, empty ones kept (they stand for a display's default).
    static std::vector<std::string> splitList(const std::string& text);
    /// Four integers R G B L, each clamped to 0..65535; false when the path is not a regular
    /// file of at most 256 bytes or does not hold exactly four integers.
    static bool readAmbient(const std::string& path, std::array<std::uint16_t, 4>& values);

    explicit SimBackend(Settings settings);

    std::vector<std::uint32_t> enumerate() override;
    bool knows(std::uint32_t handle) const override;
    int readEdid(std::uint32_t handle, EdidBlock& edid) override;
    int write(std::uint32_t handle, const std::uint8_t* message, std::size_t count) override;
    int read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
             std::size_t& delivered) override;
    int installDriver() override;

    const SimDisplay* display(std::uint32_t handle) const;
    /// The display's handle now: another one while the moved file exists (a re-plug).
    std::uint32_t handleOf(const SimDisplay& display) const;

private:
    SimDisplay* find(std::uint32_t handle);
    /// True while offline; a display found offline loses its matrix, as a monitor that is
    /// switched off does.
    bool offline(SimDisplay& display);
    void take(SimDisplay& display, const std::uint8_t* message, std::size_t count);
    /// The ambient file of a display, empty for the default reading.
    const std::string& ambientPathOf(const SimDisplay& display) const;

    Settings m_settings;
    std::vector<SimDisplay> m_displays;
};

} // namespace ddchelper
