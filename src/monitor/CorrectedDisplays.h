// The corrected displays: every Varnell display on the desk, the selected one first.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "ddchelper.h"

namespace tintora {

/// Tintora keeps ten displays (the enumeration table and the corrected displays alike).
inline constexpr int MaxDisplays = 10;

/// A corrected display: one whose EDID monitor name begins with "Varnell". The first is the
/// selected display; the others follow in enumeration order.
struct CorrectedDisplay
{
    int index = -1;       ///< its place in DisplayHandles when last enumerated
    DDCHandle handle = 0; ///< the displays after the first (the first's is in DisplayHandles)
    std::array<unsigned char, 256> edid{};
    std::string connector; ///< empty where the library knows none (the simulator)
    bool answering = true; ///< whether it answers DDC/CI
};

/// The corrected displays: a record for each of MaxDisplays places, which never move, and how
/// many of them are listed. The first record always exists, listed or not: it is the selected
/// display's, and SelectedDisplay (its index, -1 while none is selected), MonitorAnswering and
/// the bytes of Edid are its fields under the names the link has always used.
class CorrectedTable
{
public:
    /// How many are listed: 0 until FindCorrectedDisplays has found the selected display.
    int count() const { return m_count; }
    bool full() const { return m_count >= MaxDisplays; }
    /// The record at place n (0 to MaxDisplays - 1), listed or not.
    constexpr CorrectedDisplay& operator[](int n) { return m_records[static_cast<std::size_t>(n)]; }
    constexpr const CorrectedDisplay& operator[](int n) const
    {
        return m_records[static_cast<std::size_t>(n)];
    }
    /// The listed records.
    CorrectedDisplay* begin() { return m_records.data(); }
    CorrectedDisplay* end() { return m_records.data() + m_count; }
    const CorrectedDisplay* begin() const { return m_records.data(); }
    const CorrectedDisplay* end() const { return m_records.data() + m_count; }

    /// Lists none. The first record keeps its fields: they belong to the selected display.
    void clear() { m_count = 0; }
    /// Lists the first record alone, its fields as they are.
    CorrectedDisplay& listFirst()
    {
        m_count = 1;
        return m_records[0];
    }
    /// Lists a fresh record after the others; null when the table is full. Only after the
    /// first (listFirst).
    CorrectedDisplay* add()
    {
        if (m_count < 1 || full())
            return nullptr;
        CorrectedDisplay& added = m_records[static_cast<std::size_t>(m_count++)];
        added = CorrectedDisplay{};
        return &added;
    }

private:
    std::array<CorrectedDisplay, MaxDisplays> m_records{};
    int m_count = 0;
};

/// Every corrected display found; none listed until FindCorrectedDisplays.
extern CorrectedTable CorrectedDisplays;

/// Lists every Varnell display of the table in CorrectedDisplays, the selected one first (it
/// must have been found already); the EDIDs after the selected display are read into buffers of
/// their own, so Edid keeps the selected display's. Returns how many there are.
int FindCorrectedDisplays(int count);
/// How many displays are corrected: at least the selected display when there is one.
int CorrectedCount();
/// The number tintora-ddc detect gives the n-th corrected display: its place in DisplayHandles
/// (the first's is SelectedDisplay, listed or not); n itself for a number that names none.
int CorrectedIndex(int n);
/// The handle of the n-th corrected display (0: the selected one); false when there is none.
bool CorrectedHandle(int n, DDCHandle& handle);
/// The connector the library names for a display, empty when it names none.
std::string DisplayConnector(DDCHandle handle);
/// Whether the n-th corrected display answers (the first: MonitorAnswering); for a number that
/// names no corrected display, false, in a flag of its own that no display reads.
bool& CorrectedAnswering(int n);
/// Enumerates afresh and finds every corrected display again by its EDID and, for twins whose
/// EDIDs are the same, by its connector (and else by order); a Varnell display not known
/// before is added at the end. A display not found keeps its old handle. Returns the numbers of
/// the corrected displays that are new or moved to another handle; the selected display is
/// left to SelectDisplayWithEdid.
/// With known, in that enumeration instead of a new one.
std::vector<int> RefindCorrectedDisplays(const struct Enumeration* known = nullptr);

} // namespace tintora
