// The monitor link: display discovery and the command channel over the display-helper library.
#include "MonitorLink.h"

#include "ColourModel.h"
#include "DelayMs.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace tintora {

DDCHandle DisplayHandles[MaxDisplays] = {};
int DisplayCount = 0;
constinit int& SelectedDisplay = CorrectedDisplays[0].index;
TEDID* Edid = nullptr;
unsigned char ReplyLength = 0;
constinit bool& MonitorAnswering = CorrectedDisplays[0].answering;
int CommandDepth = 0;

namespace {

// What Edid points to while the link is open: the first corrected display's EDID bytes.
TEDID& firstDisplayEdid()
{
    static TEDID edid(CorrectedDisplays[0].edid.data(),
                      static_cast<int>(CorrectedDisplays[0].edid.size()));
    return edid;
}

// Counts a monitor command for as long as it runs, its pauses included.
struct InCommand
{
    InCommand() { ++CommandDepth; }
    ~InCommand() { --CommandDepth; }
    InCommand(const InCommand&) = delete;
    InCommand& operator=(const InCommand&) = delete;
};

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

// Displays whose last wait for another program's lock ran out.
std::vector<DDCHandle> busyGaveUp;

// Each display's step in ReplyPauseSteps.
std::map<DDCHandle, std::size_t> replySteps;

std::uint32_t replyPause(DDCHandle handle)
{
    const auto found = replySteps.find(handle);
    return ReplyPauseSteps[found == replySteps.end() ? 0 : found->second];
}

// A reply that was not ready: the display's pause grows a step. True when it grew.
bool replyLate(DDCHandle handle, int result)
{
    std::size_t& step = replySteps[handle];
    // -1: a reply that answered an earlier request, as a late one does.
    if ((result != DDC_ERR_BAD_REPLY && result != -1) || step + 1 >= std::size(ReplyPauseSteps))
        return false;
    ++step;
    return true;
}

int helperProblem(DDCHandle handle)
{
    return Ddc().DDCHelperProblem != nullptr ? Ddc().DDCHelperProblem(handle, nullptr, 0) : 0;
}

// One DDC/CI write. The library never waits for a passing problem (another program's lock on
// the bus, a device node udev has not granted yet): it is waited out here, in the event loop,
// so that the interface stays alive meanwhile.
int writeWaiting(DDCHandle handle, const unsigned char* message, unsigned char count)
{
    int result = Ddc().DDCCIWrite(handle, message, count);
    // A nested command may change the list during a pause: asked once, before.
    const bool gaveUp =
        std::find(busyGaveUp.begin(), busyGaveUp.end(), handle) != busyGaveUp.end();
    std::uint32_t waited = 0;
    int problem = result != 0 ? helperProblem(handle) : 0;
    while (result != 0) {
        const bool busy = problem == DDC_PROBLEM_BUS_BUSY;
        if (busy && (gaveUp || waited >= BusyWaitMs))
            break;
        if (!busy && (problem != DDC_PROBLEM_NOT_YET || waited >= NotYetWaitMs))
            break;
        waited += DelayMs(busy ? BusyRetryPause : NotYetRetryPause);
        result = Ddc().DDCCIWrite(handle, message, count);
        problem = result != 0 ? helperProblem(handle) : 0;
    }
    const auto stale = std::find(busyGaveUp.begin(), busyGaveUp.end(), handle);
    if (result == 0 && stale != busyGaveUp.end())
        busyGaveUp.erase(stale);
    else if (result != 0 && problem == DDC_PROBLEM_BUS_BUSY && stale == busyGaveUp.end())
        busyGaveUp.push_back(handle);
    return result;
}

} // namespace

bool SelectedHandle(DDCHandle& handle)
{
    if (SelectedDisplay < 0 || SelectedDisplay >= MaxDisplays)
        return false;
    handle = DisplayHandles[SelectedDisplay];
    return true;
}

void OpenMonitorLink()
{
    ForgetReportedProblems();
    busyGaveUp.clear();
    replySteps.clear();
    CorrectedDisplays.clear();
    DisplayCount = 0;
    SelectedDisplay = -1;
    ReplyLength = 0;
    CorrectedDisplays[0].edid.fill(0);
    Edid = &firstDisplayEdid();
    Ddc().InitDDCHelper();
}

void StartMonitorLink(const char* logPath)
{
    OpenMonitorLink();
    EnableMonitorLog(logPath);
    DisplayCount = EnumerateDisplays();
    SelectedDisplay = FindSupportedDisplay(DisplayCount);
}

void CloseMonitorLink()
{
    CorrectedDisplays.clear();
    Edid = nullptr;
    Ddc().DeinitDDCHelper();
}

void EnableMonitorLog(const char* path)
{
    Ddc().EnableLog(path, 1);
}

int EnumerateDisplays()
{
    Ddc().InstallDriverByName();
    Ddc().SetLibraryOption(0, 3);
    if (const int count = EnumerateInto(DisplayHandles); count > 0)
        return count;
    Ddc().InstallDriver(0, 1);
    return EnumerateInto(DisplayHandles);
}

int EnumerateInto(DDCHandle (&handles)[MaxDisplays])
{
    if (Ddc().EnumGetFirst(&handles[0]) != 0)
        return 0;
    int count = 1;
    // The table has room for ten: a further display is not asked for.
    while (count < MaxDisplays && Ddc().EnumGetNext(&handles[count]) == 0)
        ++count;
    return count;
}

std::vector<DDCHandle> DisplaysPastTable()
{
    constexpr std::size_t MaxListed = 64;
    std::vector<DDCHandle> handles;
    DDCHandle handle = 0;
    while (handles.size() < MaxListed && Ddc().EnumGetNext(&handle) == 0)
        handles.push_back(handle);
    return handles;
}

void ReadDisplayEDID(DDCHandle handle)
{
    // The library writes 256 bytes whatever the buffer's length.
    if (Edid && Edid->Buffer && Edid->Length >= 256)
        Ddc().ReadEDID(handle, Edid->Buffer);
}

int FindSupportedDisplay(int count)
{
    if (!Edid)
        return -1;
    if (count > MaxDisplays)
        count = MaxDisplays;
    for (int i = 0; i < count; ++i) {
        ReadDisplayEDID(DisplayHandles[i]);
        if (IsVarnellMonitor(*Edid))
            return i;
    }
    return -1;
}

int ProbeDisplay(DDCHandle handle)
{
    unsigned char buffer[CommandBufferSize] = {GetVcpFeatureOpcode, BrightnessVcpCode};
    if (writeWaiting(handle, buffer, 2) != 0)
        return -1;
    SleepMs(replyPause(handle));
    // Get VCP reply: 6E 88 02 result code type max-high max-low current-high current-low, sum.
    unsigned char room = 11;
    int result = Ddc().DDCCIRead(handle, buffer, &room);
    // A monitor that had nothing to say answers the request sent again; one that was not ready
    // in time is asked again with a longer pause, up to the longest.
    for (int again = 0; result != 0 && (again == 0 || replyLate(handle, result)); ++again) {
        if (again == 0)
            replyLate(handle, result);
        SleepMs(WriteToReadPause);
        const unsigned char request[2] = {GetVcpFeatureOpcode, BrightnessVcpCode};
        if (Ddc().DDCCIWrite(handle, request, 2) != 0)
            return -1;
        SleepMs(std::max(ReadRetryPause, replyPause(handle)));
        room = 11;
        result = Ddc().DDCCIRead(handle, buffer, &room);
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
    // A display after the first that is gone (or a number that names none) fails its commands;
    // with no display at all the command has nowhere to go and nothing to report.
    int result = n != 0 ? DDC_ERR_NO_DISPLAY : 0;
    DDCHandle handle = 0;
    if (CorrectedHandle(n, handle))
        result = writeWaiting(handle, message, count);
    if (result != 0)
        ReportProblemOfCorrected(n);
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
        return n != 0 ? DDC_ERR_NO_DISPLAY : 0;
    }
    // The request, kept: a failed read may leave a partial reply in the message buffer.
    unsigned char request[CommandBufferSize];
    std::memcpy(request, message, std::min<std::size_t>(count, sizeof request));
    const unsigned char room = *replyLength;
    const auto send = [&] { return writeWaiting(handle, request, count); };
    if (const int written = send(); written != 0) {
        // A lock another program holds was waited for already, in the event loop.
        if (!CorrectedAnswering(n) || helperProblem(handle) == DDC_PROBLEM_BUS_BUSY) {
            DelayMs(PostTransferPause);
            return written;
        }
        SleepMs(WriteRetryPause);
        // Two refused writes: there is no request for a reply to answer.
        if (const int again = send(); again != 0) {
            ReportProblemOfCorrected(n);
            DelayMs(PostTransferPause);
            return again;
        }
    }
    // A reply that does not answer this request (a stale one, meant for another) is no better
    // than none: it counts as a failed read.
    const auto read = [&] {
        *replyLength = room;
        const int result = Ddc().DDCCIRead(handle, message, replyLength);
        if (result == 0 && answers != nullptr && !answers(message, expected))
            return -1;
        return result;
    };
    SleepMs(replyPause(handle));
    int result = read();
    if (result != 0) {
        // After the null message or a spoiled reply the monitor has nothing more to say: it
        // answers a request sent again, not a second read. The second reply gets longer, for
        // a monitor that was not ready in time, and so does this display's pause from now on.
        replyLate(handle, result);
        SleepMs(WriteToReadPause);
        result = send();
        if (result == 0) {
            SleepMs(std::max(ReadRetryPause, replyPause(handle)));
            result = read();
            replyLate(handle, result);
        }
    }
    if (result != 0)
        ReportProblemOfCorrected(n);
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

Enumeration EnumerateAgain()
{
    Enumeration seen;
    seen.count = EnumerateInto(seen.handles);
    return seen;
}

int ReadEdidsOf(const Enumeration& seen, const EdidVisit& take)
{
    for (int i = 0; i < seen.count && i < MaxDisplays; ++i) {
        unsigned char edid[256] = {};
        if (Ddc().ReadEDID(seen.handles[i], edid) == 0 && take(i, seen.handles[i], edid))
            return i;
    }
    return -1;
}

bool SelectDisplayWithEdid(const unsigned char* identity, int length, const Enumeration* seen)
{
    if (identity == nullptr || length <= 0 || length > 256)
        return false;
    // A fresh table: the old one stays in use unless the monitor is found, so that a display
    // that took its place is never spoken to by mistake.
    const Enumeration table = seen ? *seen : EnumerateAgain();
    const auto same = [&](int, DDCHandle, const unsigned char* edid) {
        return std::memcmp(edid, identity, static_cast<std::size_t>(length)) == 0;
    };
    const int i = ReadEdidsOf(table, same);
    if (i < 0)
        return false;
    std::copy(table.handles, table.handles + table.count, DisplayHandles);
    DisplayCount = table.count;
    SelectedDisplay = i;
    if (CorrectedDisplays.count() > 0)
        CorrectedDisplays[0].connector = DisplayConnector(table.handles[i]);
    return true;
}

} // namespace tintora
