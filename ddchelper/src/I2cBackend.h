// Real monitors through Linux i2c-dev: the DDC buses of the DRM connectors, EDID and DDC/CI.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Backend.h"
#include "I2cDiscovery.h"
#include "I2cIo.h"

namespace ddchelper {

/// Talks to monitors over the buses the discovery (I2cDiscovery.h) names: of each connector's
/// candidate buses the first that answers DDC/CI is kept; DisplayPort MST ports get the DPMST
/// adapter whose EDID is theirs; proprietary drivers without connectors get their display
/// controllers' adapters, probed at 0x50, only when the connectors gave no Varnell display.
/// Laptop panels never get a transfer, and no adapter outside a display controller (SMBus, the
/// GPU's power controller, platform I2C) is ever opened. Before a transfer the handle's bus is
/// checked to lead to the monitor it was given for: bus numbers are reused at every re-plug.
class I2cBackend : public Backend
{
public:
    /// Where sysfs and the device nodes are; tests point them at a temporary folder.
    struct Roots
    {
        std::string sys = "/sys";
        std::string dev = "/dev";
        std::string proc = "/proc"; ///< /proc/locks names the holder of a bus lock
    };

    static constexpr unsigned DdcCiAddress = 0x37;
    static constexpr unsigned EdidAddress = 0x50;
    /// A bus locked by another program gets one try, never a wait here: the caller waits
    /// (in its event loop) and tries again.
    /// A write the monitor refuses for a moment is tried this many more times, this far apart.
    static constexpr int WriteRetries = 2;
    static constexpr std::chrono::milliseconds WriteRetryPause{50};
    /// From a DDC/CI request to the reading of its reply.
    static constexpr std::chrono::milliseconds ReplyPause{40};
    static constexpr std::chrono::milliseconds SlowReplyPause{100};
    /// A device node younger than this that refuses us may not have its permissions yet.
    static constexpr long long UdevGraceMs = 3000;
    /// An adapter of the scan that answered no EDID is not asked again for this long.
    static constexpr std::chrono::milliseconds ScanMemory{30000};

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
    std::string connector(std::uint32_t handle) const override;

    /// The handle of a bus whose first monitor this back end has seen there.
    static std::uint32_t handleForBus(unsigned bus);
    /// The bus of the display with this handle (tests), or nothing.
    std::optional<unsigned> busOf(std::uint32_t handle) const;

private:
    /// One bus the enumeration looked at, for the report.
    struct BusNote
    {
        std::string connector; ///< "card0-DP-1", or empty for a scanned adapter
        std::string bus;       ///< "i2c-5", or empty when there is none
        std::string adapter;   ///< the adapter's name in sysfs
        std::string via;       ///< how the bus belongs to the connector
        std::string driver;    ///< a kernel driver bound at 0x37
        std::string access;    ///< "accessible" or why not
        std::string edid;      ///< the monitor name found, "none" or "not read"
        int ddc = -1;          ///< DDC/CI: -1 not tried, 0 no answer, 1 answered
        bool kept = false;     ///< the connector's bus in use (marked where it had several)
        std::string remark;    ///< why the bus was passed over, if it was
    };

    struct Display
    {
        std::uint32_t handle = 0;
        std::optional<unsigned> bus;
        std::string connector; ///< sysfs folder of the DRM connector; empty for a scanned adapter
        discovery::Via via = discovery::Via::DdcLink;
        EdidBlock identity{};  ///< the EDID the display was found with
        bool hasIdentity = false;
        bool varnell = false;
        /// The bus was checked to lead to this monitor, and the node it was checked through.
        bool verified = false;
        NodeInfo node;
        std::size_t note = 0; ///< index into m_notes
        int problem = 0;      ///< DDC_PROBLEM_* of the last failure, 0 when none
        std::string problemDetail;
        bool busyNoted = false; ///< the held lock is in the log since the last transfer
        bool sideband = false;  ///< a DPMST adapter: the kernel waits for the branch itself
    };

    /// What a bus led to, kept across enumerations: a bus that leads to another monitor than
    /// before gets a new handle, so that a handle held from before names nothing.
    struct BusHistory
    {
        EdidBlock identity{};
        unsigned generation = 0;
    };

    class Session;
    struct Search;
    struct ConnectorSearch;

    // The steps of an enumeration.
    void searchConnector(Search& search, const discovery::Connector& c);
    bool tryCandidate(Search& search, ConnectorSearch& cs, const discovery::Candidate& k);
    void notePanel(const discovery::Connector& c);
    bool wantedOnItsGpu(const Search& search, const discovery::Candidate& k) const;
    void scanAdapter(Search& search, const discovery::Candidate& k);
    void hintNvidia(const Search& search);
    void listBusless(Search& search);
    /// A scanned adapter the user may not open (or not yet): its sysfs folder, its device and
    /// the problem. A busless connector of the same GPU may be behind it.
    struct RefusedAdapter
    {
        std::string sysPath;
        std::string device;
        int problem = 0;
    };
    static const RefusedAdapter* refusedOnItsGpu(const Search& search,
                                                 const std::string& connector);
    bool lookAt(const discovery::Candidate& k, BusNote& n, Display& d);
    void keep(Search& search, Display d, const EdidBlock& edid, std::size_t noteIndex);

    Display* find(std::uint32_t handle);
    const Display* find(std::uint32_t handle) const;
    std::string devicePath(unsigned bus) const;
    std::string adapterName(unsigned bus) const;
    bool edidFromBus(unsigned bus, EdidBlock& edid, Display* display);
    bool driverPresent() const;
    /// Opens the bus device; on failure records why in access and problem.
    int openBus(unsigned bus, std::string& access, int& problem);
    void setProblem(Display* display, int problem, const std::string& detail);
    void noAnswer(Display& display, int error);
    void answered(const Display& display);
    void clearPassingProblem(Display& display);
    std::string lockHolder(unsigned bus) const;
    bool plainBus(unsigned bus) const;
    bool rdwr(I2cMessage* messages, std::size_t count);
    void endTransaction();
    bool beginTransaction(Display& display);
    /// Moves bytes to or from the held bus at address: I2C_RDWR, else plain read and write.
    ssize_t busWrite(unsigned address, const std::uint8_t* data, std::size_t count);
    ssize_t busRead(unsigned address, std::uint8_t* data, std::size_t count);
    ssize_t busTransfer(unsigned address, bool reading, std::uint8_t* data, std::size_t count);
    bool addressPlain(unsigned address);
    /// A Get VCP (brightness) exchange: true when the monitor on the bus answers DDC/CI.
    bool answersDdcCi(Display& display);
    /// True when the display's bus still leads to the monitor it was found with.
    bool stillThere(Display& display);
    std::uint32_t handleFor(unsigned bus, const EdidBlock* identity);

    std::unique_ptr<I2cIo> m_io;
    Roots m_roots;
    std::vector<Display> m_displays;
    std::vector<BusNote> m_notes;
    int m_generalProblem = 0;
    std::string m_generalDetail;
    bool m_nvidiaHint = false;
    std::vector<unsigned> m_forcedBuses; ///< buses where I2C_SLAVE_FORCE was needed (noted once)
    std::vector<unsigned> m_plainBuses;  ///< buses whose driver refuses I2C_RDWR (noted once)
    std::vector<unsigned> m_shortBuses;  ///< buses whose driver did less than asked (noted once)
    std::map<unsigned, BusHistory> m_history;
    /// The monitors (by EDID) that took a DDC/CI write since the back end started.
    std::vector<EdidBlock> m_answered;
    /// Scanned adapters that answered no EDID: the adapter as it was, and when.
    struct ScanMiss
    {
        std::string adapter;
        NodeInfo node;
        std::chrono::steady_clock::time_point when;
    };
    std::map<unsigned, ScanMiss> m_scanMisses;

    /// The bus held from a request's write through the reading of its reply.
    struct Held
    {
        std::uint32_t handle = 0;
        unsigned bus = 0;
        int fd = -1;
        int failedReads = 0;
        unsigned slave = 0; ///< the address set with I2C_SLAVE, 0 while I2C_RDWR serves
    };
    std::optional<Held> m_held;
};

} // namespace ddchelper
