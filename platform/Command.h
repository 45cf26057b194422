// Other programs this one hands work to (the report's plots are drawn by
// gnuplot), and whole files written for the user.
#pragma once
#include <string>
#include <vector>

// Runs `program`, looked up on the PATH, with `args`, its standard input
// fed from `input` and its standard output gathered in `output` (its
// standard error goes where this program's goes). Returns its exit status;
// -1 when it could not be started (127 when the PATH has no such program)
// or was ended by a signal.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
               std::string* output);

// Puts `text` in the file at `path` whole: written beside it under another
// name, then renamed over it, so a reader never finds half of it. False
// with `error` set (the system's text) when that failed.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error);
