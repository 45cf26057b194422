// The programs' shared handling of their command lines.
#include "program/CommandLine.h"

#include "program/FatalError.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"

#ifndef NPTEST_VERSION
#error "NPTEST_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

// Refused before anything is touched: an option or the directory.
constexpr int kBadUsage = 2;

void Say(const std::string& text) { StderrWrite(text.data(), text.size()); }
void Print(const std::string& text) { StdoutWrite(text.data(), text.size()); }

}  // namespace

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

bool SplitLongOption(const std::string& arg, std::string* name, std::string* value) {
    size_t equals = arg.find('=');
    if (arg.rfind("--", 0) != 0 || equals == std::string::npos) {
        *name = arg;
        value->clear();
        return false;
    }
    *name = arg.substr(0, equals);
    *value = arg.substr(equals + 1);
    return true;
}

int OpenProgram(const char* name, bool parsed, const std::string& error, bool help, const char* usage, bool version,
                const std::string& dir) {
    const std::string program = name;
    if (!parsed) {
        Say(program + ": " + error + "\nTry '" + program + " --help' for more information.\n");
        return kBadUsage;
    }
    if (help) {
        Print(usage);
        return 0;
    }
    if (version) {
        Print(program + " " + NPTEST_VERSION + "\n");
        return 0;
    }
    if (!dir.empty() && FileChangeDirectory(dir.c_str()) != 0) {
        Say(program + ": cannot use the directory " + dir + ": " + ErrorText(lastError) + "\n");
        return kBadUsage;
    }
    return -1;
}
