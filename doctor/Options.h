// The doctor's command line, parsed into plain values; parsing touches
// nothing else, so a bad option is refused before any file is made.
#pragma once
#include <cstdint>
#include <string>

struct DoctorOptions {
    std::string dir;        // the directory to check; empty: the current one
    int32_t peers = 0;      // doctors (this one included) to check across; 0 alone
    int32_t waitSeconds = 120;  // how long to wait for the peers to come
    bool json = false;      // one JSON object instead of the table
    bool help = false;
    bool version = false;
};

// False with a one-line reason in `error` for anything not understood.
bool ParseDoctorOptions(int argc, const char* const* argv, DoctorOptions* options, std::string* error);

// The text --help prints.
std::string DoctorUsage();
