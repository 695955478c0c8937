/* The display-helper library: finds displays, reads their EDID and carries DDC/CI messages. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DDCHELPER_API __attribute__((visibility("default")))
#else
#define DDCHELPER_API
#endif

/** Opaque display handle handed out by the enumeration. */
typedef uint32_t DDCHandle;

/** Results: 0 is success, anything else a failure. */
enum
{
    DDC_OK = 0,
    DDC_ERR_NOT_INITIALISED = 1,
    DDC_ERR_NO_DISPLAY = 2,
    DDC_ERR_BAD_HANDLE = 3,
    DDC_ERR_BAD_ARGUMENT = 4,
    DDC_ERR_IO = 5,
    DDC_ERR_BAD_REPLY = 6,
    DDC_ERR_BUFFER_TOO_SMALL = 7,
    DDC_ERR_END_OF_LIST = 8
};

/** Sets up the back end chosen by TINTORA_DDC_BACKEND ("i2c", the default, or "sim"). */
DDCHELPER_API int InitDDCHelper(void);

/**
 * Starts the DDC/CI log afresh at path (flag 1 on, 0 off). When path cannot be opened the log
 * goes to $XDG_STATE_HOME/tintora/IIC_Log.txt. One line per call that reaches a display:
 *
 *     T+<ms since EnableLog, 3 decimals> <ENUM|EDID|WRITE|READ> h=<handle> rc=<result> : <bytes>
 *
 * The handle is written as 0x%08X, the result in decimal, the bytes as upper-case hex pairs
 * separated by one space: WRITE the message as passed (opcode first, no framing), READ the bytes
 * delivered, EDID the 256 bytes read, ENUM none. The i2c back end adds NOTE lines of the same
 * form whose text after the colon is plain words (a retried write, a bus held by another
 * program, a forced address, a device that cannot be opened). Past 4 MiB the file moves to
 * <name>.old.<ext> (IIC_Log.old.txt) and starts again.
 */
DDCHELPER_API int EnableLog(const char* path, int flag);

/** Back-end option; option 0 selects the transfer mode (kept for compatibility, value 3). */
DDCHELPER_API int SetLibraryOption(int option, int value);

/** Makes sure the kernel driver for the display buses is present (i2c-dev). */
DDCHELPER_API int InstallDriver(int reserved, int flag);

/** Stores the first display's handle in *slot; 0 when one was found. */
DDCHELPER_API int EnumGetFirst(DDCHandle* slot);

/** Stores the next display's handle in *slot; 0 while displays follow. */
DDCHELPER_API int EnumGetNext(DDCHandle* slot);

/** Reads 256 bytes of EDID into buffer (which must hold 256 bytes). */
DDCHELPER_API int ReadEDID(DDCHandle handle, unsigned char* buffer);

/** Sends one DDC/CI message (opcode first; the library adds addresses, length and checksum). */
DDCHELPER_API int DDCCIWrite(DDCHandle handle, const unsigned char* message, unsigned char count);

/**
 * Reads one DDC/CI reply into buffer. *length holds the room on entry and the bytes delivered
 * on success; a failed read leaves it as it was. The whole packet is delivered: 0x6E,
 * 0x80 | payload length, payload, checksum.
 */
DDCHELPER_API int DDCCIRead(DDCHandle handle, unsigned char* buffer, unsigned char* length);

/** Releases everything InitDDCHelper set up, and stops the log. */
DDCHELPER_API int DeinitDDCHelper(void);

/** Why a display's bus cannot be used, as DDCHelperProblem reports it. */
enum
{
    DDC_PROBLEM_NONE = 0,
    DDC_PROBLEM_NO_PERMISSION = 1, /* the bus device cannot be opened: no permission */
    DDC_PROBLEM_NO_DRIVER = 2,     /* the i2c-dev kernel module is not loaded */
    DDC_PROBLEM_BUS_BUSY = 3,      /* another program holds the bus lock */
    DDC_PROBLEM_NO_BUS = 4,        /* no bus reaches the monitor */
    DDC_PROBLEM_NO_ANSWER = 5,     /* the monitor gives its EDID but does not answer DDC/CI */
    DDC_PROBLEM_ASLEEP = 6,        /* no answer, and the connector says the monitor is off, or
                                      it answered before: asleep or switched off */
    DDC_PROBLEM_NOT_YET = 7        /* the bus device was made a moment ago: udev has not
                                      granted it yet */
};

/**
 * The latest reason why the display's bus could not be used (a DDC_PROBLEM_* value, 0 when
 * none); handle 0 asks about the enumeration as a whole. When detail is not null, the device
 * (/dev/i2c-N) or connector concerned is copied there, cut to room bytes with a NUL. For
 * DDC_PROBLEM_BUS_BUSY the device is followed by the holder where the system names it:
 * "/dev/i2c-4 (process 1234, powerdevil)". DDC_PROBLEM_BUS_BUSY and DDC_PROBLEM_NOT_YET pass:
 * the library never waits for them, the caller tries again after a pause of its own.
 */
DDCHELPER_API int DDCHelperProblem(DDCHandle handle, char* detail, unsigned room);

/**
 * A short diagnosis of every display bus the last enumeration looked at, one line each
 * (connector, bus, adapter name, device, accessible or why not, EDID found, DDC/CI answered).
 * Copies it to text (cut to room bytes with a NUL) and returns its full length.
 */
DDCHELPER_API unsigned DDCHelperBusReport(char* text, unsigned room);

/**
 * The connector the display hangs on ("DP-1", "HDMI-A-2"), or its bus ("i2c-5") where no
 * connector is known; empty for the simulator. Tells two monitors with the same EDID apart.
 * Copies it to text (cut to room bytes with a NUL) and returns its full length; 0 for a handle
 * the last enumeration did not give.
 */
DDCHELPER_API unsigned DDCHelperDisplayConnector(DDCHandle handle, char* text, unsigned room);

#ifdef __cplusplus
}
#endif
