// getopt_long told to stay quiet: its faults come back as entries, so each
// program words them itself. Its state lives in optind and friends; every
// walk starts it afresh, so a walk may be repeated (the tests parse many
// command lines in one process).
#include "platform/Arguments.h"

#include <getopt.h>

#include <cstring>

namespace {

// Long options without a letter still need a distinct value from
// getopt_long; these lie above every character.
constexpr int kFirstLongOnly = 256;

int OptionOf(int value, const std::vector<ArgumentName>& names) {
    if (value >= kFirstLongOnly) return value - kFirstLongOnly;
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].letter != 0 && names[i].letter == value) return static_cast<int>(i);
    }
    return -1;
}

// "--name=VALUE" and "--name" as "--name".
std::string WithoutValue(const char* arg) {
    const char* equals = strchr(arg, '=');
    return equals == nullptr ? std::string(arg) : std::string(arg, static_cast<size_t>(equals - arg));
}

// Whether `given` ("--pre") begins more than one long name; getopt_long
// reports this and an unknown name alike.
bool Ambiguous(const std::string& given, const std::vector<ArgumentName>& names) {
    if (given.rfind("--", 0) != 0) return false;
    const std::string prefix = given.substr(2);
    int matches = 0;
    for (const ArgumentName& name : names) {
        if (strncmp(name.name, prefix.c_str(), prefix.size()) == 0) {
            if (prefix == name.name) return false;
            ++matches;
        }
    }
    return matches > 1;
}

// getopt_long's two tables for `names`. A leading ':' in the short string
// makes a missing value its own answer; a letter that takes a value is
// followed by ':'.
void GetoptTables(const std::vector<ArgumentName>& names, std::string* shortOptions,
                  std::vector<option>* longOptions) {
    *shortOptions = ":";
    for (size_t i = 0; i < names.size(); ++i) {
        const int value = names[i].letter != 0 ? names[i].letter : kFirstLongOnly + static_cast<int>(i);
        longOptions->push_back({names[i].name, names[i].takesValue ? required_argument : no_argument, nullptr, value});
        if (names[i].letter != 0) {
            *shortOptions += names[i].letter;
            if (names[i].takesValue) *shortOptions += ':';
        }
    }
    longOptions->push_back({nullptr, 0, nullptr, 0});
}

// What getopt_long's '?' meant. A letter it knows comes back only from a
// long name given "=VALUE"; an unknown long name comes back as 0 and is the
// argument just passed (`last`).
ArgumentFound Refused(const std::vector<ArgumentName>& names, const char* last) {
    const int option = optopt != 0 ? OptionOf(optopt, names) : -1;
    if (option >= 0) return {ArgumentKind::kTakesNoValue, option, "", ""};
    if (optopt != 0) return {ArgumentKind::kUnknown, -1, "", std::string("-") + static_cast<char>(optopt)};
    const std::string given = WithoutValue(last);
    return {Ambiguous(given, names) ? ArgumentKind::kAmbiguous : ArgumentKind::kUnknown, -1, "", given};
}

}  // namespace

std::vector<ArgumentFound> WalkArguments(int argc, const char* const* argv, const std::vector<ArgumentName>& names) {
    std::string shortOptions;
    std::vector<option> longOptions;
    GetoptTables(names, &shortOptions, &longOptions);
    // getopt_long moves the operands behind the options in its argv.
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) args.push_back(const_cast<char*>(argv[i]));
    args.push_back(nullptr);

    std::vector<ArgumentFound> found;
    opterr = 0;
    optind = 0;  // 0, not 1: glibc starts its whole state afresh
    for (;;) {
        const int got = getopt_long(argc, args.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (got == -1) break;
        if (got == '?') {
            found.push_back(Refused(names, args[optind - 1]));
            return found;
        }
        if (got == ':') {
            found.push_back({ArgumentKind::kNeedsValue, OptionOf(optopt, names), "", ""});
            return found;
        }
        found.push_back({ArgumentKind::kOption, OptionOf(got, names), optarg != nullptr ? optarg : "", ""});
    }
    for (int i = optind; i < argc; ++i) found.push_back({ArgumentKind::kOperand, -1, args[i], ""});
    return found;
}
