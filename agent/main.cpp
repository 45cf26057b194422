// nptest-agent: a station of an nptest group without a terminal, for scripts
// and remote shells. It takes its options from the command line (--help)
// and commands from standard input, and reports on standard output.
#include <string>

#include "agent/Agent.h"
#include "agent/Options.h"
#include "platform/Process.h"
#include "program/CommandLine.h"

int main(int argc, char** argv) {
    AgentOptions options;
    std::string error;
    bool parsed = ParseAgentOptions(argc, argv, &options, &error);
    int status = OpenProgram({.program = "nptest-agent",
                              .error = parsed ? "" : error,
                              .help = options.help,
                              .version = options.version,
                              .usage = AgentUsage(),
                              .dir = options.dir});
    if (status >= 0) return status;
    PlatformStart();
    AgentMain(options);
}
