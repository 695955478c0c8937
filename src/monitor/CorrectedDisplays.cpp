// The corrected displays, found at start and found again after a display change.
#include "CorrectedDisplays.h"

#include "DdcApi.h"
#include "EdidIdentity.h"
#include "MonitorLink.h"

#include <algorithm>
#include <cstring>

namespace tintora {

CorrectedTable CorrectedDisplays;

namespace {

// A display after the first, listed as found at place index of the enumeration.
void listAfterFirst(int index, DDCHandle handle, const unsigned char* edid)
{
    CorrectedDisplay* display = CorrectedDisplays.add();
    if (display == nullptr)
        return;
    display->index = index;
    display->handle = handle;
    std::memcpy(display->edid.data(), edid, display->edid.size());
    display->connector = DisplayConnector(handle);
}

} // namespace

int FindCorrectedDisplays(int count)
{
    CorrectedDisplays.clear();
    DDCHandle selected = 0;
    if (!Edid || !SelectedHandle(selected))
        return 0;
    count = std::min(count, MaxDisplays);
    // The selected display's place and EDID are its record's already.
    CorrectedDisplays.listFirst().connector = DisplayConnector(selected);
    for (int i = SelectedDisplay + 1; i < count; ++i) {
        unsigned char edid[256] = {};
        if (Ddc().ReadEDID(DisplayHandles[i], edid) == 0 && IsVarnellEdid(edid))
            listAfterFirst(i, DisplayHandles[i], edid);
    }
    return CorrectedDisplays.count();
}

int CorrectedCount()
{
    if (SelectedDisplay < 0)
        return 0;
    return std::max(1, CorrectedDisplays.count());
}

int CorrectedIndex(int n)
{
    return n == 0 || (n > 0 && n < CorrectedDisplays.count()) ? CorrectedDisplays[n].index : n;
}

bool CorrectedHandle(int n, DDCHandle& handle)
{
    if (n == 0)
        return SelectedHandle(handle);
    if (n < 0 || n >= CorrectedDisplays.count() || SelectedDisplay < 0)
        return false;
    handle = CorrectedDisplays[n].handle;
    return handle != 0;
}

std::string DisplayConnector(DDCHandle handle)
{
    if (Ddc().DDCHelperDisplayConnector == nullptr)
        return {};
    char text[128] = {};
    Ddc().DDCHelperDisplayConnector(handle, text, sizeof text);
    return text;
}

bool& CorrectedAnswering(int n)
{
    if (n == 0)
        return MonitorAnswering;
    if (n > 0 && n < CorrectedDisplays.count())
        return CorrectedDisplays[n].answering;
    // No such display: it does not answer, and what a caller writes here stays here.
    static bool none;
    none = false;
    return none;
}

std::vector<int> RefindCorrectedDisplays(const Enumeration* known)
{
    std::vector<int> changed;
    if (SelectedDisplay < 0 || CorrectedDisplays.count() == 0)
        return changed;
    const Enumeration table = known ? *known : EnumerateAgain();
    const DDCHandle* found = table.handles;
    const int count = table.count;
    if (count == 0)
        return changed;
    struct Seen
    {
        int index;
        DDCHandle handle;
        unsigned char edid[256];
        std::string connector;
        bool taken;
    };
    std::vector<Seen> seen;
    ReadEdidsOf(table, [&](int i, DDCHandle handle, const unsigned char* edid) {
        if (IsVarnellEdid(edid)) {
            Seen& one = seen.emplace_back(Seen{i, handle, {}, DisplayConnector(handle), false});
            std::memcpy(one.edid, edid, sizeof one.edid);
        }
        return false; // every display is looked at
    });
    // The selected display is the keeper's to follow: whatever it is now is not another one.
    DDCHandle selected = 0;
    SelectedHandle(selected);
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
    const int listed = CorrectedDisplays.count();
    Seen* match[MaxDisplays] = {};
    for (int n = 1; n < listed; ++n)
        match[n] = take(CorrectedDisplays[n], true);
    for (int n = 1; n < listed; ++n)
        if (match[n] == nullptr)
            match[n] = take(CorrectedDisplays[n], false);
    for (int n = 1; n < listed; ++n) {
        if (match[n] == nullptr) {
            // Not found. Its handle may now reach another monitor on the same port, or a twin
            // that another entry has taken: neither may get this display's commands, nor be
            // listed twice.
            CorrectedDisplay& display = CorrectedDisplays[n];
            if (std::find(found, found + count, display.handle) != found + count)
                display.handle = 0;
            continue;
        }
        CorrectedDisplay& display = CorrectedDisplays[n];
        if (display.handle != match[n]->handle)
            changed.push_back(n);
        display.index = match[n]->index;
        display.handle = match[n]->handle;
        display.connector = match[n]->connector;
    }
    // A Varnell display not seen before: plugged in, or switched on, while the program runs.
    for (Seen& one : seen) {
        if (one.taken || CorrectedDisplays.full())
            continue;
        listAfterFirst(one.index, one.handle, one.edid);
        changed.push_back(CorrectedDisplays.count() - 1);
    }
    return changed;
}

} // namespace tintora
