// The corrected displays, found at start and found again after a display change.
#include "CorrectedDisplays.h"

#include "DdcApi.h"
#include "EdidIdentity.h"
#include "MonitorLink.h"

#include <algorithm>
#include <cstring>

namespace tintora {

std::vector<CorrectedDisplay> CorrectedDisplays;

namespace {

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
    if (!Edid || !SelectedHandle(selected))
        return 0;
    count = std::min(count, MaxDisplays);
    CorrectedDisplays.push_back(correctedAt(SelectedDisplay, selected, Edid->Buffer));
    for (int i = SelectedDisplay + 1; i < count; ++i) {
        unsigned char edid[256] = {};
        if (Ddc().ReadEDID(DisplayHandles[i], edid) == 0 && IsVarnellEdid(edid))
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
        return SelectedHandle(handle);
    if (n < 0 || n >= static_cast<int>(CorrectedDisplays.size()) || SelectedDisplay < 0)
        return false;
    handle = CorrectedDisplays[static_cast<std::size_t>(n)].handle;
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
    if (n > 0 && n < static_cast<int>(CorrectedDisplays.size()))
        return CorrectedDisplays[static_cast<std::size_t>(n)].answering;
    // No such display: it does not answer, and what a caller writes here stays here.
    static bool none;
    none = false;
    return none;
}

std::vector<int> RefindCorrectedDisplays(const Enumeration* known)
{
    std::vector<int> changed;
    if (SelectedDisplay < 0 || CorrectedDisplays.empty())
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
    for (int i = 0; i < count; ++i) {
        Seen one{i, found[i], {}, {}, false};
        if (Ddc().ReadEDID(found[i], one.edid) != 0 || !IsVarnellEdid(one.edid))
            continue;
        one.connector = DisplayConnector(found[i]);
        seen.push_back(std::move(one));
    }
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
    std::vector<Seen*> match(CorrectedDisplays.size(), nullptr);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n)
        match[n] = take(CorrectedDisplays[n], true);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n)
        if (match[n] == nullptr)
            match[n] = take(CorrectedDisplays[n], false);
    for (std::size_t n = 1; n < CorrectedDisplays.size(); ++n) {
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
