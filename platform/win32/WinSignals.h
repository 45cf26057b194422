// Termination requests on Windows: console control events, recorded as the
// POSIX backend records its signals. Internal to the Windows backend.
#pragma once
#include <windows.h>

#include "platform/posix/Signals.h"

// Set once a termination request arrived; sleeps wait on it.
HANDLE TerminationEvent();
