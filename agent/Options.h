// What a station without a terminal is told to do: its command line and the
// commands it reads on standard input, parsed into plain values. Parsing
// touches nothing else, so every bad option is refused before the station
// joins. Values are checked against the same ranges the parameter editor
// accepts.
#pragma once
#include <cstdint>
#include <string>

// Shared parameters to set; a field left unset keeps the group's value.
struct ParameterChange {
    char readWrite = 0;          // 'R' or 'W'; 0 unset
    char overlaySequential = 0;  // 'O' or 'S'; 0 unset
    int16_t recordSize = 0;      // 1-4096; 0 unset
    int16_t iterations = 0;      // 1-1000; 0 unset
};

struct AgentOptions {
    std::string dir;           // share directory; empty: the current one
    int16_t startWhen = 0;     // start a test once this many stations are in; 0 never
    int32_t joinTimeout = 0;   // seconds to wait for startWhen stations; 0 for ever
    bool setGiven = false;     // --set was given
    ParameterChange set;       // what --set asks for
    int32_t runs = 0;          // leave after this many tests; 0 stay
    bool quitAll = false;      // after the last run make every station leave
    bool help = false;
    bool version = false;
};

// Parses argv. False with a one-line reason in `error` for anything not
// understood, a missing or bad value, or options that contradict each other.
bool ParseAgentOptions(int argc, const char* const* argv, AgentOptions* options, std::string* error);

// "rw=W,mode=S,size=4096,iterations=1000", any of the four, in any order.
// Letters may be lower case; numbers are decimal digits only.
bool ParseParameterChange(const std::string& text, ParameterChange* change, std::string* error);

enum class AgentCommandKind { kNone, kStart, kSet, kLeave, kQuitAll };

struct AgentCommand {
    AgentCommandKind kind = AgentCommandKind::kNone;  // kNone: an empty line
    ParameterChange set;                              // for kSet
};

// One line of standard input: "start", "set LIST", "leave" or "quit-all",
// with blanks around the words allowed; a blank line is kNone.
bool ParseAgentCommand(const std::string& line, AgentCommand* command, std::string* error);

// The text --help prints.
std::string AgentUsage();
