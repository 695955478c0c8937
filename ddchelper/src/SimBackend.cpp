// Simulated displays that answer as a Varnell monitor (or another monitor) would over DDC/CI.
#include "SimBackend.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DdcFrame.h"
#include "ddchelper.h"
#include "ddchelper_varnell.h"

namespace ddchelper {

namespace {

constexpr std::uint32_t FirstHandle = 0x53494D01; // "SIM" and the position from 1
constexpr std::uint32_t MovedHandleOffset = 0x10; // the second port: 0x53494D11 and on

constexpr std::uint8_t GetVcp = 0x01;
constexpr std::uint8_t GetVcpReply = 0x02;
constexpr std::uint8_t SetVcp = 0x03;
constexpr std::uint8_t BrightnessCode = 0x10;
constexpr std::uint16_t BrightnessMaximum = 255;
constexpr std::uint16_t BrightnessAtStart = 50;
constexpr std::array<std::uint16_t, 4> DefaultAmbient = {1000, 1000, 1000, 3500};
// Four numbers and some spaces; anything longer is not an ambient reading.
constexpr ssize_t MaxAmbientFileSize = 256;

bool parseClampedInteger(const std::string& token, std::uint16_t& value)
{
    if (token.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(token.c_str(), &end, 10);
    if (end != token.c_str() + token.size())
        return false;
    // Out of range of long long still means "far too large" (or small): clamp as well.
    if (errno == ERANGE || parsed > 65535)
        value = token[0] == '-' ? 0 : 65535;
    else
        value = parsed < 0 ? 0 : static_cast<std::uint16_t>(parsed);
    return true;
}

} // namespace

std::vector<std::string> SimBackend::parseNames(const std::string& text)
{
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        if (end > start)
            names.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::vector<std::string> SimBackend::splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(';', start), text.size());
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

bool SimBackend::readAmbient(const std::string& path, std::array<std::uint16_t, 4>& values)
{
    // Read on the GUI thread at every request: only a regular file, and only its first bytes.
    // O_NONBLOCK so that a FIFO at the path cannot stall the open; a character device
    // (/dev/zero) or a huge file is refused rather than read without end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat info = {};
    char text[MaxAmbientFileSize + 1];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxAmbientFileSize) {
        do {
            got = ::read(fd, text, sizeof text);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    // A file that grew past the bound between the check and the read is refused as well.
    if (got < 0 || got > MaxAmbientFileSize)
        return false;
    std::istringstream file(std::string(text, static_cast<std::size_t>(got)));
    std::array<std::uint16_t, 4> parsed{};
    std::string token;
    std::size_t count = 0;
    while (file >> token) {
        if (count == parsed.size() || !parseClampedInteger(token, parsed[count]))
            return false;
        ++count;
    }
    if (count != parsed.size())
        return false;
    values = parsed;
    return true;
}

SimBackend::Settings SimBackend::settingsFromEnvironment(std::vector<std::string>* problems)
{
    Settings settings;
    if (const char* names = std::getenv("TINTORA_SIM_DISPLAYS"))
        settings.names = parseNames(names);
    if (const char* ambient = std::getenv("TINTORA_SIM_AMBIENT"))
        settings.ambientPaths = splitList(ambient);
    if (const char* serials = std::getenv("TINTORA_SIM_SERIALS"))
        settings.serials = splitList(serials);
    if (const char* faults = std::getenv("TINTORA_SIM_FAULTS"))
        settings.faults = SimFaults::parse(faults, problems);
    return settings;
}

SimBackend::SimBackend(Settings settings) : m_settings(std::move(settings))
{
    std::uint32_t handle = FirstHandle;
    for (const std::string& name : m_settings.names) {
        SimDisplay display;
        display.handle = handle++;
        display.position = static_cast<unsigned>(m_displays.size()) + 1;
        display.identity = simIdentity(name, static_cast<unsigned>(m_displays.size()));
        // Twins: the serial given for this display (the descriptor holds 13 characters).
        if (m_displays.size() < m_settings.serials.size() &&
            !m_settings.serials[m_displays.size()].empty()) {
            display.identity.serialText = m_settings.serials[m_displays.size()].substr(0, 13);
            // The number follows the text, so that twins given one serial have one EDID.
            std::uint32_t number = 2166136261U;
            for (const unsigned char c : display.identity.serialText)
                number = (number ^ c) * 16777619U;
            display.identity.serialNumber = number;
        }
        display.edid = buildSimEdid(display.identity);
        display.answersVendorCommands = isVarnellEdid(display.edid.data(), display.edid.size());
        m_displays.push_back(std::move(display));
    }
}

std::vector<std::uint32_t> SimBackend::enumerate()
{
    std::vector<std::uint32_t> handles;
    for (const SimDisplay& display : m_displays)
        handles.push_back(handleOf(display));
    return handles;
}

bool SimBackend::knows(std::uint32_t handle) const
{
    return display(handle) != nullptr;
}

const SimDisplay* SimBackend::display(std::uint32_t handle) const
{
    for (const SimDisplay& display : m_displays) {
        if (handleOf(display) == handle)
            return &display;
    }
    return nullptr;
}

std::uint32_t SimBackend::handleOf(const SimDisplay& display) const
{
    return m_settings.faults.moved(display.position) ? display.handle + MovedHandleOffset
                                                     : display.handle;
}

const std::string& SimBackend::ambientPathOf(const SimDisplay& display) const
{
    static const std::string none;
    const auto& paths = m_settings.ambientPaths;
    if (paths.size() == 1)
        return paths.front();
    return display.position <= paths.size() ? paths[display.position - 1] : none;
}

bool SimBackend::offline(SimDisplay& display)
{
    if (!m_settings.faults.offline(display.position))
        return false;
    display.matrixWritten = false;
    display.matrix.fill(0);
    display.pendingReply.clear();
    return true;
}

SimDisplay* SimBackend::find(std::uint32_t handle)
{
    return const_cast<SimDisplay*>(std::as_const(*this).display(handle));
}

int SimBackend::readEdid(std::uint32_t handle, EdidBlock& edid)
{
    SimDisplay* target = find(handle);
    if (target == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (offline(*target))
        return DDC_ERR_IO;
    edid = target->edid;
    return DDC_OK;
}

int SimBackend::write(std::uint32_t handle, const std::uint8_t* message, std::size_t count)
{
    SimDisplay* target = find(handle);
    if (target == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (message == nullptr || count == 0 || count > MaxPayload)
        return DDC_ERR_BAD_ARGUMENT;
    const bool failed = m_settings.faults.failWrite();
    if (offline(*target) || failed)
        return DDC_ERR_IO;
    // A new request replaces any reply the host did not fetch, as on a real monitor.
    target->pendingReply.clear();
    take(*target, message, count);
    return DDC_OK;
}

void SimBackend::take(SimDisplay& display, const std::uint8_t* m, std::size_t count)
{
    if (m[0] == SetVcp && count >= 2 && m[1] == VendorVcpCode) {
        // Colour matrix: 03 FE 08 00 05, then nine 16-bit values high byte first.
        if (display.answersVendorCommands && count == 23 && m[2] == 0x08 && m[3] == 0x00 &&
            m[4] == 0x05) {
            for (std::size_t i = 0; i < 9; ++i)
                display.matrix[i] = static_cast<std::uint16_t>((m[5 + 2 * i] << 8) | m[6 + 2 * i]);
            display.matrixWritten = true;
        }
        return;
    }
    if (m[0] == SetVcp && count == 4) {
        if (m[1] == BrightnessCode)
            display.brightness = (m[2] << 8) | m[3];
        return;
    }
    if (m[0] == GetVcp && count == 6 && m[1] == VendorVcpCode && m[2] == 0x0C && m[3] == 0x00 &&
        m[4] == 0x02 && m[5] < 4) {
        // Ambient sensor: a monitor without a working sensor stays silent.
        if (!display.answersVendorCommands)
            return;
        std::array<std::uint16_t, 4> ambient = DefaultAmbient;
        if (const std::string& path = ambientPathOf(display);
            !path.empty() && !readAmbient(path, ambient))
            return;
        const std::uint16_t value = ambient[m[5]];
        const std::uint8_t payload[] = {GetVcpReply,
                                        0x00,
                                        VendorVcpCode,
                                        0x0C,
                                        m[5],
                                        static_cast<std::uint8_t>(value & 0xFFU),
                                        static_cast<std::uint8_t>(value >> 8)};
        display.pendingReply = encodeReply(payload, sizeof payload);
        return;
    }
    if (m[0] == GetVcp && count == 2 && m[1] != VendorVcpCode) {
        // Standard Get VCP Feature: brightness is supported, every other code is reported as
        // unsupported (result code 01).
        const bool supported = m[1] == BrightnessCode;
        const std::uint16_t current = display.brightness < 0
                                          ? BrightnessAtStart
                                          : static_cast<std::uint16_t>(display.brightness);
        const std::uint8_t payload[] = {
            GetVcpReply,
            static_cast<std::uint8_t>(supported ? 0x00 : 0x01),
            m[1],
            0x00,
            static_cast<std::uint8_t>(supported ? BrightnessMaximum >> 8 : 0),
            static_cast<std::uint8_t>(supported ? BrightnessMaximum & 0xFF : 0),
            static_cast<std::uint8_t>(supported ? current >> 8 : 0),
            static_cast<std::uint8_t>(supported ? current & 0xFF : 0)};
        display.pendingReply = encodeReply(payload, sizeof payload);
    }
}

int SimBackend::read(std::uint32_t handle, std::uint8_t* buffer, std::size_t room,
                     std::size_t& delivered)
{
    delivered = 0;
    SimDisplay* target = find(handle);
    if (target == nullptr)
        return DDC_ERR_BAD_HANDLE;
    if (buffer == nullptr)
        return DDC_ERR_BAD_ARGUMENT;
    // A failed transfer leaves the reply with the monitor, so a second read may still get it.
    const bool failed = m_settings.faults.failRead();
    if (offline(*target) || failed)
        return DDC_ERR_IO;
    std::vector<std::uint8_t> reply;
    reply.swap(target->pendingReply);
    if (reply.empty())
        return DDC_ERR_BAD_REPLY; // the monitor answers with a null message
    if (reply.size() > room)
        return DDC_ERR_BUFFER_TOO_SMALL;
    std::copy(reply.begin(), reply.end(), buffer);
    delivered = reply.size();
    return DDC_OK;
}

int SimBackend::installDriver()
{
    return DDC_OK;
}

} // namespace ddchelper
