// Desktop services the program needs from the platform: folders, autostart, windows, processes.
// One header a concern; this one gathers them for the callers that use several.
#pragma once

#include "Autostart.h"
#include "InstanceLock.h"
#include "Launch.h"
#include "Places.h"
#include "PrivateFolders.h"
#include "RegularFile.h"
#include "WindowLookup.h"
