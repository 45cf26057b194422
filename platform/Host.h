// This machine and this process, as other processes sharing a directory
// with it name them.
#pragma once
#include <cstdint>
#include <string>

// The machine's name; "unknown" if it has none.
std::string HostName();
// The machine's network address that others would reach it at: its first
// IPv4 address that is not a loopback one, else its first such IPv6
// address; "" when it has none.
std::string HostAddress();
int32_t ProcessId();
// Whether process `pid` of this machine still runs.
bool ProcessAlive(int32_t pid);
