// Console control events as termination signals: Ctrl-C stands for SIGINT,
// Ctrl-Break for SIGTERM, and the console's closing (window closed, logoff,
// shutdown) for SIGHUP, so that the exit statuses are those of a Linux
// station (128 plus the number). The handler runs on a thread of its own and
// only records the request; for a closing console, which Windows ends the
// process after, it then waits for the program's own exit.
#include "platform/win32/WinSignals.h"

#include <thread>

#include "platform/Process.h"

namespace {

constexpr int kSigHup = 1, kSigInt = 2, kSigTerm = 15;
// Windows ends a process 5 s after a closing event whatever its handler does.
constexpr DWORD kClosingWaitMs = 4500;

volatile LONG pendingSignal = 0;

BOOL WINAPI OnControl(DWORD event) {
    int sig = event == CTRL_C_EVENT ? kSigInt : event == CTRL_BREAK_EVENT ? kSigTerm : kSigHup;
    InterlockedCompareExchange(&pendingSignal, sig, 0);
    SetEvent(TerminationEvent());
    if (sig == kSigHup) Sleep(kClosingWaitMs);
    return TRUE;
}

}  // namespace

HANDLE TerminationEvent() {
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

void InstallSignalHandlers() {
    TerminationEvent();
    SetConsoleCtrlHandler(OnControl, TRUE);
}

int PendingTermination() { return static_cast<int>(pendingSignal); }

// Console control events go to a thread of their own anyway.
void StartThreadWithoutSignals(void (*body)()) { std::thread(body).detach(); }

bool ReadyProcessBarrier() { return true; }

bool ProcessBarrier() {
    FlushProcessWriteBuffers();
    return true;
}
