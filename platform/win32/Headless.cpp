// The headless backend on Windows, for a station driven by another program
// (nptest-agent.exe, platform/DrivenStreams.h): the screen kept only as
// cells nobody looks at, no keys, the report on standard output and
// commands from standard input. The hooks tests replace the clock and the
// sleep with belong to the POSIX headless backend, where the tests run.
//
// Windows cannot wait on a pipe or a console for input, nor read one
// without waiting: a thread of its own reads standard input as it comes,
// and the program takes what it has read, or waits for it on an event.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/DrivenStreams.h"
#include "platform/Process.h"
#include "platform/keys/KeySource.h"
#include "platform/screen/CellGrid.h"
#include "platform/win32/WinClock.h"
#include "platform/win32/WinSignals.h"
#include "platform/win32/WinStreams.h"

namespace {

DWORD noticeStream = STD_OUTPUT_HANDLE;  // where StdoutWrite goes

// Standard input as the reading thread left it.
CRITICAL_SECTION inputGuard;
// Never destroyed: the reading thread may still be at it while the
// process ends.
std::string& inputArrived = *new std::string;  // read, not yet taken
bool inputEnded = false;
HANDLE inputReady = nullptr;  // set while bytes or the end wait to be taken

DWORD WINAPI ReadInput(void*) {
    HANDLE standardInput = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        char bytes[4096];
        DWORD got = 0;
        BOOL ok = ReadFile(standardInput, bytes, sizeof bytes, &got, nullptr);
        EnterCriticalSection(&inputGuard);
        if (!ok || got == 0) {
            inputEnded = true;
        } else {
            inputArrived.append(bytes, got);
        }
        SetEvent(inputReady);
        LeaveCriticalSection(&inputGuard);
        if (!ok || got == 0) return 0;
    }
}

void StartReading() {
    if (inputReady != nullptr) return;
    InitializeCriticalSection(&inputGuard);
    inputReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE reader = CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr);
    if (reader == nullptr) {
        inputEnded = true;
        SetEvent(inputReady);
        return;
    }
    CloseHandle(reader);
}

}  // namespace

void ScreenChanged() {}

void KeySourcePoll() {}
void KeySourceAwait(uint32_t milliseconds) { WinSleep(milliseconds); }

void DosGetDateTime(DATETIME* dateTime) { WinGetDateTime(dateTime); }
int64_t MonotonicMicroseconds() { return WinMonotonicUs(); }
uint32_t MillisecondsToNextSecond() { return WinMillisecondsToNextSecond(); }
void DosSleep(uint32_t milliseconds) { WinSleep(milliseconds); }

void PlatformStart() { InstallSignalHandlers(); }

void StdoutWrite(const char* text, size_t length) {
    fflush(stdout);
    WriteAll(GetStdHandle(noticeStream), text, length);
}

void NoticesToStderr() { noticeStream = STD_ERROR_HANDLE; }

void StdoutReport(const std::string& text) { WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size()); }

int StdinReadReady(char* buffer, size_t size) {
    StartReading();
    EnterCriticalSection(&inputGuard);
    int result = 0;
    if (!inputArrived.empty()) {
        size_t count = inputArrived.size() < size ? inputArrived.size() : size;
        inputArrived.copy(buffer, count);
        inputArrived.erase(0, count);
        result = static_cast<int>(count);
    } else if (inputEnded) {
        result = -1;
    }
    if (inputArrived.empty() && !inputEnded) ResetEvent(inputReady);
    LeaveCriticalSection(&inputGuard);
    return result;
}

void StdinAwait(uint32_t milliseconds) {
    StartReading();
    HANDLE events[2] = {inputReady, TerminationEvent()};
    WaitForMultipleObjects(2, events, FALSE, milliseconds);
}

void StderrWrite(const char* text, size_t length) { WriteAll(GetStdHandle(STD_ERROR_HANDLE), text, length); }

// The process ends without running the static objects' destructors, as
// exit would while the stall watch's thread and the input reader still run
// on them (seen once under Wine: a page fault at address 8 in another
// thread as an agent that had done its work ended). ExitProcess stops the
// other threads first. What the C streams hold is written out before.
void ProcessExit(int status) {
    fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}
