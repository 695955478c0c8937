// Which i2c buses may reach which monitor, read from sysfs alone: no device under /dev is
// opened here. The i2c back end tries the candidates in the order given and talks to the first
// that answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ddchelper::discovery {

constexpr std::size_t EdidBlockSize = 128;

/// A glob (as udev's rule matching and fnmatch read it) for adapter names that are never opened
/// nor granted to the user, with the reason.
struct RefusedName
{
    const char* pattern;
    const char* why;
};

/// The adapters a graphics card or the chipset registers that carry no monitor. The udev rule
/// in packaging/60-tintora-i2c.rules lists the same patterns (a test compares them).
const std::vector<RefusedName>& refusedNames();
/// True when name matches one of refusedNames().
bool refusedAdapter(const std::string& name);
/// True when the sysfs path lies inside the folder.
bool insideFolder(const std::string& path, const std::string& folder);

/// Adapters outside any PCI display controller that still lead to a monitor: DisplayLink docks
/// (the evdi driver registers this adapter under its platform device). Granted by name in the
/// udev rule as well.
inline constexpr const char* DisplayLinkAdapterName = "DisplayLink I2C Adapter";

/// How a candidate bus is tied to its connector.
enum class Via
{
    AuxChannel,   ///< the DP connector's own i2c-N child: I2C over the AUX channel
    DdcLink,      ///< the connector's "ddc" link (the DDC pins; for a DP port, DP++ i2c mode)
    Child,        ///< an i2c-N child of a non-DP connector
    MstAdapter,   ///< a DPMST adapter of the same card, matched by the EDID it answers
    AdapterScan   ///< a display controller's own adapter, no connector (proprietary drivers)
};
const char* viaName(Via via);

struct Candidate
{
    unsigned bus = 0;
    std::string adapter;     ///< the adapter's name in sysfs
    Via via = Via::DdcLink;
    std::string boundDriver; ///< a kernel driver bound at 0x37 (e.g. "ddcci"), else empty
    std::string sysPath;     ///< the adapter's real sysfs folder (the adapter scan's only)
};

struct Connector
{
    std::string name; ///< cardN-TYPE-M
    std::string path; ///< /sys/class/drm/cardN-TYPE-M
    std::string type; ///< DP, eDP, HDMI-A, DVI-D, LVDS ...
    std::string device; ///< the real sysfs folder of the card's device (the GPU)
    bool panel = false;
    /// The EDID of the sysfs "edid" file (base block, and the extension when it is valid).
    std::array<std::uint8_t, 2 * EdidBlockSize> edid{};
    std::size_t edidSize = 0; ///< 0: none, 128 or 256
    /// In the order they are tried: DP: AUX child, then the ddc link; others: the ddc link, then
    /// an i2c-N child; MST ports (neither): the card's DPMST adapters.
    std::vector<Candidate> candidates;
    /// The bus numbers the connector itself names (its ddc link and i2c-N children); they
    /// identify the connector's buses when it is checked again.
    std::optional<unsigned> ddcLink;
    std::vector<unsigned> children;
};

struct Topology
{
    std::vector<Connector> connectors; ///< connected ones, by name, laptop panels included
    /// Display controllers' adapters named by no connector (for the adapter scan), by bus.
    std::vector<Candidate> scan;
    /// Buses of laptop panels: never opened.
    std::vector<unsigned> untouchable;
    /// NVIDIA's proprietary kernel module is loaded.
    bool nvidiaDriver = false;
};

/// Reads the topology under sysRoot (normally "/sys").
Topology discover(const std::string& sysRoot);

/// The bus number in "i2c-N", or nothing.
std::optional<unsigned> busFromName(const std::string& name);
/// The adapter's name, from sysRoot/bus/i2c/devices/i2c-N/name.
std::string adapterName(const std::string& sysRoot, unsigned bus);
/// The driver bound to the device at 0x37 on the bus, or empty.
std::string boundDriver(const std::string& sysRoot, unsigned bus);
/// The connector's status line ("connected", "disconnected"), empty when it is gone.
std::string connectorStatus(const std::string& connectorPath);
/// Reads the connector's sysfs EDID; its size (0 when there is no valid base block).
std::size_t connectorEdid(const std::string& connectorPath,
                          std::array<std::uint8_t, 2 * EdidBlockSize>& edid);
/// True when the 128 bytes start with the EDID header and sum to 0.
bool validBase(const std::uint8_t* block);
bool validBlock(const std::uint8_t* block);

} // namespace ddchelper::discovery
