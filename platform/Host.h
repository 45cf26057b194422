// This machine and this process, as other processes sharing a directory
// with it name them.
#pragma once
#include <cstdint>
#include <string>

// The machine's name; "unknown" if it has none.
std::string HostName();
int32_t ProcessId();
// Whether process `pid` of this machine still runs.
bool ProcessAlive(int32_t pid);
