// A display-helper stand-in for tests: simulated displays, a recorded call log and failures on
// demand, installed below the monitor link with tintora::SetDdcApi.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DelayMs.h"
#include "MonitorLink.h"
#include "ddchelper.h"

namespace tintora::test {

/// Usage: `FakeDdc fake; fake.setDisplays({"Other", "Varnell TLX27"}); fake.install();`
/// Only one FakeDdc may be installed at a time; the destructor restores the real library.
class FakeDdc
{
public:
    using Clock = std::chrono::steady_clock;
    using Edid = std::array<unsigned char, 256>;

    enum class Kind
    {
        Init,
        EnableLog,
        SetLibraryOption,
        InstallDriver,
        InstallDriverByName,
        EnumGetFirst,
        EnumGetNext,
        ReadEDID,
        Write,
        Read,
        Deinit
    };

    /// One library call as the link made it.
    struct Call
    {
        Kind kind;
        DDCHandle handle = 0;
        std::vector<unsigned char> bytes; // Write: message sent; Read: bytes delivered
        int arg1 = 0;                     // SetLibraryOption: option, InstallDriver: reserved,
        int arg2 = 0;                     // ... value / flag; Read: room on entry
        std::string text;                 // EnableLog: path
        int result = 0;
        Clock::time_point time;
    };

    struct Display
    {
        DDCHandle handle = 0;
        Edid edid{};
        bool answersVendorCommands = false; // the Varnell monitor's sensor request and matrix write
        bool edidReadable = true;           // false: ReadEDID fails and leaves the buffer untouched
        // What the display was last sent.
        std::vector<unsigned short> matrix; // nine values in wire order, empty until written
        int brightness = -1;
        std::vector<unsigned char> pending; // the reply waiting to be read
        std::string connector;              // what DDCHelperDisplayConnector names, e.g. "DP-1"
        // A slow monitor: a read sooner than this after the request gets the null message.
        double replyDelayMs = 0;
        Clock::time_point askedAt{};
    };

    /// Handles the fake hands out: FirstHandle, FirstHandle + 1, ... in enumeration order.
    static constexpr DDCHandle FirstHandle = 0x100;
    /// The Varnell monitor answers the sensor request with this many bytes in all.
    static constexpr unsigned char SensorReplySize = 10;

    FakeDdc()
    {
        m_api = DdcApi{&fInit,      &fEnableLog, &fSetLibraryOption, &fInstallDriver,
                       &fEnumFirst, &fEnumNext,  &fReadEdid,         &fWrite,
                       &fRead,      &fDeinit,    &fInstallByName,    &fProblem,
                       &fBusReport, &fConnector};
    }
    ~FakeDdc() { uninstall(); }
    FakeDdc(const FakeDdc&) = delete;
    FakeDdc& operator=(const FakeDdc&) = delete;

    const DdcApi& api() const { return m_api; }
    /// Makes the monitor link talk to this fake.
    void install()
    {
        current() = this;
        SetDdcApi(&m_api);
    }
    void uninstall()
    {
        if (current() == this) {
            SetDdcApi(nullptr);
            current() = nullptr;
        }
    }

    // ---- displays -------------------------------------------------------------------------

    /// A well-formed 256-byte EDID (base block with valid checksum, no extension) with the given
    /// monitor name (at most 13 characters are stored) and, when serialText is not empty, a
    /// serial-number descriptor. Manufacturer "VRN", product code 0x2701.
    static Edid makeEdid(const std::string& name, const std::string& serialText = "SN0001",
                         std::uint32_t serialNumber = 0x01020304,
                         std::uint16_t productCode = 0x2701)
    {
        Edid e{};
        const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(std::begin(header), std::end(header), e.begin());
        // "VRN": letters are 5-bit values with 'A' = 1.
        const unsigned v = 'V' - 0x40, r = 'R' - 0x40, n = 'N' - 0x40;
        e[8] = static_cast<unsigned char>((v << 2) | (r >> 3));
        e[9] = static_cast<unsigned char>(((r & 7) << 5) | n);
        e[10] = static_cast<unsigned char>(productCode & 0xFF);
        e[11] = static_cast<unsigned char>(productCode >> 8);
        for (int i = 0; i < 4; ++i)
            e[12 + i] = static_cast<unsigned char>(serialNumber >> (8 * i));
        e[16] = 12; // week
        e[17] = 34; // year - 1990
        e[18] = 1;  // EDID 1.4
        e[19] = 4;
        e[20] = 0xA5; // digital, 8 bits a colour, DisplayPort
        e[21] = 60;   // cm
        e[22] = 34;
        e[23] = 120; // gamma 2.2
        // A detailed timing descriptor first (pixel clock not zero), as real monitors have.
        const unsigned char timing[18] = {0x56, 0x5E, 0x00, 0xA0, 0xA0, 0xA0, 0x29, 0x50, 0x30,
                                          0x20, 0x35, 0x00, 0x55, 0x50, 0x21, 0x00, 0x00, 0x1A};
        std::copy(std::begin(timing), std::end(timing), e.begin() + 54);
        writeTextDescriptor(e, 72, 0xFC, name);
        if (!serialText.empty())
            writeTextDescriptor(e, 90, 0xFF, serialText);
        else
            writeTextDescriptor(e, 90, 0xFE, "");
        // Range limits descriptor.
        const unsigned char range[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x30, 0x4B, 0x1E, 0x8C,
                                         0x3C, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
        std::copy(std::begin(range), std::end(range), e.begin() + 108);
        fixChecksum(e);
        return e;
    }

    /// Writes a text display descriptor (tag 0xFC name, 0xFF serial, 0xFE text) at offset.
    static void writeTextDescriptor(Edid& e, int offset, unsigned char tag, const std::string& text)
    {
        e[offset] = e[offset + 1] = e[offset + 2] = 0;
        e[offset + 3] = tag;
        e[offset + 4] = 0;
        const std::size_t len = std::min<std::size_t>(text.size(), 13);
        for (std::size_t i = 0; i < 13; ++i) {
            unsigned char c = 0x20;
            if (i < len)
                c = static_cast<unsigned char>(text[i]);
            else if (i == len)
                c = 0x0A;
            e[offset + 5 + i] = c;
        }
    }

    /// Sets byte 127 so that the base block sums to 0 modulo 256.
    static void fixChecksum(Edid& e)
    {
        unsigned sum = 0;
        for (int i = 0; i < 127; ++i)
            sum += e[i];
        e[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
    }

    /// Replaces the displays by one a name; names beginning with "Varnell" answer vendor commands.
    void setDisplays(const std::vector<std::string>& names)
    {
        m_displays.clear();
        for (const auto& name : names)
            addDisplay(makeEdid(name), name.rfind("Varnell", 0) == 0);
    }
    /// Adds a display with the given EDID; returns its handle.
    DDCHandle addDisplay(const Edid& edid, bool answersVendorCommands)
    {
        const DDCHandle h = FirstHandle + static_cast<DDCHandle>(m_displays.size());
        Display d;
        d.handle = h;
        d.edid = edid;
        d.answersVendorCommands = answersVendorCommands;
        m_displays.push_back(std::move(d));
        return h;
    }
    std::vector<Display>& displays() { return m_displays; }
    Display* display(DDCHandle h)
    {
        for (auto& d : m_displays)
            if (d.handle == h)
                return &d;
        return nullptr;
    }

    /// The next n EnumGetFirst calls report that no display was found.
    void failEnumFirst(int n) { m_failEnumFirst = n; }

    // ---- the monitor's behaviour ----------------------------------------------------------

    /// Sensor counts the Varnell monitor reports (channels 0 R, 1 G, 2 B, 3 luminance).
    void setSensor(std::uint16_t r, std::uint16_t g, std::uint16_t b, std::uint16_t l)
    {
        m_sensor = {r, g, b, l};
    }
    /// Overrides setSensor: called at every answered sensor request, e.g. to answer differently
    /// on each call.
    void setSensorFunction(std::function<std::uint16_t(DDCHandle, int channel)> f)
    {
        m_sensorFunction = std::move(f);
    }

    /// The next n DDCCIWrite calls fail (DDC_ERR_IO) and deliver nothing to the monitor.
    void failNextWrites(int n) { m_failWrites = n; }
    /// The next n DDCCIRead calls fail (DDC_ERR_IO); a pending request stays pending.
    void failNextReads(int n) { m_failReads = n; }
    int pendingWriteFailures() const { return m_failWrites; }
    int pendingReadFailures() const { return m_failReads; }

    /// What the library says about a display's bus (handle 0: the enumeration as a whole).
    void setProblem(DDCHandle handle, int problem, const std::string& detail)
    {
        m_problems[handle] = {problem, detail};
    }
    void clearProblems() { m_problems.clear(); }
    /// The library's diagnosis of the display buses.
    std::string busReport;

    /// Runs after every recorded call (the call already complete), e.g. to change the monitor's
    /// answers or to start something at a chosen moment.
    std::function<void(const Call&)> onCall;

    // ---- the record -----------------------------------------------------------------------

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<Call> callsOf(Kind kind) const
    {
        std::vector<Call> out;
        for (const auto& c : m_calls)
            if (c.kind == kind)
                out.push_back(c);
        return out;
    }
    /// Calls that carry DDC/CI traffic (Write and Read), in order.
    std::vector<Call> transfers() const
    {
        std::vector<Call> out;
        for (const auto& c : m_calls)
            if (c.kind == Kind::Write || c.kind == Kind::Read)
                out.push_back(c);
        return out;
    }
    void clearCalls() { m_calls.clear(); }

    static const char* kindName(Kind k)
    {
        switch (k) {
        case Kind::Init:
            return "Init";
        case Kind::EnableLog:
            return "EnableLog";
        case Kind::SetLibraryOption:
            return "SetLibraryOption";
        case Kind::InstallDriver:
            return "InstallDriver";
        case Kind::InstallDriverByName:
            return "InstallDriverByName";
        case Kind::EnumGetFirst:
            return "EnumGetFirst";
        case Kind::EnumGetNext:
            return "EnumGetNext";
        case Kind::ReadEDID:
            return "ReadEDID";
        case Kind::Write:
            return "Write";
        case Kind::Read:
            return "Read";
        case Kind::Deinit:
            return "Deinit";
        }
        return "?";
    }

    /// Milliseconds between two time points, as a double.
    static double msBetween(Clock::time_point a, Clock::time_point b)
    {
        return std::chrono::duration<double, std::milli>(b - a).count();
    }

private:
    static FakeDdc*& current()
    {
        static FakeDdc* instance = nullptr;
        return instance;
    }
    static FakeDdc& self() { return *current(); }

    Call& record(Kind kind, DDCHandle handle = 0)
    {
        Call c;
        c.kind = kind;
        c.handle = handle;
        c.time = WaitClockNow(); // the time a test's own clock shows, where it has one
        m_calls.push_back(std::move(c));
        return m_calls.back();
    }
    int finish(int result)
    {
        m_calls.back().result = result;
        if (onCall) {
            const Call c = m_calls.back(); // onCall may make calls of its own
            onCall(c);
        }
        return result;
    }

    static int fInit()
    {
        self().record(Kind::Init);
        return self().finish(DDC_OK);
    }
    static int fDeinit()
    {
        self().record(Kind::Deinit);
        return self().finish(DDC_OK);
    }
    static int fEnableLog(const char* path, int flag)
    {
        Call& c = self().record(Kind::EnableLog);
        c.text = path ? path : "";
        c.arg1 = flag;
        return self().finish(DDC_OK);
    }
    static int fSetLibraryOption(int option, int value)
    {
        Call& c = self().record(Kind::SetLibraryOption);
        c.arg1 = option;
        c.arg2 = value;
        return self().finish(DDC_OK);
    }
    static int fInstallDriver(int reserved, int flag)
    {
        Call& c = self().record(Kind::InstallDriver);
        c.arg1 = reserved;
        c.arg2 = flag;
        return self().finish(DDC_OK);
    }
    static void fInstallByName()
    {
        self().record(Kind::InstallDriverByName);
        self().finish(DDC_OK);
    }
    static int fEnumFirst(DDCHandle* slot)
    {
        FakeDdc& f = self();
        f.record(Kind::EnumGetFirst);
        f.m_cursor = 0;
        if (f.m_failEnumFirst > 0) {
            --f.m_failEnumFirst;
            return f.finish(DDC_ERR_NO_DISPLAY);
        }
        if (f.m_displays.empty())
            return f.finish(DDC_ERR_NO_DISPLAY);
        *slot = f.m_displays[0].handle;
        f.m_calls.back().handle = *slot;
        f.m_cursor = 1;
        return f.finish(DDC_OK);
    }
    static int fEnumNext(DDCHandle* slot)
    {
        FakeDdc& f = self();
        f.record(Kind::EnumGetNext);
        if (f.m_cursor == 0 || f.m_cursor >= f.m_displays.size())
            return f.finish(DDC_ERR_END_OF_LIST);
        *slot = f.m_displays[f.m_cursor++].handle;
        f.m_calls.back().handle = *slot;
        return f.finish(DDC_OK);
    }
    static int fReadEdid(DDCHandle handle, unsigned char* buffer)
    {
        FakeDdc& f = self();
        f.record(Kind::ReadEDID, handle);
        Display* d = f.display(handle);
        if (!d)
            return f.finish(DDC_ERR_BAD_HANDLE);
        if (!d->edidReadable)
            return f.finish(DDC_ERR_IO);
        std::copy(d->edid.begin(), d->edid.end(), buffer);
        return f.finish(DDC_OK);
    }
    static int fWrite(DDCHandle handle, const unsigned char* message, unsigned char count)
    {
        FakeDdc& f = self();
        Call& c = f.record(Kind::Write, handle);
        c.bytes.assign(message, message + count);
        Display* d = f.display(handle);
        if (!d)
            return f.finish(DDC_ERR_BAD_HANDLE);
        if (f.m_failWrites > 0) {
            --f.m_failWrites;
            d->pending.clear();
            return f.finish(DDC_ERR_IO);
        }
        d->pending.clear();
        d->askedAt = WaitClockNow();
        const std::vector<unsigned char>& m = c.bytes;
        if (m.size() == 4 && m[0] == 0x03) {
            if (m[1] == 0x10)
                d->brightness = (m[2] << 8) | m[3];
        } else if (d->answersVendorCommands && m.size() == 23 && m[0] == 0x03 && m[1] == 0xFE &&
                   m[2] == 0x08 && m[3] == 0x00 && m[4] == 0x05) {
            d->matrix.clear();
            for (int i = 0; i < 9; ++i)
                d->matrix.push_back(
                    static_cast<unsigned short>((m[5 + 2 * i] << 8) | m[6 + 2 * i]));
        } else if (d->answersVendorCommands && m.size() == 6 && m[0] == 0x01 && m[1] == 0xFE &&
                   m[2] == 0x0C && m[3] == 0x00 && m[4] == 0x02 && m[5] < 4) {
            const int ch = m[5];
            const std::uint16_t value =
                f.m_sensorFunction ? f.m_sensorFunction(handle, ch) : f.m_sensor[ch];
            const unsigned char payload[7] = {0x02,
                                              0x00,
                                              0xFE,
                                              0x0C,
                                              static_cast<unsigned char>(ch),
                                              static_cast<unsigned char>(value & 0xFF),
                                              static_cast<unsigned char>(value >> 8)};
            d->pending = {0x6E, static_cast<unsigned char>(0x80 | 7)};
            d->pending.insert(d->pending.end(), std::begin(payload), std::end(payload));
            unsigned char sum = 0x50;
            for (unsigned char b : d->pending)
                sum ^= b;
            d->pending.push_back(sum);
        }
        return f.finish(DDC_OK);
    }
    static int fRead(DDCHandle handle, unsigned char* buffer, unsigned char* length)
    {
        FakeDdc& f = self();
        Call& c = f.record(Kind::Read, handle);
        c.arg2 = length ? *length : -1;
        Display* d = f.display(handle);
        if (!d || !length)
            return f.finish(d ? DDC_ERR_BAD_ARGUMENT : DDC_ERR_BAD_HANDLE);
        // As in the library: every failure below leaves *length (the caller's room) as it was,
        // so that the link's second read of a query has the room the first one had.
        if (f.m_failReads > 0) {
            --f.m_failReads;
            return f.finish(DDC_ERR_IO);
        }
        if (d->pending.empty() || msBetween(d->askedAt, WaitClockNow()) < d->replyDelayMs)
            return f.finish(DDC_ERR_BAD_REPLY);
        if (*length < d->pending.size())
            return f.finish(DDC_ERR_BUFFER_TOO_SMALL);
        std::copy(d->pending.begin(), d->pending.end(), buffer);
        *length = static_cast<unsigned char>(d->pending.size());
        c.bytes = d->pending;
        d->pending.clear();
        return f.finish(DDC_OK);
    }

    static int fProblem(DDCHandle handle, char* detail, unsigned room)
    {
        FakeDdc& f = self();
        const auto it = f.m_problems.find(handle);
        const std::string text = it == f.m_problems.end() ? std::string() : it->second.second;
        if (detail != nullptr && room > 0) {
            const std::size_t n = std::min<std::size_t>(text.size(), room - 1);
            std::copy(text.begin(), text.begin() + static_cast<long>(n), detail);
            detail[n] = '\0';
        }
        return it == f.m_problems.end() ? 0 : it->second.first;
    }
    static unsigned fBusReport(char* text, unsigned room)
    {
        const std::string& report = self().busReport;
        if (text != nullptr && room > 0) {
            const std::size_t n = std::min<std::size_t>(report.size(), room - 1);
            std::copy(report.begin(), report.begin() + static_cast<long>(n), text);
            text[n] = '\0';
        }
        return static_cast<unsigned>(report.size());
    }

    static unsigned fConnector(DDCHandle handle, char* text, unsigned room)
    {
        std::string name;
        for (const Display& d : self().m_displays)
            if (d.handle == handle)
                name = d.connector;
        if (text != nullptr && room > 0) {
            const std::size_t n = std::min<std::size_t>(name.size(), room - 1);
            std::copy(name.begin(), name.begin() + static_cast<long>(n), text);
            text[n] = '\0';
        }
        return static_cast<unsigned>(name.size());
    }

    DdcApi m_api{};
    std::map<DDCHandle, std::pair<int, std::string>> m_problems;
    std::vector<Display> m_displays;
    std::vector<Call> m_calls;
    std::size_t m_cursor = 0;
    int m_failEnumFirst = 0;
    int m_failWrites = 0;
    int m_failReads = 0;
    std::array<std::uint16_t, 4> m_sensor{1000, 1000, 1000, 3500};
    std::function<std::uint16_t(DDCHandle, int)> m_sensorFunction;
};

} // namespace tintora::test
