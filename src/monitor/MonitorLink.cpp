// The monitor link: display discovery and the command channel over the display-helper library.
#include "MonitorLink.h"

#include "ColourModel.h"
#include "DelayMs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

namespace tintora {

DDCHandle DisplayHandles[MaxDisplays] = {};
int DisplayCount = 0;
int SelectedDisplay = -1;
TEDID* Edid = nullptr;
unsigned char ReplyLength = 0;
bool MonitorAnswering = true;
int CommandDepth = 0;
std::vector<CorrectedDisplay> CorrectedDisplays;

namespace {

// Counts a monitor command for as long as it runs, its pauses included.
struct InCommand
{
    InCommand() { ++CommandDepth; }
    ~InCommand() { --CommandDepth; }
    InCommand(const InCommand&) = delete;
    InCommand& operator=(const InCommand&) = delete;
};

void installDriverByName()
{
    void* library = dlopen("libddchelper.so", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return;
    using InstallFn = int (*)(int, int);
    if (auto fn = reinterpret_cast<InstallFn>(dlsym(library, "InstallDriver")))
        fn(0, 1);
    dlclose(library);
}

const DdcApi realApi = {&::InitDDCHelper,     &::EnableLog,         &::SetLibraryOption,
                        &::InstallDriver,     &::EnumGetFirst,      &::EnumGetNext,
                        &::ReadEDID,          &::DDCCIWrite,        &::DDCCIRead,
                        &::DeinitDDCHelper,   &installDriverByName, &::DDCHelperProblem,
                        &::DDCHelperBusReport, &::DDCHelperDisplayConnector};

const DdcApi* api = &realApi;

MonitorProblemHandler problemHandler = nullptr;
// The kinds of problem the handler was told of since the link opened (bit n: problem n).
unsigned reportedProblems = 0;

// The handle of the selected display, or nothing when no valid display is selected.
bool selectedHandle(DDCHandle& handle)
{
    if (SelectedDisplay < 0 || SelectedDisplay >= MaxDisplays)
        return false;
    handle = DisplayHandles[SelectedDisplay];
    return true;
}

// Tells the handler about a display's problem, if there is one it was not told of.
void reportProblemOf(DDCHandle handle)
{
    if (problemHandler == nullptr || api->DDCHelperProblem == nullptr)
        return;
    char text[256] = {};
    const int problem = api->DDCHelperProblem(handle, text, sizeof text);
    if (problem <= 0 || problem >= 32 || (reportedProblems & (1U << problem)) != 0)
        return;
    reportedProblems |= 1U << problem;
    problemHandler(problem, text);
}

// The n-th corrected display's problem goes the selected display's way for the first.
void reportProblemOfCorrected(int n)
{
    DDCHandle handle = 0;
    if (n == 0)
        ReportMonitorProblem();
    else if (CorrectedHandle(n, handle))
        reportProblemOf(handle);
}

unsigned char edidByte(const TEDID& edid, int index)
{
    return (edid.Buffer && index >= 0 && index < edid.Length) ? edid.Buffer[index] : 0;
}

// Drops trailing spaces and control characters, as the identity texts are shown trimmed.
std::string trimRight(std::string text)
{
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.pop_back();
    return text;
}

constexpr int DescriptorStart = 54;
constexpr int DescriptorSize = 18;
constexpr int DescriptorArea = 256;
constexpr int DescriptorTextLength = 13;

// The text of the first display descriptor with this tag, untrimmed; false when there is none.
bool descriptorText(const TEDID& edid, unsigned char tag, std::string& text)
{
    for (int start = DescriptorStart; start + DescriptorSize <= DescriptorArea;
         start += DescriptorSize) {
        if (edidByte(edid, start) != 0 || edidByte(edid, start + 1) != 0 ||
            edidByte(edid, start + 2) != 0 || edidByte(edid, start + 3) != tag ||
            edidByte(edid, start + 4) != 0)
            continue;
        text.clear();
        // The first byte is taken even when it is the 0x0A terminator; trimming removes it.
        for (int i = 0; i < DescriptorTextLength; ++i) {
            text.push_back(static_cast<char>(edidByte(edid, start + 5 + i)));
            if (edidByte(edid, start + 6 + i) == 0x0A)
                break;
        }
        return true;
    }
    return false;
}

void putRequest(unsigned char* buffer, int channel)
{
    const unsigned char request[SensorRequestSize] = {GetVcpFeatureOpcode,
                                                      VendorVcpCode,
                                                      SensorCommand,
                                                      0x00,
                                                      0x02,
                                                      static_cast<unsigned char>(channel)};
    std::memset(buffer, 0, CommandBufferSize);
    std::memcpy(buffer, request, sizeof request);
    ReplyLength = SensorReplySize;
}

} // namespace

const DdcApi& RealDdcApi()
{
    return realApi;
}

void SetDdcApi(const DdcApi* replacement)
{
    api = replacement ? replacement : &realApi;
}

TEDID::TEDID(int length) : Length(length > 0 ? length : 0), Buffer(new unsigned char[Length]()) {}

TEDID::~TEDID()
{
    delete[] Buffer;
    Buffer = nullptr;
    Length = 0;
}

void OpenMonitorLink()
{
    reportedProblems = 0;
    CorrectedDisplays.clear();
    DisplayCount = 0;
    SelectedDisplay = -1;
    ReplyLength = 0;
    delete Edid;
    Edid = new TEDID(256);
    api->InitDDCHelper();
}

void CloseMonitorLink()
{
    CorrectedDisplays.clear();
    delete Edid;
    Edid = nullptr;
    api->DeinitDDCHelper();
}

void EnableMonitorLog(const char* path)
{
    api->EnableLog(path, 1);
}

int EnumerateDisplays()
{
    api->InstallDriverByName();
    api->SetLibraryOption(0, 3);
    if (api->EnumGetFirst(&DisplayHandles[0]) != 0) {
        api->InstallDriver(0, 1);
        if (api->EnumGetFirst(&DisplayHandles[0]) != 0)
            return 0;
    }
    int count = 1;
    // The table has room for ten: a further display is not asked for.
    while (count < MaxDisplays && api->EnumGetNext(&DisplayHandles[count]) == 0)
        ++count;
    return count;
}

std::vector<DDCHandle> DisplaysPastTable()
{
    constexpr std::size_t MaxListed = 64;
    std::vector<DDCHandle> handles;
    DDCHandle handle = 0;
    while (handles.size() < MaxListed && api->EnumGetNext(&handle) == 0)
        handles.push_back(handle);
    return handles;
}

void ReadDisplayEDID(DDCHandle handle)
{
    // The library writes 256 bytes whatever the buffer's length.
    if (Edid && Edid->Buffer && Edid->Length >= 256)
        api->ReadEDID(handle, Edid->Buffer);
}

int FindSupportedDisplay(int count)
{
    if (!Edid)
        return -1;
    if (count > MaxDisplays)
        count = MaxDisplays;
    for (int i = 0; i < count; ++i) {
        ReadDisplayEDID(DisplayHandles[i]);
        if (EdidMonitorName(*Edid).rfind("Varnell", 0) == 0)
            return i;
    }
    return -1;
}

std::string EdidManufacturer(const TEDID& edid)
{
    const unsigned b8 = edidByte(edid, 8);
    const unsigned b9 = edidByte(edid, 9);
    std::string text;
    text.push_back(static_cast<char>(0x40 + ((b8 >> 2) & 0x1F)));
    text.push_back(static_cast<char>(0x40 + (b8 & 0x03) * 8 + (b9 >> 5)));
    text.push_back(static_cast<char>(0x40 + (b9 & 0x1F)));
    return trimRight(text);
}

std::string EdidProductCode(const TEDID& edid)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned code = edidByte(edid, 10) + 256u * edidByte(edid, 11);
    std::string text(4, '0');
    for (int i = 3, v = static_cast<int>(code); i >= 0; --i, v >>= 4)
        text[i] = digits[v & 0xF];
    return text;
}

std::string EdidMonitorName(const TEDID& edid)
{
    std::string text;
    if (!descriptorText(edid, 0xFC, text))
        return std::string();
    return trimRight(text);
}

std::string EdidSerialNumber(const TEDID& edid)
{
    std::string text;
    if (descriptorText(edid, 0xFF, text))
        return trimRight(text);
    static const char digits[] = "0123456789ABCDEF";
    std::uint32_t number = 0;
    for (int i = 0; i < 4; ++i)
        number |= static_cast<std::uint32_t>(edidByte(edid, 12 + i)) << (8 * i);
    text.assign(8, '0');
    for (int i = 7; i >= 0; --i, number >>= 4)
        text[i] = digits[number & 0xF];
    return text;
}

int MonitorProblem(std::string& detail)
{
    detail.clear();
    if (api->DDCHelperProblem == nullptr)
        return 0;
    DDCHandle handle = 0;
    if (!selectedHandle(handle))
        handle = 0;
    char text[256] = {};
    const int problem = api->DDCHelperProblem(handle, text, sizeof text);
    detail = text;
    return problem;
}

void SetMonitorProblemHandler(MonitorProblemHandler handler)
{
    problemHandler = handler;
}

void ReportMonitorProblem()
{
    DDCHandle handle = 0;
    if (problemHandler == nullptr || !selectedHandle(handle))
        return;
    std::string detail;
    const int problem = MonitorProblem(detail);
    if (problem <= 0 || problem >= 32 || (reportedProblems & (1U << problem)) != 0)
        return;
    reportedProblems |= 1U << problem;
    problemHandler(problem, detail);
}

std::string DisplayBusReport()
{
    if (api->DDCHelperBusReport == nullptr)
        return {};
    const unsigned length = api->DDCHelperBusReport(nullptr, 0);
    std::string text(length + 1, '\0');
    api->DDCHelperBusReport(text.data(), length + 1);
    text.resize(length);
    return text;
}

int ProbeDisplay(DDCHandle handle)
{
    unsigned char buffer[CommandBufferSize] = {GetVcpFeatureOpcode, BrightnessVcpCode};
    if (api->DDCCIWrite(handle, buffer, 2) != 0)
        return -1;
    SleepMs(WriteToReadPause);
    // Get VCP reply: 6E 88 02 result code type max-high max-low current-high current-low, sum.
    unsigned char room = 11;
    int result = api->DDCCIRead(handle, buffer, &room);
    if (result != 0) {
        // A monitor that had nothing to say answers the request sent again.
        SleepMs(WriteToReadPause);
        const unsigned char request[2] = {GetVcpFeatureOpcode, BrightnessVcpCode};
        if (api->DDCCIWrite(handle, request, 2) != 0)
            return -1;
        SleepMs(ReadRetryPause);
        room = 11;
        result = api->DDCCIRead(handle, buffer, &room);
    }
    return result;
}

int SendMonitorCommand(const unsigned char* message, unsigned char count)
{
    return SendMonitorCommandTo(0, message, count);
}

int SendMonitorCommandTo(int n, const unsigned char* message, unsigned char count)
{
    const InCommand command;
    // A display after the first that is gone fails its commands; with no display at all the
    // command has nowhere to go and nothing to report.
    int result = n > 0 ? DDC_ERR_NO_DISPLAY : 0;
    DDCHandle handle = 0;
    if (CorrectedHandle(n, handle))
        result = api->DDCCIWrite(handle, message, count);
    if (result != 0)
        reportProblemOfCorrected(n);
    DelayMs(PostTransferPause);
    return result;
}

namespace {

// A reply check: true when the bytes in the buffer answer the request that was sent.
using ReplyCheck = bool (*)(const unsigned char* reply, int expected);

int query(int n, unsigned char* message, unsigned char count, unsigned char* replyLength,
          ReplyCheck answers, int expected)
{
    const InCommand command;
    DDCHandle handle = 0;
    if (!CorrectedHandle(n, handle)) {
        DelayMs(PostTransferPause);
        return n > 0 ? DDC_ERR_NO_DISPLAY : 0;
    }
    // The request, kept: a failed read may leave a partial reply in the message buffer.
    unsigned char request[CommandBufferSize];
    std::memcpy(request, message, std::min<std::size_t>(count, sizeof request));
    const unsigned char room = *replyLength;
    const auto send = [&] { return api->DDCCIWrite(handle, request, count); };
    if (const int written = send(); written != 0) {
        if (!CorrectedAnswering(n)) {
            DelayMs(PostTransferPause);
            return written;
        }
        SleepMs(WriteRetryPause);
        // Two refused writes: there is no request for a reply to answer.
        if (const int again = send(); again != 0) {
            ReportMonitorProblem();
            DelayMs(PostTransferPause);
            return again;
        }
    }
    // A reply that does not answer this request (a stale one, meant for another) is no better
    // than none: it counts as a failed read.
    const auto read = [&] {
        *replyLength = room;
        const int result = api->DDCCIRead(handle, message, replyLength);
        if (result == 0 && answers != nullptr && !answers(message, expected))
            return -1;
        return result;
    };
    SleepMs(WriteToReadPause);
    int result = read();
    if (result != 0) {
        // After the null message or a spoiled reply the monitor has nothing more to say: it
        // answers a request sent again, not a second read. The second reply gets longer, for
        // a monitor that was not ready in time.
        SleepMs(WriteToReadPause);
        result = send();
        if (result == 0) {
            SleepMs(ReadRetryPause);
            result = read();
        }
    }
    if (result != 0)
        reportProblemOfCorrected(n);
    DelayMs(PostTransferPause);
    return result;
}

// The sensor reply echoes the request: Get VCP reply, then FE 0C and the channel asked for.
bool answersSensorRequest(const unsigned char* reply, int channel)
{
    return reply[1] == SensorReplyLengthByte && reply[2] == GetVcpReplyOpcode &&
           reply[4] == VendorVcpCode && reply[5] == SensorCommand &&
           reply[6] == static_cast<unsigned char>(channel);
}

} // namespace

int QueryMonitorCommand(unsigned char* message, unsigned char count, unsigned char* replyLength)
{
    return query(0, message, count, replyLength, nullptr, 0);
}

int SetVCPFeature(unsigned char code, std::uint16_t value)
{
    // Each command has its own buffer: a command run by a handler inside one of our pauses
    // must not overwrite a message or a reply that its interrupted caller still needs.
    unsigned char buffer[CommandBufferSize] = {SetVcpFeatureOpcode, code,
                                               static_cast<unsigned char>(value >> 8),
                                               static_cast<unsigned char>(value & 0xFF)};
    SendMonitorCommand(buffer, SetVcpMessageSize);
    return 0;
}

int ReadAmbientSensor(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2, std::int32_t& c3)
{
    std::int32_t read[4] = {c0, c1, c2, c3};
    const int result = ReadAmbientSensorOf(0, read);
    c0 = read[0];
    c1 = read[1];
    c2 = read[2];
    c3 = read[3];
    return result;
}

int ReadAmbientSensorOf(int n, std::int32_t (&out)[4])
{
    // The retries' pauses too: the read is one command to whoever waits for it to end.
    const InCommand command;
    std::int32_t* values[4] = {&out[0], &out[1], &out[2], &out[3]};
    // With no display the queries succeed without a reply; report failure rather than
    // invent readings.
    DDCHandle handle = 0;
    const bool noDisplay = n == 0 ? SelectedDisplay < 0 : !CorrectedHandle(n, handle);
    unsigned char buffer[CommandBufferSize];
    int retries = 0;
    for (int channel = 0; channel < 4; ++channel) {
        putRequest(buffer, channel);
        int result =
            query(n, buffer, SensorRequestSize, &ReplyLength, answersSensorRequest, channel);
        // One budget for the whole read: a monitor that needs more than four retries in all is
        // not answering reliably enough to trust.
        if (result != 0 && !CorrectedAnswering(n))
            return -1;
        while (result != 0 && retries < SensorRetryBudget) {
            DelayMs(SensorRetryPause);
            ++retries;
            putRequest(buffer, channel);
            result =
                query(n, buffer, SensorRequestSize, &ReplyLength, answersSensorRequest, channel);
        }
        if (retries >= SensorRetryBudget)
            return -1;
        if (noDisplay)
            continue;
        const std::int32_t value = buffer[7] + 256 * buffer[8];
        *values[channel] = value == 0 ? 1 : value;
    }
    return noDisplay ? -1 : 0;
}

void BuildMatrixMessage(const double m[3][3], double divisor,
                        unsigned char message[MatrixMessageSize])
{
    const unsigned char header[MatrixHeaderSize] = {SetVcpFeatureOpcode, VendorVcpCode,
                                                    MatrixCommand, 0x00, 0x05};
    std::memcpy(message, header, sizeof header);
    unsigned short values[9];
    MatrixWireValues(m, divisor, values);
    for (int i = 0; i < 9; ++i) {
        message[MatrixHeaderSize + 2 * i] = static_cast<unsigned char>(values[i] >> 8);
        message[MatrixHeaderSize + 1 + 2 * i] = static_cast<unsigned char>(values[i] & 0xFF);
    }
}

int SendMatrixToMonitor(const double m[3][3], double divisor)
{
    return SendMatrixTo(0, m, divisor);
}

int SendMatrixTo(int n, const double m[3][3], double divisor)
{
    unsigned char buffer[CommandBufferSize] = {};
    BuildMatrixMessage(m, divisor, buffer);
    return SendMonitorCommandTo(n, buffer, MatrixMessageSize);
}

int WriteMatrixToMonitor(const double m[3][3], double divisor)
{
    SendMatrixToMonitor(m, divisor);
    return 0;
}

int ProbeMonitor()
{
    return ProbeMonitorOf(0);
}

int ProbeMonitorOf(int n)
{
    DDCHandle handle = 0;
    if (!CorrectedHandle(n, handle))
        return -1;
    unsigned char buffer[CommandBufferSize];
    putRequest(buffer, 3);
    unsigned char length = ReplyLength;
    return query(n, buffer, SensorRequestSize, &length, answersSensorRequest, 3);
}

bool SelectDisplayWithEdid(const unsigned char* identity, int length)
{
    if (identity == nullptr || length <= 0 || length > 256)
        return false;
    // A fresh table: the old one stays in use unless the monitor is found, so that a display
    // that took its place is never spoken to by mistake.
    DDCHandle found[MaxDisplays] = {};
    if (api->EnumGetFirst(&found[0]) != 0)
        return false;
    int count = 1;
    while (count < MaxDisplays && api->EnumGetNext(&found[count]) == 0)
        ++count;
    for (int i = 0; i < count; ++i) {
        unsigned char edid[256] = {};
        if (api->ReadEDID(found[i], edid) != 0 || std::memcmp(edid, identity, length) != 0)
            continue;
        std::copy(found, found + count, DisplayHandles);
        DisplayCount = count;
        SelectedDisplay = i;
        if (!CorrectedDisplays.empty()) {
            CorrectedDisplays.front().index = i;
            CorrectedDisplays.front().handle = found[i];
            CorrectedDisplays.front().connector = DisplayConnector(found[i]);
        }
        return true;
    }
    return false;
}

namespace {

bool isVarnellEdid(const unsigned char* edid)
{
    TEDID block(256);
    std::memcpy(block.Buffer, edid, 256);
    return EdidMonitorName(block).rfind("Varnell", 0) == 0;
}

CorrectedDisplay correctedAt(int index, DDCHandle handle, const unsigned char* edid)
{
    CorrectedDisplay display;
    display.index = index;
    display.handle = handle;
    std::memcpy(display.edid.data(), edid, display.edid.size());
    display.connector = DisplayConnector(handle);
    return display;
}

} // namespace

int FindCorrectedDisplays(int count)
{
    CorrectedDisplays.clear();
    DDCHandle selected = 0;
    if (!Edid || !selectedHandle(selected))
        return 0;
    count = std::min(count, MaxDisplays);
    CorrectedDisplays.push_back(correctedAt(SelectedDisplay, selected, Edid->Buffer));
    for (int i = SelectedDisplay + 1; i < count; ++i) {
        unsigned char edid[256] = {};
        if (api->ReadEDID(DisplayHandles[i], edid) == 0 && isVarnellEdid(edid))
            CorrectedDisplays.push_back(correctedAt(i, DisplayHandles[i], edid));
    }
    return static_cast<int>(CorrectedDisplays.size());
}

int CorrectedCount()
{
    if (SelectedDisplay < 0)
        return 0;
    return std::max<int>(1, static_cast<int>(CorrectedDisplays.size()));
}

bool CorrectedHandle(int n, DDCHandle& handle)
{
    if (n == 0)
        return selectedHandle(handle);
    if (n < 0 || n >= static_cast<int>(CorrectedDisplays.size()) || SelectedDisplay < 0)
        return false;
    handle = CorrectedDisplays[static_cast<std::size_t>(n)].handle;
    return handle != 0;
}

std::string DisplayConnector(DDCHandle handle)
{
    if (api->DDCHelperDisplayConnector == nullptr)
        return {};
    char text[128] = {};
    api->DDCHelperDisplayConnector(handle, text, sizeof text);
    return text;
}

bool& CorrectedAnswering(int n)
{
    if (n <= 0 || n >= static_cast<int>(CorrectedDisplays.size()))
        return MonitorAnswering;
    return CorrectedDisplays[static_cast<std::size_t>(n)].answering;
}

std::vector<int> RefindCorrectedDisplays()
{
    std::vector<int> changed;
    if (SelectedDisplay < 0 || CorrectedDisplays.empty())
        return changed;
    DDCHandle found[MaxDisplays] = {};
    if (api->EnumGetFirst(&found[0]) != 0)
        return changed;
    int count = 1;
    while (count < MaxDisplays && api->EnumGetNext(&found[count]) == 0)
        ++count;
    struct Seen
    {
        int index;
        DDCHandle handle;
        unsigned char edid[256];
        std::string connector;
        bool taken;
    };
    std::vector<Seen> seen;
    for (int i = 0; i < count; ++i) {
        Seen one{i, found[i], {}, {}, false};
        if (api->ReadEDID(found[i], one.edid) != 0 || !isVarnellEdid(one.edid))
            continue;
        one.connector = DisplayConnector(found[i]);
        seen.push_back(std::move(one));
    }
    // The selected display is the keeper's to follow: whatever it is now is not another one.
    DDCHandle selected = 0;
    selectedHandle(selected);
    for (Seen& one : seen)
        if (one.handle == selected &&
            std::memcmp(one.edid, CorrectedDisplays[0].edid.data(), 128) == 0)
            one.taken = true;
    const auto take = [&](CorrectedDisplay& display, bool byConnector) {
        for (Seen& one : seen) {
            if (one.taken || std::memcmp(one.edid, display.edid.data(), 256) != 0 ||
                (byConnector && one.connector != display.connector))
                continue;
            one.taken = true;
            return &one;
        }
        return static_cast<Seen*>(nullptr);
    };
    // First the exact matches (same EDID and connector), then twins by order.
    std::vector<Seen*> match(CorrectedDisplays.size(), nullptr);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n)
        match[n] = take(CorrectedDisplays[n], true);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n)
        if (match[n] == nullptr)
            match[n] = take(CorrectedDisplays[n], false);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n) {
        if (match[n] == nullptr) {
            // Not found. Its handle may now reach another monitor on the same port: that one
            // must never get this display's commands.
            CorrectedDisplay& display = CorrectedDisplays[n];
            if (std::find(found, found + count, display.handle) != found + count) {
                unsigned char edid[256] = {};
                if (api->ReadEDID(display.handle, edid) == 0 &&
                    std::memcmp(edid, display.edid.data(), 256) != 0)
                    display.handle = 0;
            }
            continue;
        }
        CorrectedDisplay& display = CorrectedDisplays[n];
        if (display.handle != match[n]->handle)
            changed.push_back(static_cast<int>(n));
        display.index = match[n]->index;
        display.handle = match[n]->handle;
        display.connector = match[n]->connector;
    }
    // A Varnell display not seen before: plugged in, or switched on, while the program runs.
    for (Seen& one : seen) {
        if (one.taken || CorrectedDisplays.size() >= static_cast<std::size_t>(MaxDisplays))
            continue;
        CorrectedDisplays.push_back(correctedAt(one.index, one.handle, one.edid));
        changed.push_back(static_cast<int>(CorrectedDisplays.size()) - 1);
    }
    return changed;
}

} // namespace tintora
