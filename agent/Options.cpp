// Parsing of the agent's options and commands. Each refusal names what was
// wrong in words a script's author can act on; the caller decides what a
// refusal costs (the command line: exit status 2, standard input: the line
// is ignored).
#include "agent/Options.h"

#include "program/CommandLine.h"

#include <cstring>
#include <vector>

namespace {

// Turns the agent's command line and its standard input lines into plain values and changes no
// shared state itself. The option table serves both parsing and the help text. The --set option
// and the set command share one list parser, so they accept the same syntax and ranges. Each
// public parser fills a local result and copies it out only on success, so after a refusal the
// caller's object is as it was and just the error text is new.
constexpr int kMaxRecordSize = 4096;
constexpr int kMaxIterations = 1000;
// The largest int16_t, the type of startWhen and of the station count it is compared with.
constexpr int16_t kMaxStations = 32767;
constexpr int32_t kMaxRuns = 1000000;
constexpr int32_t kMaxJoinTimeout = 86400;

// Strips carriage returns too, so a line ending in CR LF still matches its command once the reader
// has cut it at the newline. Text of nothing but blanks gives an empty string.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Stores one parameter into the change and leaves its other fields alone, so a list is built up
// call by call and a repeated key keeps its last value. Letters are stored in upper case whichever
// case was typed.
bool SetOne(const std::string& key, const std::string& value, ParameterChange* change, std::string* error) {
    int32_t number = 0;
    if (key == "rw") {
        if (value == "R" || value == "r") change->readWrite = 'R';
        else if (value == "W" || value == "w") change->readWrite = 'W';
        else {
            *error = "rw must be R (read test) or W (write test), not \"" + value + "\"";
            return false;
        }
    } else if (key == "mode") {
        if (value == "O" || value == "o") change->overlaySequential = 'O';
        else if (value == "S" || value == "s") change->overlaySequential = 'S';
        else {
            *error = "mode must be O (overlayed) or S (sequential), not \"" + value + "\"";
            return false;
        }
    } else if (key == "size") {
        // The lower bound of 1 matters: 0 in a ParameterChange means unset, so a size of 0 would
        // pass as no change at all.
        if (!ParseDecimal(value, 1, kMaxRecordSize, &number)) {
            *error = "size must be a record size from 1 to 4096, not \"" + value + "\"";
            return false;
        }
        // The range check above keeps the number within int16_t, so the cast loses nothing. A
        // limit raised past 32767 would need a wider field.
        change->recordSize = static_cast<int16_t>(number);
    } else if (key == "iterations") {
        if (!ParseDecimal(value, 1, kMaxIterations, &number)) {
            *error = "iterations must be from 1 to 1000, not \"" + value + "\"";
            return false;
        }
        change->iterations = static_cast<int16_t>(number);
    } else {
        *error = "unknown parameter \"" + key + "\" (known: rw, mode, size, iterations)";
        return false;
    }
    return true;
}

// The agent's options, each stored into `o`: a further option is one more
// line here (and its field in AgentOptions).
std::vector<Option> AgentTable(AgentOptions* o) {
    // The entries hold pointers into the options object, so that object must outlive the table.
    return {
        {"dir", 0, "DIR", "the share directory (default: the current directory)", Directory("dir", &o->dir)},
        {"start-when", 0, "N",
         "start a test once N stations are in the group; with\n--runs, again after each test until the runs are done",
         Number(int16_t{1}, kMaxStations,
                "--start-when needs a number of stations from 1 to 32767", &o->startWhen)},
        {"join-timeout", 0, "S",
         "leave (exit status 3) when N stations have not joined\nwithin S seconds of the start (or of the last test)",
         Number(1, kMaxJoinTimeout, "--join-timeout needs a number of seconds from 1 to 86400", &o->joinTimeout)},
        {"set", 0, "LIST",
         "set the shared parameters once joined, LIST being any of\nrw=R|W,mode=O|S,size=1-4096,iterations=1-1000",
         [o](const std::string& v, std::string* e) {
             std::string reason;
             // The parser replaces the whole set on success, so values from two lists are not
             // merged here.
             o->setGiven = ParseParameterChange(v, &o->set, &reason);
             if (!o->setGiven) *e = "--set: " + reason;
             return o->setGiven;
         }},
        {"runs", 0, "K", "leave after K tests",
         Number(1, kMaxRuns, "--runs needs a number of tests from 1 to 1000000", &o->runs)},
        {"quit-all", 0, nullptr, "after the last of the K tests make every station leave", Flag(&o->quitAll)},
    };
}

}  // namespace

bool ParseParameterChange(const std::string& text, ParameterChange* change, std::string* error) {
    ParameterChange parsed;
    std::string rest = Trim(text);
    if (rest.empty()) {
        *error = "set needs at least one of rw=, mode=, size=, iterations=";
        return false;
    }
    size_t start = 0;
    // The bound includes the end of the text so that a trailing comma is noticed. With "rw=R," the
    // comma is at 4, start becomes 5, equal to the length, and the empty item found there is
    // refused. In "rw=R,size=512" the second pass finds no comma and takes the rest.
    while (start <= rest.size()) {
        size_t comma = rest.find(',', start);
        std::string item = Trim(rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        // Splits at the first equals sign; a further one stays in the value, which then fails its
        // own check.
        size_t equals = item.find('=');
        if (equals == std::string::npos) {
            *error = "\"" + item + "\" is not name=value";
            return false;
        }
        if (!SetOne(Trim(item.substr(0, equals)), Trim(item.substr(equals + 1)), &parsed, error)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *change = parsed;
    return true;
}

// The word ends at the first blank and the rest is its argument: "set rw=W, size=512" gives "set"
// and "rw=W, size=512". Words are matched in lower case only.
bool ParseAgentCommand(const std::string& line, AgentCommand* command, std::string* error) {
    std::string text = Trim(line);
    AgentCommand parsed;
    size_t blank = text.find_first_of(" \t");
    std::string word = text.substr(0, blank);
    std::string argument = blank == std::string::npos ? "" : Trim(text.substr(blank));
    if (word.empty()) {
        parsed.kind = AgentCommandKind::kNone;
    } else if (word == "set") {
        if (!ParseParameterChange(argument, &parsed.set, error)) return false;
        parsed.kind = AgentCommandKind::kSet;
    } else if (word == "start" || word == "leave" || word == "quit-all") {
        // Refusing extra words keeps a line such as "start 5" from starting a test as if the
        // number had been understood.
        if (!argument.empty()) {
            *error = word + " takes nothing after it";
            return false;
        }
        parsed.kind = word == "start"   ? AgentCommandKind::kStart
                      : word == "leave" ? AgentCommandKind::kLeave
                                        : AgentCommandKind::kQuitAll;
    } else {
        *error = "unknown command \"" + word + "\" (known: start, set, leave, quit-all)";
        return false;
    }
    *command = parsed;
    return true;
}

bool ParseAgentOptions(int argc, const char* const* argv, AgentOptions* options, std::string* error) {
    AgentOptions parsed;
    CommandLine line;
    if (!ParseCommandLine(argc, argv, AgentTable(&parsed), &line, error)) return false;
    if (!line.operands.empty()) {
        *error = "unexpected argument \"" + line.operands[0] + "\" (the directory goes after --dir)";
        return false;
    }
    // Zero runs means no limit, so there would be no last run after which the agent could send the
    // all-quit request.
    if (parsed.quitAll && parsed.runs == 0) {
        *error = "--quit-all needs --runs: it acts after the last run";
        return false;
    }
    // The timeout is checked only while an automatic start is wanted, which needs startWhen; alone
    // it would never take effect.
    if (parsed.joinTimeout != 0 && parsed.startWhen == 0) {
        *error = "--join-timeout needs --start-when: it bounds the wait for N stations";
        return false;
    }
    parsed.help = line.help;
    parsed.version = line.version;
    *options = parsed;
    return true;
}

// Builds the table over a throwaway options object, because the entries need fields to point at
// even when only their help text is used.
std::string AgentUsage() {
    AgentOptions unused;
    return "Usage: nptest-agent [OPTION]...\n"
           "A station of an nptest group without a terminal: it joins the group in the\n"
           "share directory, runs every test any station starts, and reports each event\n"
           "as one JSON object a line on standard output.\n"
           "\n" +
           OptionsHelp(AgentTable(&unused)) +
           "\n"
           "Commands on standard input, one a line: start, set LIST, leave, quit-all.\n"
           "A command that is not understood is reported on standard error and ignored;\n"
           "the end of standard input changes nothing.\n"
           "\n"
           "Exit status: 0 after leaving, 2 for a bad option (nothing joined), 3 when\n"
           "--join-timeout passed, 128 + the signal after SIGINT, SIGTERM or SIGHUP made\n"
           "it leave, 255 on a fatal error.\n";
}
