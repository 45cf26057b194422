// nptest-agent: a station of an nptest group without a terminal, for scripts
// and remote shells. It takes its options from the command line (--help)
// and commands from standard input, and reports on standard output.
#include <string>

#include "control/Agent.h"
#include "control/AgentOptions.h"
#include "control/FatalError.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"

#ifndef NPTEST_VERSION
#error "NPTEST_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

// Refused before anything is joined: an option or the directory.
constexpr int kBadUsage = 2;

void Say(const std::string& text) { StderrWrite(text.data(), text.size()); }
void Print(const std::string& text) { StdoutWrite(text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
    AgentOptions options;
    std::string error;
    if (!ParseAgentOptions(argc, argv, &options, &error)) {
        Say("nptest-agent: " + error + "\nTry 'nptest-agent --help' for more information.\n");
        return kBadUsage;
    }
    if (options.help) {
        Print(AgentUsage());
        return 0;
    }
    if (options.version) {
        Print(std::string("nptest-agent ") + NPTEST_VERSION + "\n");
        return 0;
    }
    if (!options.dir.empty() && FileChangeDirectory(options.dir.c_str()) != 0) {
        Say("nptest-agent: cannot use the directory " + options.dir + ": " + ErrorText(lastError) + "\n");
        return kBadUsage;
    }
    PlatformStart();
    AgentMain(options);
}
