// The corrected displays: every Varnell display on the desk, the selected one first.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ddchelper.h"

namespace tintora {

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
/// Whether the n-th corrected display answers (the first: MonitorAnswering); false for a
/// number that names no corrected display.
bool& CorrectedAnswering(int n);
/// Enumerates afresh and finds every corrected display again by its EDID and, for twins whose
/// EDIDs are the same, by its connector (and else by order); a Varnell display not known
/// before is added at the end. A display not found keeps its old handle. Returns the numbers of
/// the corrected displays that are new or moved to another handle; the selected display is
/// left to SelectDisplayWithEdid.
/// With known, in that enumeration instead of a new one.
std::vector<int> RefindCorrectedDisplays(const struct Enumeration* known = nullptr);

} // namespace tintora
