// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "I2cIo.h"

namespace ddchelper {

/// Where a monitor's DDC/CI goes, as the graphics drivers lay it out in sysfs:
/// - DP and eDP connectors: their AUX channel, the child folder i2c-N of the connector (the
///   "ddc" link of amdgpu's DP connectors names a bus that does not reach a DP monitor);
/// - HDMI, DVI and VGA connectors: the adapter the "ddc" link names;
/// - DisplayPort MST connectors (neither): a "DPMST" adapter under the same graphics card,
///   matched by the EDID it answers at 0x50;
/// - proprietary drivers without connectors: the display controllers' own adapters (PCI class
///   0x03xxxx), probed at 0x50 for an EDID, and only when the connectors gave no Varnell display.
/// Laptop panels (eDP, LVDS, DSI) never get a DDC/CI transfer, and no adapter outside a display
/// controller (SMBus, the GPU's power controller, platform I2C) is ever opened.
class I2cBackend : public Backend
{
public:
    /// Where sysfs and the device nodes are; tests point them at a temporary folder.
    struct Roots
    {
        std::string sys = "/sys";
        std::string dev = "/dev";
    };

    static constexpr unsigned DdcCiAddress = 0x37;
    static constexpr unsigned EdidAddress = 0x50;
    /// How long a bus locked by another program is waited for.
    static constexpr std::chrono::milliseconds LockWait{3000};
    static constexpr std::chrono::milliseconds LockRetryPause{20};
    /// A write the monitor refuses for a moment is tried this many more times, this far apart.
    static constexpr int WriteRetries = 2;
    static constexpr std::chrono::milliseconds WriteRetryPause{50};

    I2cBackend(std::unique_ptr<I2cIo> io, Roots roots, NoteSink notes = {});
    I2cBackend();
    ~I2cBackend() override;

    std::vector<std::uint32_t> enumerate() override;
    bool knows(std::uint32_t handle) const override;
    int readEdid(std::uint32_t handle, EdidBlock& edid) override;
    int write(std::uint32_t handle, const std::uint8_t* message, std::size_t count) override;
    int read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
             std::size_t& delivered) override;
    int installDriver() override;
    int problem(std::uint32_t handle, std::string& detail) const override;
    std::string report() const override;

    static std::uint32_t handleForBus(unsigned bus);
    /// The bus number in "i2c-N", or nothing.
    static std::optional<unsigned> busFromName(const std::string& name);
    /// The bus of the display with this handle (tests), or nothing.
    std::optional<unsigned> busOf(std::uint32_t handle) const;

private:
    /// One display bus the enumeration looked at, for the report.
    struct BusNote
    {
        std::string connector; ///< "card0-DP-1", or empty for a scanned adapter
        std::string bus;       ///< "i2c-5", or empty when there is none
        std::string adapter;   ///< the adapter's name in sysfs
        std::string access;    ///< "accessible" or why not
        std::string edid;      ///< the monitor name found, "none" or "not read"
        int ddc = -1;          ///< DDC/CI: -1 not tried, 0 no answer, 1 answered
        std::string remark;    ///< why the bus was passed over, if it was
    };

    struct Display
    {
        std::uint32_t handle = 0;
        std::optional<unsigned> bus;
        std::string connector; ///< sysfs folder of the DRM connector; empty for a scanned adapter
        std::size_t note = 0;  ///< index into m_notes
        int problem = 0;       ///< DDC_PROBLEM_* of the last failure, 0 when none
        std::string problemDetail;
    };

    struct Connector;
    class Session;

    Display* find(std::uint32_t handle);
    const Display* find(std::uint32_t handle) const;
    std::string devicePath(unsigned bus) const;
    std::string adapterName(unsigned bus) const;
    bool onDisplayController(unsigned bus) const;
    std::string pciDeviceOf(const std::string& sysfsPath) const;
    bool edidFromSysfs(const std::string& connector, EdidBlock& edid) const;
    bool edidFromBus(unsigned bus, EdidBlock& edid, Display* display);
    bool driverPresent() const;
    /// Opens the bus device; on failure records why in access and problem.
    int openBus(unsigned bus, std::string& access, int& problem);
    void setProblem(Display* display, int problem, const std::string& detail);
    void endTransaction();
    bool beginTransaction(Display& display, unsigned address);

    std::unique_ptr<I2cIo> m_io;
    Roots m_roots;
    std::vector<Display> m_displays;
    std::vector<BusNote> m_notes;
    int m_generalProblem = 0;
    std::string m_generalDetail;
    std::vector<unsigned> m_forcedBuses; ///< buses where I2C_SLAVE_FORCE was needed (noted once)

    /// The bus held from a request's write through the reading of its reply.
    struct Held
    {
        std::uint32_t handle = 0;
        int fd = -1;
        int failedReads = 0;
    };
    std::optional<Held> m_held;
};

} // namespace ddchelper
