// The buses that may reach each monitor, from the DRM connectors and i2c adapters in sysfs.
#include "I2cDiscovery.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fnmatch.h>

namespace fs = std::filesystem;

namespace ddchelper::discovery {

namespace {

// The largest bus number busFromName() accepts, 524287. Its digit loop compares against this after
// every digit, so the running value cannot overflow.
constexpr unsigned MaxBus = 0x7FFFF;
constexpr std::uint8_t EdidHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A missing or unreadable file gives an empty string, the same as an empty first line; callers
// take empty as "nothing known".
std::string firstLine(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

fs::path adapterFolder(const std::string& sysRoot, unsigned bus)
{
    return fs::path(sysRoot) / "bus/i2c/devices" / ("i2c-" + std::to_string(bus));
}

// The PCI class ("0x030000") of the first PCI device above path, or empty.
std::string pciClassAbove(const fs::path& start, const fs::path& top)
{
    // Takes the error code overload below, so that a folder that cannot be examined counts as
    // having no class file instead of throwing.
    std::error_code error;
    // The nearest device wins, so a GPU is found before the PCI bridge above it. An empty start
    // has no relative path: the loop is skipped and the result is empty.
    for (fs::path path = start; path.has_relative_path() && path != top;
         path = path.parent_path()) {
        if (fs::is_regular_file(path / "class", error)) {
            const std::string pciClass = firstLine(path / "class");
            // Other sysfs folders may hold a "class" entry too; only a value in hexadecimal form
            // ends the climb.
            if (pciClass.rfind("0x", 0) == 0)
                return pciClass;
        }
    }
    return {};
}

// The device a connector's card belongs to: the folder above its "drm" folder.
fs::path cardDevice(const fs::path& connectorReal)
{
    // For ".../0000:03:00.0/drm/card0/card0-DP-1" this climbs to "drm" and returns
    // ".../0000:03:00.0". It needs the resolved path, as /sys/class/drm holds only links.
    for (fs::path path = connectorReal; path.has_relative_path(); path = path.parent_path()) {
        if (path.filename() == "drm")
            return path.parent_path();
    }
    return {};
}

bool inside(const fs::path& path, const fs::path& folder)
{
    // An empty folder would become the prefix "/" below and match every absolute path.
    if (folder.empty())
        return false;
    const std::string p = path.string();
    // The added slash keeps "/a/card10" from counting as inside "/a/card1". A folder is therefore
    // not inside itself.
    const std::string f = folder.string() + "/";
    return p.compare(0, f.size(), f) == 0;
}

// sysPath stays empty here; only the adapter scan in discover() fills it in.
Candidate candidate(const std::string& sysRoot, unsigned bus, Via via)
{
    return Candidate{bus, adapterName(sysRoot, bus), via, boundDriver(sysRoot, bus), {}};
}

} // namespace

bool insideFolder(const std::string& path, const std::string& folder)
{
    return inside(fs::path(path), fs::path(folder));
}

const std::vector<RefusedName>& refusedNames()
{
    static const std::vector<RefusedName> names = {
        {"AMDGPU SMU*", "the GPU's power-management controller"},
        {"AMDGPU DM i2c OEM*", "amdgpu's bus to the board's own parts"},
        {"*SMU*", "a power-management controller"},
        {"*SMBus*", "a chipset SMBus (memory modules, sensors)"},
        {"*SMBUS*", "a chipset SMBus (memory modules, sensors)"},
        {"*DesignWare*", "a platform I2C controller (touchpads, sensors)"},
    };
    return names;
}

// The whole name must match a pattern, and case counts, which is why SMBus and SMBUS are both
// listed.
bool refusedAdapter(const std::string& name)
{
    return std::any_of(refusedNames().begin(), refusedNames().end(), [&](const RefusedName& r) {
        return fnmatch(r.pattern, name.c_str(), 0) == 0;
    });
}

const char* viaName(Via via)
{
    switch (via) {
    case Via::AuxChannel:
        return "AUX channel";
    case Via::DdcLink:
        return "ddc link";
    case Via::Child:
        return "i2c child";
    case Via::MstAdapter:
        return "DPMST adapter";
    case Via::AdapterScan:
        return "adapter scan";
    }
    return "";
}

// Digits must fill the rest of the name: "i2c-12" gives 12, while "i2c-", "i2c-dev" and
// "i2c-524288" give nothing.
std::optional<unsigned> busFromName(const std::string& name)
{
    static constexpr std::string_view Prefix = "i2c-";
    if (name.size() <= Prefix.size() || name.compare(0, Prefix.size(), Prefix) != 0)
        return std::nullopt;
    unsigned bus = 0;
    for (std::size_t i = Prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        bus = bus * 10 + static_cast<unsigned>(name[i] - '0');
        if (bus > MaxBus)
            return std::nullopt;
    }
    return bus;
}

std::string adapterName(const std::string& sysRoot, unsigned bus)
{
    return firstLine(adapterFolder(sysRoot, bus) / "name");
}

// For bus 5 this reads the link i2c-5/5-0037/driver and keeps the last part of its target. Without
// a device or a driver there the link cannot be read, and the result is empty.
std::string boundDriver(const std::string& sysRoot, unsigned bus)
{
    std::error_code error;
    const fs::path link =
        adapterFolder(sysRoot, bus) / (std::to_string(bus) + "-0037") / "driver";
    const fs::path target = fs::read_symlink(link, error);
    return error ? std::string() : target.filename().string();
}

std::string connectorStatus(const std::string& connectorPath)
{
    return firstLine(fs::path(connectorPath) / "status");
}

// Reads exactly EdidBlockSize bytes, adding them modulo 256. A block of zeros passes too, so
// validBase() also asks for the header.
bool validBlock(const std::uint8_t* block)
{
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < EdidBlockSize; ++i)
        sum = static_cast<std::uint8_t>(sum + block[i]);
    return sum == 0;
}

bool validBase(const std::uint8_t* block)
{
    return std::equal(std::begin(EdidHeader), std::end(EdidHeader), block) && validBlock(block);
}

// edid is written only on success; when 0 is returned the caller's array is unchanged.
std::size_t connectorEdid(const std::string& connectorPath,
                          std::array<std::uint8_t, 2 * EdidBlockSize>& edid)
{
    std::ifstream file(fs::path(connectorPath) / "edid", std::ios::binary);
    if (!file)
        return 0;
    std::array<std::uint8_t, 2 * EdidBlockSize> data{};
    file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const std::streamsize got = file.gcount();
    if (got < static_cast<std::streamsize>(EdidBlockSize) || !validBase(data.data()))
        return 0;
    std::size_t size = EdidBlockSize;
    // Byte 126 of the base block counts the extensions. Only the first is kept, and only when it
    // was read whole and its checksum holds; otherwise its half is zeroed and the size stays 128.
    if (data[126] > 0 && got >= static_cast<std::streamsize>(2 * EdidBlockSize) &&
        validBlock(data.data() + EdidBlockSize))
        size = 2 * EdidBlockSize;
    else
        std::fill(data.begin() + EdidBlockSize, data.end(), 0);
    edid = data;
    return size;
}

// Works in an order the later steps depend on. Connectors come first, with the buses they name;
// those buses are then recorded as named or untouchable before refused adapters are dropped. Next
// all i2c adapters are listed, MST connectors left without a candidate get their card's DPMST
// adapters, and the remaining display controller adapters go to the scan list. A missing sysfs
// folder yields no entries rather than an error.
Topology discover(const std::string& sysRoot)
{
    Topology topology;
    std::error_code error;
    const fs::path sys(sysRoot);
    const fs::path devicesTop = fs::canonical(sys / "devices", error);

    for (const auto& entry : fs::directory_iterator(sys / "class/drm", error)) {
        Connector c;
        c.name = entry.path().filename().string();
        // Connectors are cardN-TYPE-M; cardN itself, renderD* and version are not.
        const std::size_t dash = c.name.find('-');
        // The type lies between the first and last dash, since it may hold one itself:
        // "card0-HDMI-A-1" has them at 5 and 12, giving "HDMI-A".
        const std::size_t last = c.name.rfind('-');
        if (c.name.rfind("card", 0) != 0 || dash == std::string::npos || last <= dash)
            continue;
        c.path = entry.path().string();
        c.type = c.name.substr(dash + 1, last - dash - 1);
        if (c.type == "Writeback" || c.type == "Virtual")
            continue;
        // Only this exact status drops a connector; "unknown" or an unreadable status keeps it.
        if (connectorStatus(c.path) == "disconnected")
            continue;
        c.panel = c.type == "eDP" || c.type == "LVDS" || c.type == "DSI";
        std::error_code realError;
        c.device = cardDevice(fs::canonical(entry.path(), realError)).string();
        c.edidSize = connectorEdid(c.path, c.edid);
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path() / "ddc", linkError);
        if (!linkError)
            c.ddcLink = busFromName(target.filename().string());
        for (const auto& child : fs::directory_iterator(entry.path(), linkError)) {
            if (auto bus = busFromName(child.path().filename().string()))
                c.children.push_back(*bus);
        }
        // Directory order is unspecified; sorted, front() is the lowest bus number on every run.
        std::sort(c.children.begin(), c.children.end());
        const bool displayPort = c.type == "DP" || c.type == "eDP";
        // A DP sink answers over the AUX channel; behind a passive DP-to-HDMI/DVI cable the
        // port runs its DDC pins in i2c mode, which is the bus the ddc link names.
        const auto add = [&](unsigned bus, Via via) {
            // The first route to a bus wins. If a DP port's ddc link names its own AUX child, the
            // bus stays a single candidate marked AuxChannel.
            for (const Candidate& k : c.candidates)
                if (k.bus == bus)
                    return;
            c.candidates.push_back(candidate(sysRoot, bus, via));
        };
        if (displayPort && !c.children.empty())
            add(c.children.front(), Via::AuxChannel);
        if (c.ddcLink)
            add(*c.ddcLink, Via::DdcLink);
        if (!displayPort && !c.children.empty())
            add(c.children.front(), Via::Child);
        topology.connectors.push_back(std::move(c));
    }
    // Compares names as text, so card0-DP-10 comes before card0-DP-2.
    std::sort(topology.connectors.begin(), topology.connectors.end(),
              [](const Connector& a, const Connector& b) { return a.name < b.name; });

    std::vector<unsigned> named;
    for (Connector& c : topology.connectors) {
        // Must run before the erase below: a refused bus named by a connector still has to be in
        // one of the two lists, so that the MST step does not offer it again.
        for (const Candidate& k : c.candidates)
            (c.panel ? topology.untouchable : named).push_back(k.bus);
        // Refused adapters are left out even when a connector names them.
        c.candidates.erase(std::remove_if(c.candidates.begin(), c.candidates.end(),
                                          [](const Candidate& k) {
                                              return refusedAdapter(k.adapter);
                                          }),
                           c.candidates.end());
    }
    const auto listed = [](const std::vector<unsigned>& list, unsigned bus) {
        return std::find(list.begin(), list.end(), bus) != list.end();
    };

    // An adapter whose path cannot be resolved keeps an empty real path, which fails both the card
    // test and the PCI class test below.
    struct Adapter
    {
        unsigned bus;
        std::string name;
        fs::path real;
    };
    std::vector<Adapter> adapters;
    for (const auto& entry : fs::directory_iterator(sys / "bus/i2c/devices", error)) {
        const auto bus = busFromName(entry.path().filename().string());
        if (!bus)
            continue;
        std::error_code realError;
        const fs::path real = fs::canonical(entry.path(), realError);
        adapters.push_back({*bus, adapterName(sysRoot, *bus), realError ? fs::path() : real});
    }
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.bus < b.bus; });

    // MST ports have neither an AUX child nor a ddc link: every DPMST adapter of their card.
    for (Connector& c : topology.connectors) {
        // Without an EDID there is nothing to match a DPMST adapter's answer against. A connector
        // whose candidates were all refused also gets past this test.
        if (c.panel || !c.candidates.empty() || c.edidSize == 0)
            continue;
        std::error_code realError;
        const fs::path card = cardDevice(fs::canonical(c.path, realError));
        if (realError)
            continue;
        for (const Adapter& a : adapters) {
            // The buses found here are not added to named, so several MST connectors of one card
            // each get the same adapters.
            if (a.name.rfind("DPMST", 0) == 0 && inside(a.real, card) &&
                !listed(topology.untouchable, a.bus) && !listed(named, a.bus))
                c.candidates.push_back(candidate(sysRoot, a.bus, Via::MstAdapter));
        }
    }

    // Proprietary drivers register no connectors: their display controllers' own adapters.
    for (const Adapter& a : adapters) {
        // Panel buses must stay out of the scan list, and buses named by a connector already have
        // their route.
        if (listed(topology.untouchable, a.bus) || listed(named, a.bus) || refusedAdapter(a.name))
            continue;
        // PCI base class 0x03: VGA (0x0300xx), XGA, 3D (0x0302xx) and other display controllers.
        if (pciClassAbove(a.real, devicesTop).rfind("0x03", 0) == 0) {
            // Reached, for example, with class "0x030000"; an SMBus controller's "0x0c0500" does
            // not start with 0x03.
            topology.scan.push_back(candidate(sysRoot, a.bus, Via::AdapterScan));
            topology.scan.back().sysPath = a.real.string();
        }
    }

    topology.nvidiaDriver = fs::exists(sys / "module/nvidia", error);
    return topology;
}

} // namespace ddchelper::discovery
