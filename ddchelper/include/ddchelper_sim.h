/* Test hooks of the display-helper library: what a simulated display was sent, log settings. */
#pragma once

#include "ddchelper.h"

#ifdef __cplusplus
extern "C" {
#endif

/** What a simulated display keeps of the commands it was sent. */
typedef struct DDCSimState
{
    /** Last VCP 0x10 (brightness) value set, -1 before the first. */
    int brightness;
    /** 1 once a colour matrix was written (only displays named "Varnell..." take one). */
    int matrixWritten;
    /** The last matrix's nine values in the order sent (column by column). */
    unsigned short matrix[9];
    /** 1 while a reply waits for the next DDCCIRead. */
    int replyPending;
} DDCSimState;

/** Fills *state for a display of the simulator; DDC_ERR_NOT_INITIALISED without the simulator. */
DDCHELPER_API int DDCSimGetState(DDCHandle handle, DDCSimState* state);

/** Size past which the log file is moved aside and restarted; 0 restores 4 MiB. */
DDCHELPER_API int DDCHelperSetLogLimit(unsigned long bytes);

/** The file the log is written to (after any fallback); empty when logging is off. */
DDCHELPER_API const char* DDCHelperLogPath(void);

#ifdef __cplusplus
}
#endif
