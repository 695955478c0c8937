// The library's C entry points: one back end, the enumeration cursor and the DDC/CI log.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "DdcFrame.h"
#include "DdcLog.h"
#include "Diagnostics.h"
#include "I2cBackend.h"
#include "SimBackend.h"
#include "ddchelper.h"
#include "ddchelper_sim.h"

namespace {

using namespace ddchelper;

// Turns C calls into calls on one back end, with all state in a single process-wide Library. Entry
// points that return an int run their body through guarded, which takes the mutex and stops
// exceptions; the others lock for themselves. InitDDCHelper picks the back end, EnumGetFirst fills
// the handle list, EnumGetNext walks it, and EDID and DDC/CI calls accept only handles the back
// end knows. Transfers are logged after they return, with their result. The log lives apart from
// the back end, so it can be started before InitDDCHelper and survives a repeated one.
struct Library
{
    // Not recursive: code that runs under it must not call another entry point, or the thread
    // locks itself out.
    std::mutex mutex;
    std::unique_ptr<Backend> backend;
    // Not owned. It points into backend, so the two must be set and cleared together.
    SimBackend* sim = nullptr; // the same object when the simulator runs
    // The list as the last EnumGetFirst found it; EnumGetNext never looks for displays again.
    std::vector<std::uint32_t> handles;
    // Index of the handle the next step gives out; equal to handles.size() once the list is used
    // up.
    std::size_t next = 0;
    DdcLog log;
    int transferMode = 0;
};

Library& library()
{
    // Built on the first call, which the language makes thread-safe, so no entry point depends on
    // the start-up order of other statics.
    static Library instance;
    return instance;
}

enum class BackendKind
{
    I2c,
    Sim,
    Unknown
};

BackendKind backendFromEnvironment()
{
    const char* name = std::getenv("TINTORA_DDC_BACKEND");
    // Unset and empty both mean the real buses, and case is ignored, so "SIM" selects the
    // simulator. Any other word is reported as Unknown rather than falling back to i2c.
    if (name == nullptr || name[0] == '\0' || ::strcasecmp(name, "i2c") == 0)
        return BackendKind::I2c;
    if (::strcasecmp(name, "sim") == 0)
        return BackendKind::Sim;
    return BackendKind::Unknown;
}

// Nothing may escape into a C caller: an exception (memory, file system) becomes an I/O error.
template <typename Body> int guarded(Body body)
{
    try {
        // Fetched inside the try, because the first call constructs the Library and that may throw
        // too.
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        return body(lib);
    } catch (...) {
        return DDC_ERR_IO;
    }
}

// A text into the caller's buffer of room bytes: as much as fits, always ended by a NUL
// (nothing when there is no buffer or no room).
void copyOut(const std::string& text, char* out, unsigned room)
{
    if (out == nullptr || room == 0)
        return;
    // One byte is kept for the NUL: "DP-1" with room 3 gives "DP" and the NUL.
    const std::size_t n = std::min<std::size_t>(text.size(), room - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// No back end and no handles: as before the first InitDDCHelper.
void forgetBackend(Library& lib)
{
    lib.backend.reset();
    lib.sim = nullptr;
    lib.handles.clear();
    lib.next = 0;
}

// Shared by EnumGetFirst and EnumGetNext, which already hold the lock. With two displays, First
// gives handles[0] and Next gives handles[1]; a further Next finds next == 2 and returns
// DDC_ERR_END_OF_LIST. An empty list gives DDC_ERR_NO_DISPLAY instead. *slot is written only on
// success.
int enumerateStep(Library& lib, DDCHandle* slot)
{
    if (slot == nullptr)
        return DDC_ERR_BAD_ARGUMENT;
    if (!lib.backend)
        return DDC_ERR_NOT_INITIALISED;
    if (lib.next >= lib.handles.size())
        return lib.handles.empty() ? DDC_ERR_NO_DISPLAY : DDC_ERR_END_OF_LIST;
    *slot = lib.handles[lib.next++];
    lib.log.line("ENUM", *slot, DDC_OK, nullptr, 0);
    return DDC_OK;
}

} // namespace

extern "C" {

int InitDDCHelper(void)
{
    return guarded([](Library& lib) -> int {
        // A repeated call starts over: the old back end goes first, and displays must be
        // enumerated again. If the choice below fails, no back end is left and later transfers
        // return DDC_ERR_NOT_INITIALISED.
        forgetBackend(lib);
        switch (backendFromEnvironment()) {
        case BackendKind::I2c:
            lib.backend = std::make_unique<I2cBackend>();
            lib.backend->setNoteSink(
                [&lib](std::uint32_t handle, int result, const std::string& text) {
                    // Writes straight to the log: a remark made during a back-end call comes while
                    // the entry point holds the mutex, so locking here would deadlock.
                    lib.log.note(handle, result, text);
                });
            return DDC_OK;
        case BackendKind::Sim: {
            std::vector<std::string> problems;
            auto sim = std::make_unique<SimBackend>(SimBackend::settingsFromEnvironment(&problems));
            for (const std::string& problem : problems)
                diagnostic(problem);
            // Taken before the move, which leaves the local pointer null.
            lib.sim = sim.get();
            lib.backend = std::move(sim);
            return DDC_OK;
        }
        case BackendKind::Unknown:
            break;
        }
        diagnostic("TINTORA_DDC_BACKEND must be \"i2c\" or \"sim\"; no display can be reached.");
        return DDC_ERR_BAD_ARGUMENT;
    });
}

int EnableLog(const char* path, int flag)
{
    return guarded([&](Library& lib) -> int {
        if (flag == 0) {
            lib.log.stop();
            return DDC_OK;
        }
        // Long runs under test check the rotation without writing megabytes first.
        if (const char* limit = std::getenv("TINTORA_DDC_LOG_LIMIT"); limit != nullptr) {
            std::size_t bytes = 0;
            // The limit is set before the log starts, so it holds from the first line. A bad value
            // is only reported; logging still starts.
            if (DdcLog::parseLimit(limit, bytes))
                lib.log.setLimit(bytes);
            else
                diagnostic("TINTORA_DDC_LOG_LIMIT must be a whole number of bytes from 1024 "
                           "to 1073741824 (1 GiB); the log keeps its bound of 4 MiB.");
        }
        return lib.log.start(path != nullptr ? path : "") ? DDC_OK : DDC_ERR_IO;
    });
}

int SetLibraryOption(int option, int value)
{
    return guarded([&](Library& lib) -> int {
        // Option 0 is the transfer mode; every transfer here is a plain i2c-dev read or write,
        // so the value is only kept.
        if (option != 0)
            return DDC_ERR_BAD_ARGUMENT;
        lib.transferMode = value;
        return DDC_OK;
    });
}

int InstallDriver(int /*reserved*/, int /*flag*/)
{
    return guarded([](Library& lib) -> int {
        if (lib.backend)
            return lib.backend->installDriver();
        // Reached by name before InitDDCHelper: look at what the environment would choose.
        if (backendFromEnvironment() != BackendKind::I2c)
            return DDC_OK;
        // A temporary back end does the work and is dropped, so the library still counts as not
        // initialised. It has no note sink, so its remarks go nowhere.
        return I2cBackend().installDriver();
    });
}

int EnumGetFirst(DDCHandle* slot)
{
    return guarded([&](Library& lib) -> int {
        // Checked here as well as in enumerateStep, so that a null slot does not cost a search or
        // replace the current list.
        if (slot == nullptr)
            return DDC_ERR_BAD_ARGUMENT;
        if (!lib.backend)
            return DDC_ERR_NOT_INITIALISED;
        lib.handles = lib.backend->enumerate();
        lib.next = 0;
        return enumerateStep(lib, slot);
    });
}

int EnumGetNext(DDCHandle* slot)
{
    return guarded([&](Library& lib) -> int { return enumerateStep(lib, slot); });
}

int ReadEDID(DDCHandle handle, unsigned char* buffer)
{
    return guarded([&](Library& lib) -> int {
        if (!lib.backend)
            return DDC_ERR_NOT_INITIALISED;
        if (buffer == nullptr)
            return DDC_ERR_BAD_ARGUMENT;
        if (!lib.backend->knows(handle))
            return DDC_ERR_BAD_HANDLE;
        // Read into a local block, so the caller's buffer stays untouched when the read fails. The
        // log then gets a length of 0 and shows no bytes.
        EdidBlock edid{};
        const int result = lib.backend->readEdid(handle, edid);
        if (result == DDC_OK)
            std::copy(edid.begin(), edid.end(), buffer);
        lib.log.line("EDID", handle, result, edid.data(), result == DDC_OK ? edid.size() : 0);
        return result;
    });
}

int DDCCIWrite(DDCHandle handle, const unsigned char* message, unsigned char count)
{
    return guarded([&](Library& lib) -> int {
        if (!lib.backend)
            return DDC_ERR_NOT_INITIALISED;
        if (!lib.backend->knows(handle))
            return DDC_ERR_BAD_HANDLE;
        if (message == nullptr || count == 0 || count > MaxPayload) {
            // A refused message is logged too, though nothing reaches the display: a count of 33
            // exceeds MaxPayload (32) and ends here. For a null message the count is logged as 0,
            // so that no byte is read through the pointer.
            lib.log.line("WRITE", handle, DDC_ERR_BAD_ARGUMENT, message, message ? count : 0);
            return DDC_ERR_BAD_ARGUMENT;
        }
        const int result = lib.backend->write(handle, message, count);
        lib.log.line("WRITE", handle, result, message, count);
        return result;
    });
}

// *length is both input and output, so a caller must set it again after a success: with room 64
// and an 11-byte packet it comes back as 11, and would offer only 11 bytes to the next read.
int DDCCIRead(DDCHandle handle, unsigned char* buffer, unsigned char* length)
{
    return guarded([&](Library& lib) -> int {
        if (!lib.backend)
            return DDC_ERR_NOT_INITIALISED;
        if (!lib.backend->knows(handle))
            return DDC_ERR_BAD_HANDLE;
        if (buffer == nullptr || length == nullptr)
            return DDC_ERR_BAD_ARGUMENT;
        std::size_t delivered = 0;
        const int result = lib.backend->read(handle, buffer, *length, delivered);
        // A failed read leaves the caller's room as it was, so that the caller can simply read
        // again.
        if (result == DDC_OK)
            *length = static_cast<unsigned char>(delivered);
        else
            delivered = 0;
        lib.log.line("READ", handle, result, buffer, delivered);
        return result;
    });
}

int DeinitDDCHelper(void)
{
    return guarded([](Library& lib) -> int {
        // Handles from before are of no use afterwards; a new InitDDCHelper and EnumGetFirst are
        // needed.
        forgetBackend(lib);
        lib.log.stop();
        return DDC_OK;
    });
}

int DDCHelperProblem(DDCHandle handle, char* detail, unsigned room)
{
    return guarded([&](Library& lib) -> int {
        // Emptied first, so the early return below does not leave old text for the caller to read.
        if (detail != nullptr && room > 0)
            detail[0] = '\0';
        if (!lib.backend)
            return DDC_PROBLEM_NONE;
        std::string text;
        // The handle is not checked with knows, since 0 is a valid question about the whole
        // enumeration.
        const int problem = lib.backend->problem(handle, text);
        copyOut(text, detail, room);
        return problem;
    });
}

// Does not use guarded, whose error code would be taken for a length; an exception gives 0
// instead. A result of room or more means the text was cut: a 120-byte report with room 100 copies
// 99 bytes and returns 120. Calling with room 0 just asks for the length.
unsigned DDCHelperBusReport(char* text, unsigned room)
{
    try {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const std::string report = lib.backend ? lib.backend->report() : std::string();
        copyOut(report, text, room);
        return static_cast<unsigned>(report.size());
    } catch (...) {
        return 0;
    }
}

unsigned DDCHelperDisplayConnector(DDCHandle handle, char* text, unsigned room)
{
    try {
        Library& lib = library();
        std::lock_guard lock(lib.mutex);
        const std::string name = lib.backend ? lib.backend->connector(handle) : std::string();
        copyOut(name, text, room);
        return static_cast<unsigned>(name.size());
    } catch (...) {
        // The exception may have come before copyOut ran, so the buffer is ended here to match the
        // returned length of 0.
        if (text != nullptr && room > 0)
            text[0] = '\0';
        return 0;
    }
}

int DDCSimGetState(DDCHandle handle, DDCSimState* state)
{
    return guarded([&](Library& lib) -> int {
        if (state == nullptr)
            return DDC_ERR_BAD_ARGUMENT;
        if (lib.sim == nullptr)
            return DDC_ERR_NOT_INITIALISED;
        // Points into the simulator's own data, so everything is copied out before the lock is
        // released.
        const SimDisplay* display = lib.sim->display(handle);
        if (display == nullptr)
            return DDC_ERR_BAD_HANDLE;
        *state = DDCSimState{};
        state->brightness = display->brightness;
        state->matrixWritten = display->matrixWritten ? 1 : 0;
        std::copy(display->matrix.begin(), display->matrix.end(), state->matrix);
        state->replyPending = display->pendingReply.empty() ? 0 : 1;
        return DDC_OK;
    });
}

int DDCHelperSetLogLimit(unsigned long bytes)
{
    return guarded([&](Library& lib) -> int {
        // A valid TINTORA_DDC_LOG_LIMIT replaces this value at the next EnableLog that turns the
        // log on.
        lib.log.setLimit(static_cast<std::size_t>(bytes));
        return DDC_OK;
    });
}

const char* DDCHelperLogPath(void)
{
    // Test use only: the pointer stays valid until the log is started or stopped again.
    Library& lib = library();
    // Covers only the fetching of the pointer; the caller reads the text after the lock is gone.
    std::lock_guard lock(lib.mutex);
    return lib.log.path().c_str();
}

} // extern "C"
