// The station from start to end: join, draw, edit and run tests, leave.
#pragma once

// Runs the station and ends the process: status 0 after leaving normally,
// 128 + the signal after a termination signal made it leave.
[[noreturn]] void StationMain();
