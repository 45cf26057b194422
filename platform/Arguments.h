// The command line's arguments walked as every GNU program walks them
// (getopt_long): "--name VALUE" and "--name=VALUE", a long name shortened
// to any prefix that is not ambiguous, "-x VALUE", "-xVALUE" and grouped
// letters, operands anywhere, "--" ending the options. What the options
// mean belongs to the programs (program/CommandLine.h).
#pragma once
#include <string>
#include <vector>

// One option as the command line names it.
struct ArgumentName {
    const char* name;  // long name, without "--"
    char letter;       // short name; 0 for none
    bool takesValue;
};

enum class ArgumentKind {
    kOption,        // names[option], with `value` when it takes one
    kOperand,       // `value`: an argument that is no option
    kUnknown,       // `text`: no option has that name
    kAmbiguous,     // `text`: a prefix of more than one long name
    kNeedsValue,    // names[option] ended the line without its value
    kTakesNoValue,  // names[option] was given "=VALUE"
};

struct ArgumentFound {
    ArgumentKind kind;
    int option = -1;    // index into the names, for the kinds that name one
    std::string value;  // the option's value, or the operand
    std::string text;   // kUnknown, kAmbiguous: the argument as given, without "=VALUE"
};

// The options in the order given, then the operands in theirs. A fault is
// the last entry: the walk stops there.
std::vector<ArgumentFound> WalkArguments(int argc, const char* const* argv, const std::vector<ArgumentName>& names);
