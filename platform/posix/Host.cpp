// Names of this machine and process.
#include "platform/Host.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

int32_t ProcessId() { return static_cast<int32_t>(getpid()); }

// EPERM: it runs, under another user.
bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }
