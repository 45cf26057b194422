// What the programs with options share: one table of options each, read the
// GNU way, with the options every one of them takes (-h/--help,
// -V/--version); decimal values; and the opening every one of them makes (a
// refusal, the help, the version, the move into the directory to work in).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Stores an option's value (a flag's is empty), or refuses it with a
// one-line reason in `error`.
using TakeValue = std::function<bool(const std::string& value, std::string* error)>;

// One option of a program: one line of its table.
struct Option {
    const char* name;   // long name, without "--"
    char letter;        // short name; 0 for none
    const char* value;  // the value's name in --help ("DIR"); nullptr for a flag
    const char* help;   // what --help says of it; each '\n' starts a further line
    TakeValue take;
};

// How the common kinds of option store their values. A flag sets `on`.
TakeValue Flag(bool* on);
// A decimal number from `min` to `max`; anything else is refused with
// `refusal`, then ", not \"VALUE\"".
TakeValue Number(int32_t min, int32_t max, const char* refusal, int32_t* number);
TakeValue Number(int16_t min, int16_t max, const char* refusal, int16_t* number);
// A directory; an empty one is refused with "--OPTION needs a directory".
TakeValue Directory(const char* option, std::string* dir);

// What is left of a command line once the table took its options.
struct CommandLine {
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;  // in the order given
};

// Reads argv against `options` and -h/--help, -V/--version. False with a
// one-line reason in `error` for an unknown or ambiguous option, an option
// given twice, a value missing or given to a flag, or a value `take`
// refused. The operands are the caller's to judge.
bool ParseCommandLine(int argc, const char* const* argv, const std::vector<Option>& options, CommandLine* line,
                      std::string* error);

// The option lines of --help: the table's, then -h and -V.
std::string OptionsHelp(const std::vector<Option>& options);

// A decimal number from `min` to `max`; false for anything else, signs and
// blanks included.
bool ParseDecimal(const std::string& text, int32_t min, int32_t max, int32_t* value);

// How a program's command line came out, for OpenProgram.
struct Opening {
    const char* program;  // its name, as messages show it
    std::string error;    // why the command line was refused; empty: it was not
    bool help = false;
    bool version = false;
    std::string usage;  // what --help prints
    std::string dir;    // the directory to work in; empty: the current one
};

// A refusal on standard error (its reason, then "Try 'PROG --help' for more
// information."), or the usage for --help, or the version for --version, or
// a move into the directory when one is named. Returns the exit status to
// end with (2 for a refusal or a directory that cannot be entered), or -1
// to go on.
int OpenProgram(const Opening& opening);
