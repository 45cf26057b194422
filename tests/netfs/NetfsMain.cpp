// The entry point of the test programs that need the GlusterFS test bed: when
// it is not there they skip with one line saying why (exit 77), except under
// CI, where the test bed must run and its absence is a failure.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kSkipStatus = 77;

// Runs a command; returns its exit status and leaves its output in `output`.
int Capture(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    int status = pclose(pipe);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why the test bed cannot be used, or "" when it is up with enough stations.
std::string Unavailable() {
    const char* testbed = getenv("NPTEST_TESTBED");
    if (testbed == nullptr || testbed[0] == '\0') return "NPTEST_TESTBED is not set";
    std::string output;
    if (Capture(std::string("'") + testbed + "' check", output) != 0) return output;
    if (Capture(std::string("'") + testbed + "' status", output) != 0) return "the test bed is not up (its set-up failed or did not run)";
    const char* needed = getenv("NETFS_STATIONS");
    size_t at = output.find("stations: ");
    int have = at == std::string::npos ? 0 : atoi(output.c_str() + at + 10);
    if (needed != nullptr && have < atoi(needed)) return "the test bed has " + std::to_string(have) + " stations, not " + needed;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!GTEST_FLAG_GET(list_tests)) {
        std::string reason = Unavailable();
        if (!reason.empty()) {
            const char* ci = getenv("CI");
            if (ci != nullptr && strcmp(ci, "true") == 0) {
                printf("FAIL: the GlusterFS test bed is required under CI: %s\n", reason.c_str());
                return 1;
            }
            printf("SKIP: %s\n", reason.c_str());
            return kSkipStatus;
        }
    }
    return RUN_ALL_TESTS();
}
