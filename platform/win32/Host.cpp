// Names of this machine and process on Windows.
#include "platform/Host.h"

#include <windows.h>

#include "platform/win32/WinText.h"

std::string HostName() {
    wchar_t name[256] = {};
    DWORD size = 255;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || name[0] == L'\0') return "unknown";
    return Utf8Text(name);
}

int32_t ProcessId() { return static_cast<int32_t>(GetCurrentProcessId()); }

// Access denied: it runs, under another user.
bool ProcessAlive(int32_t pid) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD status = 0;
    bool alive = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
    CloseHandle(process);
    return alive;
}

// Only the doctor names addresses, and it is not built for Windows.
std::string HostAddress() { return ""; }
