// What the programs with options share: decimal values, and the opening
// every one of them makes (a refused option, --help, --version, the
// directory to work in).
#pragma once
#include <cstdint>
#include <string>

// A decimal number from `min` to `max`; false for anything else, signs and
// blanks included.
bool ParseDecimal(const std::string& text, int32_t min, int32_t max, int32_t* value);

// "--name=VALUE" split into its name and value (true); any other argument
// is its own name (false).
bool SplitLongOption(const std::string& arg, std::string* name, std::string* value);

// The opening of program `name` after its options were parsed (`parsed`,
// else `error` says why): a refusal on standard error, or `usage` for
// --help, or the version for --version, or a move into `dir` when it is
// not empty. Returns the exit status to end with, or -1 to go on.
int OpenProgram(const char* name, bool parsed, const std::string& error, bool help, const char* usage, bool version,
                const std::string& dir);
