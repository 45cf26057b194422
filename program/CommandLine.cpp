// The programs' shared handling of their command lines: the walk itself is
// the platform's (getopt_long); here each entry it finds is judged against
// the table, so every program words its refusals alike.
#include "program/CommandLine.h"

#include <algorithm>

#include "platform/Arguments.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "program/FatalError.h"

#ifndef NPTEST_VERSION
#error "NPTEST_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

// Refused before anything is touched: an option or the directory.
constexpr int kBadUsage = 2;

void Say(const std::string& text) { StderrWrite(text.data(), text.size()); }
void Print(const std::string& text) { StdoutWrite(text.data(), text.size()); }

// The table's options, then help and version, as the walk names them.
std::vector<ArgumentName> Names(const std::vector<Option>& options) {
    std::vector<ArgumentName> names;
    for (const Option& option : options) names.push_back({option.name, option.letter, option.value != nullptr});
    names.push_back({"help", 'h', false});
    names.push_back({"version", 'V', false});
    return names;
}

std::string Spelled(const ArgumentName& name) { return std::string("--") + name.name; }

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, const std::vector<Option>& options, CommandLine* line,
                      std::string* error) {
    const std::vector<ArgumentName> names = Names(options);
    const int help = static_cast<int>(options.size());
    const int version = help + 1;
    std::vector<bool> given(names.size(), false);
    CommandLine parsed;
    for (const ArgumentFound& found : WalkArguments(argc, argv, names)) {
        switch (found.kind) {
            case ArgumentKind::kOperand:
                parsed.operands.push_back(found.value);
                continue;
            case ArgumentKind::kUnknown:
                *error = "unknown option \"" + found.text + "\"";
                return false;
            case ArgumentKind::kAmbiguous:
                *error = "option \"" + found.text + "\" is ambiguous";
                return false;
            case ArgumentKind::kNeedsValue:
                *error = Spelled(names[found.option]) + " needs a value";
                return false;
            case ArgumentKind::kTakesNoValue:
                *error = Spelled(names[found.option]) + " takes no value";
                return false;
            case ArgumentKind::kOption:
                break;
        }
        if (given[found.option]) {
            *error = Spelled(names[found.option]) + " is given more than once";
            return false;
        }
        given[found.option] = true;
        if (found.option == help) {
            parsed.help = true;
        } else if (found.option == version) {
            parsed.version = true;
        } else if (!options[found.option].take(found.value, error)) {
            return false;
        }
    }
    *line = parsed;
    return true;
}

std::string OptionsHelp(const std::vector<Option>& options) {
    std::vector<Option> all = options;
    all.push_back({"help", 'h', nullptr, "show this text and exit", nullptr});
    all.push_back({"version", 'V', nullptr, "show the version and exit", nullptr});
    auto left = [](const Option& option) {
        std::string text = option.letter != 0 ? std::string("  -") + option.letter + ", --" : "      --";
        text += option.name;
        if (option.value != nullptr) text += std::string(" ") + option.value;
        return text;
    };
    size_t width = 0;
    for (const Option& option : all) width = std::max(width, left(option).size());
    width += 2;
    std::string text;
    for (const Option& option : all) {
        std::string lead = left(option);
        lead.resize(width, ' ');
        for (const char* c = option.help; *c != '\0'; ++c) {
            if (*c == '\n') {
                text += lead + "\n";
                lead.assign(width, ' ');
            } else {
                lead += *c;
            }
        }
        text += lead + "\n";
    }
    return text;
}

bool ParseDecimal(const std::string& text, int32_t min, int32_t max, int32_t* value) {
    if (text.empty() || text.size() > 9) return false;
    int32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < min || number > max) return false;
    *value = number;
    return true;
}

TakeValue Flag(bool* on) {
    return [on](const std::string&, std::string*) {
        *on = true;
        return true;
    };
}

TakeValue Number(int32_t min, int32_t max, const char* refusal, int32_t* number) {
    return [=](const std::string& value, std::string* error) {
        if (ParseDecimal(value, min, max, number)) return true;
        *error = std::string(refusal) + ", not \"" + value + "\"";
        return false;
    };
}

TakeValue Number(int16_t min, int16_t max, const char* refusal, int16_t* number) {
    return [=](const std::string& value, std::string* error) {
        int32_t wide = 0;
        if (!Number(min, max, refusal, &wide)(value, error)) return false;
        *number = static_cast<int16_t>(wide);
        return true;
    };
}

TakeValue Directory(const char* option, std::string* dir) {
    return [=](const std::string& value, std::string* error) {
        if (value.empty()) {
            *error = std::string("--") + option + " needs a directory";
            return false;
        }
        *dir = value;
        return true;
    };
}

int OpenProgram(const Opening& opening) {
    const std::string program = opening.program;
    if (!opening.error.empty()) {
        Say(program + ": " + opening.error + "\nTry '" + program + " --help' for more information.\n");
        return kBadUsage;
    }
    if (opening.help) {
        Print(opening.usage);
        return 0;
    }
    if (opening.version) {
        Print(program + " " + NPTEST_VERSION + "\n");
        return 0;
    }
    if (!opening.dir.empty() && FileChangeDirectory(opening.dir.c_str()) != 0) {
        Say(program + ": cannot use the directory " + opening.dir + ": " + LastErrorText() + "\n");
        return kBadUsage;
    }
    return -1;
}
