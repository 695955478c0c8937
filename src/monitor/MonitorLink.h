// The monitor link: display discovery, EDID identity and the command channel to the monitor.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DdcCi.h"
#include "ddchelper.h"

namespace tintora {

/// The display-helper calls the link makes, replaceable by a fake in tests.
struct DdcApi
{
    int (*InitDDCHelper)();
    int (*EnableLog)(const char* path, int flag);
    int (*SetLibraryOption)(int option, int value);
    int (*InstallDriver)(int reserved, int flag);
    int (*EnumGetFirst)(DDCHandle* slot);
    int (*EnumGetNext)(DDCHandle* slot);
    int (*ReadEDID)(DDCHandle handle, unsigned char* buffer);
    int (*DDCCIWrite)(DDCHandle handle, const unsigned char* message, unsigned char count);
    int (*DDCCIRead)(DDCHandle handle, unsigned char* buffer, unsigned char* length);
    int (*DeinitDDCHelper)();
    /// Loads the helper library by name and calls its InstallDriver(0, 1); silent on failure.
    void (*InstallDriverByName)();
    /// Why a display's bus cannot be used (DDC_PROBLEM_*); may be null in a stand-in.
    int (*DDCHelperProblem)(DDCHandle handle, char* detail, unsigned room);
    /// The library's diagnosis of every display bus it looked at; may be null in a stand-in.
    unsigned (*DDCHelperBusReport)(char* text, unsigned room);
    /// The connector a display hangs on; may be null in a stand-in.
    unsigned (*DDCHelperDisplayConnector)(DDCHandle handle, char* text, unsigned room);
};

/// The real library (linked at build time, InstallDriver also reached with dlopen/dlsym).
const DdcApi& RealDdcApi();
/// Replaces the library the link talks to; nullptr restores the real one.
void SetDdcApi(const DdcApi* api);

/// A display's EDID: a zero-filled buffer of fixed length.
class TEDID
{
public:
    explicit TEDID(int length);
    ~TEDID();
    TEDID(const TEDID&) = delete;
    TEDID& operator=(const TEDID&) = delete;

    int Length;
    unsigned char* Buffer;
};

inline constexpr int MaxDisplays = 10;

// Link state, one set for the whole process.
extern DDCHandle DisplayHandles[MaxDisplays];
extern int DisplayCount;
extern int SelectedDisplay;
extern TEDID* Edid;
extern unsigned char ReplyLength;

void OpenMonitorLink();
void CloseMonitorLink();
/// Asks the helper library to log every transfer to path (EnableLog(path, 1)); result ignored.
void EnableMonitorLog(const char* path);
int EnumerateDisplays();
/// Right after an enumeration that filled the table: the handles of the displays past its ten,
/// which the program leaves alone (at most 64, so that a library that never ends its list
/// cannot hold the caller).
std::vector<DDCHandle> DisplaysPastTable();
void ReadDisplayEDID(DDCHandle handle);
int FindSupportedDisplay(int count);

std::string EdidManufacturer(const TEDID& edid);
std::string EdidProductCode(const TEDID& edid);
std::string EdidMonitorName(const TEDID& edid);
std::string EdidSerialNumber(const TEDID& edid);

/// Why the selected display's bus cannot be used, or, with no display selected, why the
/// enumeration found none it could use: a DDC_PROBLEM_* value (0 when all is well), with the
/// device or connector concerned in detail.
int MonitorProblem(std::string& detail);
/// Called once per kind of problem and run when the monitor link meets it (after the
/// enumeration, or when a transfer fails); nullptr stops the calls.
using MonitorProblemHandler = void (*)(int problem, const std::string& detail);
void SetMonitorProblemHandler(MonitorProblemHandler handler);
/// Tells the handler about the selected display's problem, if there is one it was not told of.
void ReportMonitorProblem();
/// The library's diagnosis of the display buses, one line each (empty when it gives none).
std::string DisplayBusReport();
/// Asks a display for its brightness (Get VCP Feature 0x10) to see whether DDC/CI answers;
/// 0 when a reply came.
int ProbeDisplay(DDCHandle handle);

int SendMonitorCommand(const unsigned char* message, unsigned char count);
/// The reply overwrites message, which must have room for *replyLength bytes.
int QueryMonitorCommand(unsigned char* message, unsigned char count, unsigned char* replyLength);
int SetVCPFeature(unsigned char code, std::uint16_t value);
int ReadAmbientSensor(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2, std::int32_t& c3);
int WriteMatrixToMonitor(const double m[3][3], double divisor);

/// The result of sending the matrix write message for m: 0 when the monitor acknowledged it.
int SendMatrixToMonitor(const double m[3][3], double divisor);

/// False while the monitor does not answer: a query whose write goes unacknowledged then gives
/// up at once, and a sensor read takes no retries, so that the polls looking for the monitor's
/// return do not hold the interface in the query's plain sleeps. True at start.
extern bool MonitorAnswering;
/// Monitor commands in progress (a transfer, its retries and its pauses): above 0 while one
/// waits in a pause, where events run nested inside it.
extern int CommandDepth;
/// One sensor query (the luminance channel), for a sign of life: 0 when the monitor answered.
int ProbeMonitor();
/// Enumerates the displays again and selects the one whose EDID begins with the length bytes of
/// identity. True when found (DisplayHandles, DisplayCount and SelectedDisplay then describe the
/// new enumeration); false leaves them as they were.
bool SelectDisplayWithEdid(const unsigned char* identity, int length);
/// A corrected display: one whose EDID monitor name begins with "Varnell". The first is the
/// selected display; the others follow in enumeration order.
struct CorrectedDisplay
{
    int index = -1;        ///< its place in DisplayHandles when last enumerated
    DDCHandle handle = 0;  ///< for the first, DisplayHandles[SelectedDisplay] is the one in use
    std::array<unsigned char, 256> edid{};
    std::string connector; ///< empty where the library knows none (the simulator)
    bool answering = true; ///< as MonitorAnswering, for the displays after the first
};

/// Every corrected display found; empty until FindCorrectedDisplays.
extern std::vector<CorrectedDisplay> CorrectedDisplays;

/// Lists every Varnell display of the table in CorrectedDisplays, the selected one first (it
/// must have been found already); the EDIDs after the selected display are read into buffers of
/// their own, so Edid keeps the selected display's. Returns how many there are.
int FindCorrectedDisplays(int count);
/// How many displays are corrected: at least the selected display when there is one.
int CorrectedCount();
/// The handle of the n-th corrected display (0: the selected one); false when there is none.
bool CorrectedHandle(int n, DDCHandle& handle);
/// The connector the library names for a display, empty when it names none.
std::string DisplayConnector(DDCHandle handle);
/// Whether the n-th corrected display answers (the first: MonitorAnswering).
bool& CorrectedAnswering(int n);
/// Enumerates afresh and finds every corrected display again by its EDID and, for twins whose
/// EDIDs are the same, by its connector (and else by order); a Varnell display not known
/// before is added at the end. A display not found keeps its old handle. Returns the numbers of
/// the corrected displays that are new or moved to another handle; the selected display is
/// left to SelectDisplayWithEdid.
std::vector<int> RefindCorrectedDisplays();

/// The commands above, for the n-th corrected display (0 is the selected one and goes exactly
/// the selected display's way).
int SendMonitorCommandTo(int n, const unsigned char* message, unsigned char count);
int ReadAmbientSensorOf(int n, std::int32_t (&values)[4]);
int SendMatrixTo(int n, const double m[3][3], double divisor);
int ProbeMonitorOf(int n);

/// The matrix write message for m (header and nine values, column by column), as
/// WriteMatrixToMonitor sends it; for callers that need the write's result.
void BuildMatrixMessage(const double m[3][3], double divisor,
                        unsigned char message[MatrixMessageSize]);

} // namespace tintora
