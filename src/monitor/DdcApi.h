// The seam between the program and the display-helper library: the calls the monitor link
// makes, replaceable by a fake in tests.
#pragma once

#include "ddchelper.h"

#include <functional>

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

/// The library the link talks to now: the real one, or the stand-in SetDdcApi gave.
const DdcApi& Ddc();

/// Runs call on the thread the real library's calls run on, after the calls before it, and
/// returns its result: at once when it is done within a short try, else after waiting for it
/// in the event loop (DelayMs), where one is running.
int RunOnLibraryThread(const std::function<int()>& call);

} // namespace tintora
