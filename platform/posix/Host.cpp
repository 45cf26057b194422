// Names of this machine and process.
#include "platform/Host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

// Asks the system for the host name, one network address and the process id, and tests whether a
// pid is in use. The functions share no state, and the two lookups return a fallback text instead
// of reporting an error.
std::string HostName() {
    char name[256] = {};
    // The call gets one byte less than the zeroed buffer holds, so a truncated name still ends in
    // a NUL.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "unknown";
    return name;
}

std::string HostAddress() {
    struct ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string v4, v6;
    for (struct ifaddrs* at = all; at != nullptr; at = at->ifa_next) {
        // An interface may have no address, so the null test must come before sa_family is read.
        if (at->ifa_addr == nullptr || (at->ifa_flags & IFF_LOOPBACK) != 0 || (at->ifa_flags & IFF_UP) == 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (at->ifa_addr->sa_family == AF_INET && v4.empty()) {
            inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
            v4 = text;
        } else if (at->ifa_addr->sa_family == AF_INET6 && v6.empty()) {
            inet_ntop(AF_INET6, &reinterpret_cast<struct sockaddr_in6*>(at->ifa_addr)->sin6_addr, text, sizeof text);
            v6 = text;
        }
    }
    freeifaddrs(all);
    // IPv4 wins whatever the list order; the result is empty if neither family was found.
    return v4.empty() ? v6 : v4;
}

int32_t ProcessId() { return static_cast<int32_t>(getpid()); }

// EPERM: it runs, under another user.
bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }
