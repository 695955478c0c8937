// The monitor link: display discovery and the command channel to the monitor. It gathers the
// headers of the pieces it stands on: the seam to the helper library, EDID identity, problem
// reports and the corrected displays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CorrectedDisplays.h"
#include "DdcApi.h"
#include "DdcCi.h"
#include "EdidIdentity.h"
#include "MonitorProblems.h"
#include "ddchelper.h"

namespace tintora {

// Link state, one set for the whole process. DisplayHandles and DisplayCount are the table of
// every display enumerated; the selected display is the first corrected display
// (CorrectedDisplays[0]), whose fields SelectedDisplay and MonitorAnswering are.
extern DDCHandle DisplayHandles[MaxDisplays];
extern int DisplayCount;
/// The selected display's place in DisplayHandles, -1 while none is selected; its handle is
/// DisplayHandles[SelectedDisplay].
extern int& SelectedDisplay;
/// The EDID buffer (256 bytes) while the link is open, null before and after: the selected
/// display's EDID once FindSupportedDisplay found one, else the EDID it read last.
extern TEDID* Edid;
extern unsigned char ReplyLength;

void OpenMonitorLink();
void CloseMonitorLink();
/// Asks the helper library to log every transfer to path (EnableLog(path, 1)); result ignored.
void EnableMonitorLog(const char* path);
int EnumerateDisplays();
/// One enumeration into handles, at most MaxDisplays of them: how many there are, 0 when the
/// library finds none.
int EnumerateInto(DDCHandle (&handles)[MaxDisplays]);
/// One enumeration of the displays, for the searches that follow a display change to share.
struct Enumeration
{
    DDCHandle handles[MaxDisplays] = {};
    int count = 0;
};
Enumeration EnumerateAgain();
/// Looks at one display of an enumeration: its place, its handle and its EDID (256 bytes).
using EdidVisit = std::function<bool(int index, DDCHandle handle, const unsigned char* edid)>;
/// Reads the EDID of each display of seen in turn (a display whose EDID cannot be read is
/// passed over) and hands it to take, up to the first that take accepts: its place, or -1.
int ReadEdidsOf(const Enumeration& seen, const EdidVisit& take);
/// Right after an enumeration that filled the table: the handles of the displays past its ten,
/// which the program leaves alone (at most 64, so that a library that never ends its list
/// cannot hold the caller).
std::vector<DDCHandle> DisplaysPastTable();
void ReadDisplayEDID(DDCHandle handle);
int FindSupportedDisplay(int count);
/// Brings the link up as the program starts it: opens it, has the library log to logPath,
/// enumerates the displays (DisplayHandles, DisplayCount) and selects the first Varnell display
/// (SelectedDisplay, with its EDID in Edid). The corrected displays are looked for afterwards
/// (FindCorrectedDisplays), when the caller needs them.
void StartMonitorLink(const char* logPath);

/// The handle of the selected display, or false when no valid display is selected.
bool SelectedHandle(DDCHandle& handle);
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
extern bool& MonitorAnswering;
/// Monitor commands in progress (a transfer, its retries and its pauses): above 0 while one
/// waits in a pause, where events run nested inside it.
extern int CommandDepth;
/// One sensor query (the luminance channel), for a sign of life: 0 when the monitor answered.
int ProbeMonitor();
/// Enumerates the displays again and selects the one whose EDID begins with the length bytes of
/// identity. True when found (DisplayHandles, DisplayCount and SelectedDisplay then describe the
/// new enumeration); false leaves them as they were.
/// With seen, in that enumeration instead of a new one.
bool SelectDisplayWithEdid(const unsigned char* identity, int length,
                           const struct Enumeration* seen = nullptr);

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
